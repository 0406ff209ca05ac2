// One E2X segment: a datagram of the exciter link held in a packet buffer,
// a 16-byte big-endian segment header followed by one piece of a VRL packet.
// The receive side checks and reassembles segments; the relay side builds,
// schedules and sends them with the same class.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "core/packet.h"

const uint8_t E2X_VERSION = 2;
const uint32_t E2X_HEADER_SIZE = 16;

enum E2X_SEG_TYPE_t : uint8_t {
    E2X_SEG_CLOCK = 0,  // a whole clock packet, outside sequence tracking
    E2X_SEG_SINGLE = 1, // a whole VRL packet
    E2X_SEG_FIRST = 2,
    E2X_SEG_MIDDLE = 3,
    E2X_SEG_LAST = 4,
};

class e2x_segment : public packet {
public:
    // A segment on no list with a buffer of capacity bytes (payload + 16),
    // not cleared.
    explicit e2x_segment(unsigned capacity);

    unsigned getType() const { return headerByte(0); }
    unsigned getRA() const { return headerByte(1); }
    unsigned getVersion() const { return headerByte(3); }
    unsigned getSeq() const { return headerWord(4); }
    unsigned getMsgNum() const { return headerWord(6); }
    unsigned getLength() const { return headerWord(8); }
    unsigned getSegNum() const { return headerWord(10); }

    // Each setter keeps the low bits its field holds and nothing else changes.
    void setType(unsigned v) { setHeaderByte(0, v); }
    void setRA(unsigned v) { setHeaderByte(1, v); }
    void setVersion(unsigned v) { setHeaderByte(3, v); }
    void setSeq(unsigned v) { setHeaderWord(4, v); }
    void setMsgNum(unsigned v) { setHeaderWord(6, v); }
    void setLength(unsigned v) { setHeaderWord(8, v); }
    void setSegNum(unsigned v) { setHeaderWord(10, v); }

    // L of a bare header that has not been read into a segment yet.
    static unsigned peekLength(const uint8_t *header);

    // Copies n bytes behind the header and sets L, when they fit.
    void setPayload(const uint8_t *data, unsigned n);
    uint8_t *getPayload() { return buffer + E2X_HEADER_SIZE; }
    const uint8_t *getPayload() const { return buffer + E2X_HEADER_SIZE; }

    // CRC over the header (CRC field as 0) and L payload bytes.
    uint32_t computeCrc();
    // True when the stored CRC matches; the field reads 0 afterwards. A
    // length that does not fit the buffer never matches.
    bool checkCrc();
    void invertCrc();

    void print(unsigned n) const;

    // Inserts into a list in ascending S (signed 16-bit order); 1, or 0 when
    // the list already holds this S.
    int insertSorted(LinkedList *list);
    static void printList(const LinkedList *list);

    // The relay side's bookkeeping.
    uint32_t highPriority;
    timeval sendAt;
    timeval txTime;
    timeval lastTxTime;
    uint32_t ntx;
    // While it waits to be sent again on request: who asked for it, that
    // asker's turn among the askers, and when it was asked for.
    uint64_t requester;
    uint32_t requestRound;
    timeval requestedAt;

private:
    bool headerFits() const { return buffer && capacity >= E2X_HEADER_SIZE; }
    unsigned headerByte(unsigned off) const { return headerFits() ? buffer[off] : 0; }
    unsigned headerWord(unsigned off) const;
    void setHeaderByte(unsigned off, unsigned v);
    void setHeaderWord(unsigned off, unsigned v);
};

