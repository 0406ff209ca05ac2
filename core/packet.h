// One VRL packet: an owned byte buffer that starts with the 16-byte
// vrl_header and carries the payload behind it. A packet is a list item, so
// it is on at most one list at a time (free pool, reorder buffer, relay
// buffer) or held alone by one owner.
#pragma once

#include "core/crc_engine.h"
#include "core/linkedlist.h"

#include <cstdint>

// Four little-endian 32-bit words at the start of every packet buffer. Kept
// as bytes: the board is big-endian, so every field goes through an explicit
// conversion.
struct vrl_header {
    uint8_t type[4];
    uint8_t length[4]; // payload bytes behind the header
    uint8_t seq[4];    // ordered by signed 32-bit difference
    uint8_t crc[4];    // CRC-32/MPEG-2 over header (this field as 0) and payload
};
static_assert(sizeof(vrl_header) == 16, "vrl_header is 16 bytes on the wire");
const uint32_t VRL_HEADER_SIZE = sizeof(vrl_header);

// The 12 big-endian bytes in front of every DSP command and response.
struct dsp_header {
    uint8_t marker;   // 0x10
    uint8_t reserved; // 0
    uint8_t seq[2];
    uint8_t type[4];
    uint8_t length[4];
};
static_assert(sizeof(dsp_header) == 12, "dsp_header is 12 bytes on the wire");
const uint8_t DSP_HEADER_MARKER = 0x10;

enum VRL_PACKET_TYPE_t : uint32_t {
    VRL_NULL = 0,
    VRL_GET_VERSION = 1,
    VRL_SET_LOG_LEVELS = 2,
    VRL_PING = 3,
    VRL_FM_DATA = 4,
    VRL_FM_CONTROL = 5,
    VRL_AM_DATA = 6,
    VRL_AM_CONTROL = 7,
    VRL_FM_SET_CSV = 8,
    VRL_FM_SET_WAVEFORM = 9,
    VRL_AM_SET_WAVEFORM = 10,
    VRL_GET_LOG_DATA = 11,
    VRL_CLOCK = 12,
    VRL_SYNCH = 13,
    VRL_SHUTDOWN = 14,
    VRL_RESET = 15,
    VRL_GET_STATUS = 16,
    VRL_SET_IQ_SCALE = 17,
};

// Every type id is below this; it sizes the per-type counters.
const uint32_t VRL_MAX_PACKET_TYPES = 64;

// Printable names of types 0 to 16, indexed by type, ended by a null entry.
extern const char *const vrlPacketTypeNames[VRL_GET_STATUS + 2];

class packet : public LinkedListItem {
public:
    // A packet on no list with a buffer of capacity bytes, not cleared.
    explicit packet(unsigned capacity);
    ~packet() override;

    // A packet owns its buffer: copies are made only by operator=, into an
    // existing packet.
    packet(const packet &) = delete;
    // Copies CRC engine state, header and payload (at most 65535 bytes); the
    // target keeps its own list membership.
    packet &operator=(const packet &src);

    uint8_t *getData() { return buffer; }
    const uint8_t *getData() const { return buffer; }
    uint32_t getBufferSize() const { return capacity; }

    // Header words; a buffer too small for the header reads as 0 and ignores
    // the setters.
    uint32_t getType() const;
    uint32_t getLength() const;
    uint32_t getSeq() const;
    uint32_t getCrc() const;
    void setType(unsigned value);
    void setLength(unsigned value);
    void setSeq(unsigned value);

    // Stores the CRC of header and payload; 0, or -1 with an error report
    // when the header's length does not fit the buffer.
    int setCrc();
    // 0 when the stored CRC matches, -1 otherwise (a length that does not fit
    // the buffer included); the buffer is left as it was.
    int checkCrc();

    void toDspHeader(dsp_header *out) const;
    void fromDspHeader(const dsp_header *in);

    // 0: nothing; 1: the description line and a dump of the packet; any
    // other mode: the description line only.
    void print(int mode) const;

    // Insert this packet (on no list) into a list kept in ascending sequence
    // number, behind packets of the same number; or in ascending capacity, in
    // front of packets of the same capacity. 1, or 0 on a list error.
    int addSortedSeq(LinkedList *list);
    int addSortedSize(LinkedList *list);

protected:
    bool headerFits() const { return buffer && capacity >= VRL_HEADER_SIZE; }
    // Header plus payload, when the header's length fits the buffer.
    bool crcSpan(uint32_t *n) const;
    uint32_t computeCrc(uint32_t n);

    uint8_t *buffer;
    uint32_t capacity;
    crc_engine crc;
};
