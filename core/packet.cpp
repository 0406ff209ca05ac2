/*
 * Holds a packet in a heap buffer that starts with a little-endian header of four 32-bit words:
 * type, length, sequence and CRC at offsets 0, 4, 8 and 12. Payload follows the header. Header
 * accessors read 0 and setters do nothing unless headerFits passes. The CRC covers the header and
 * length payload bytes, with its own field counted as zero. packets are also list items: they
 * convert to and from a big-endian DSP header, print themselves, and insert themselves into a
 * LinkedList sorted by sequence or by capacity.
 */
#include "core/packet.h"

#include "core/byte_order.h"
#include "core/error_report.h"
#include "core/hex_dump.h"
#include "core/trace.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

const char kSource[] = "packet";

const uint32_t kTypeOffset = 0;
const uint32_t kLengthOffset = 4;
const uint32_t kSeqOffset = 8;
const uint32_t kCrcOffset = 12;

// A copy never takes more than this from its source.
const uint32_t kMaxCopy = 0xFFFF;

} // namespace

// Indexed by packet type from VRL_NULL to VRL_GET_STATUS, followed by a null entry.
const char *const vrlPacketTypeNames[VRL_GET_STATUS + 2] = {
    "VRL_NULL",           "VRL_GET_VERSION",     "VRL_SET_LOG_LEVELS",  "VRL_PING",
    "VRL_FM_DATA",        "VRL_FM_CONTROL",      "VRL_AM_DATA",         "VRL_AM_CONTROL",
    "VRL_FM_SET_CSV",     "VRL_FM_SET_WAVEFORM", "VRL_AM_SET_WAVEFORM", "VRL_GET_LOG_DATA",
    "VRL_CLOCK",          "VRL_SYNCH",           "VRL_SHUTDOWN",        "VRL_RESET",
    "VRL_GET_STATUS",     nullptr,
};

packet::packet(unsigned size) : buffer(new uint8_t[size]), capacity(size)
{
    crc.init(32);
}

packet::~packet()
{
    delete[] buffer;
}

uint32_t packet::getType() const { return headerFits() ? loadLe32(buffer + kTypeOffset) : 0; }
uint32_t packet::getLength() const { return headerFits() ? loadLe32(buffer + kLengthOffset) : 0; }
uint32_t packet::getSeq() const { return headerFits() ? loadLe32(buffer + kSeqOffset) : 0; }
uint32_t packet::getCrc() const { return headerFits() ? loadLe32(buffer + kCrcOffset) : 0; }

void packet::setType(unsigned value)
{
    if (headerFits())
        storeLe32(buffer + kTypeOffset, value);
}

void packet::setLength(unsigned value)
{
    if (headerFits())
        storeLe32(buffer + kLengthOffset, value);
}

void packet::setSeq(unsigned value)
{
    if (headerFits())
        storeLe32(buffer + kSeqOffset, value);
}

// The length comes from the wire: compare it with the room behind the header
// rather than adding the header to it, which could wrap.
bool packet::crcSpan(uint32_t *n) const
{
    if (!headerFits())
        return false;
    const uint32_t length = getLength();
    // Example: a length of 0xFFFFFFF8 plus the header would wrap to a small value and pass a plain
    // sum test. Compared this way, it is refused.
    if (length > capacity - VRL_HEADER_SIZE)
        return false;
    *n = length + VRL_HEADER_SIZE;
    return true;
}

uint32_t packet::computeCrc(uint32_t n)
{
    // The engine counts in int; a buffer beyond that goes in several calls.
    const uint8_t *p = buffer;
    bool restart = true;
    uint32_t result = 0;
    while (n > 0) {
        // Pieces are at most INT_MAX bytes. Only the first piece restarts the engine, so later
        // pieces extend the same CRC.
        const uint32_t piece = n > static_cast<uint32_t>(INT_MAX) ? static_cast<uint32_t>(INT_MAX) : n;
        result = crc.compute(p, static_cast<int>(piece), restart);
        restart = false;
        p += piece;
        n -= piece;
    }
    return result;
}

int packet::setCrc()
{
    uint32_t n;
    if (!crcSpan(&n)) {
        reportError(kSource, "setCrc", "length %u does not fit in a buffer of %u bytes\n", getLength(), capacity);
        return -1;
    }
    // The field is zeroed first so the computed value does not depend on whatever CRC the buffer
    // held before.
    storeLe32(buffer + kCrcOffset, 0);
    storeLe32(buffer + kCrcOffset, computeCrc(n));
    return 0;
}

int packet::checkCrc()
{
    uint32_t n;
    if (!crcSpan(&n))
        return -1;
    uint8_t saved[4];
    // Saves the received CRC, zeroes the field as setCrc did, computes, then restores the bytes,
    // so the buffer is left as it was.
    memcpy(saved, buffer + kCrcOffset, sizeof(saved));
    storeLe32(buffer + kCrcOffset, 0);
    const uint32_t computed = computeCrc(n);
    memcpy(buffer + kCrcOffset, saved, sizeof(saved));
    return loadLe32(saved) == computed ? 0 : -1;
}

void packet::toDspHeader(dsp_header *out) const
{
    out->marker = DSP_HEADER_MARKER;
    out->reserved = 0;
    // The DSP header has only 16 bits of sequence, and type and length are masked to 16 bits.
    // Example: seq 0x12345 goes out as 0x2345.
    storeBe16(out->seq, static_cast<uint16_t>(getSeq()));
    storeBe32(out->type, getType() & 0xFFFFu);
    storeBe32(out->length, getLength() & 0xFFFFu);
}

void packet::fromDspHeader(const dsp_header *in)
{
    setSeq(loadBe16(in->seq));
    setType(loadBe32(in->type));
    setLength(loadBe32(in->length));
}

void packet::print(int mode) const
{
    // Mode 0 prints nothing, mode 1 adds a hex dump of the packet, and any other mode prints the
    // summary line only.
    if (mode == 0)
        return;
    const uint32_t type = getType();
    if (type >= VRL_MAX_PACKET_TYPES) {
        printf("\r\nUnrecognized packet (Id == %d)", static_cast<int>(type));
        return;
    }
    const char *name = type <= VRL_GET_STATUS ? vrlPacketTypeNames[type] : "";
    printf("\r\n%-15s Packet (Type: %2d, Seq: %8d, Length: %5d, CRC 0x%08x", name, static_cast<int>(type),
           static_cast<int>(getSeq()), static_cast<int>(getLength()), getCrc());
    if (mode != 1)
        return;

    // The whole packet, header and payload, but never past the buffer.
    uint32_t extent = 0;
    if (buffer) {
        // The sum is formed in 64 bits so that a huge length cannot wrap before being clamped to
        // capacity.
        const uint64_t whole = static_cast<uint64_t>(getLength()) + VRL_HEADER_SIZE;
        extent = whole < capacity ? static_cast<uint32_t>(whole) : capacity;
    }
    // Each line dumps up to kDumpBytesPerLine bytes as three characters of hex per byte plus one
    // readable character per byte, each buffer with room for a terminator.
    char hex[3 * kDumpBytesPerLine + 1];
    char text[kDumpBytesPerLine + 1];
    uint32_t offset = 0;
    do {
        const uint32_t n = extent - offset < kDumpBytesPerLine ? extent - offset : kDumpBytesPerLine;
        dumpLineFields(buffer + offset, n, hex, text);
        printf("\r\n%-48s | %-16s", hex, text);
        offset += n;
    } while (offset < extent);
    printf("\n");
}

int packet::addSortedSeq(LinkedList *list)
{
    if (!list) {
        reportError(kSource, "addSortedSeq", "list is NULL\n");
        return 0;
    }
    traceAbove(8, "Sorting\n");
    const uint32_t seq = getSeq();
    LinkedListItem *where = list->getTail();
    while (where) {
        const uint32_t whereSeq = static_cast<packet *>(where)->getSeq();
        // The signed difference makes the ordering survive wraparound. Example: seq 2 against
        // 0xFFFFFFFE gives diff 4, so 2 sorts after.
        const int32_t diff = static_cast<int32_t>(seq - whereSeq);
        traceAbove(8, "addSortedSeq() %d %d %d\n", static_cast<int>(seq), static_cast<int>(whereSeq),
                   static_cast<int>(diff));
        // Stops at the last item with an equal or earlier sequence, so equal sequences stay in
        // arrival order. If none is found, the packet becomes the head.
        if (diff >= 0)
            break;
        where = where->getPrev();
    }
    traceAbove(8, "done\n");
    if (where)
        return list->addItem(where, this, LinkedList::LOCATION_AFTER);
    return list->addHead(this);
}

int packet::addSortedSize(LinkedList *list)
{
    if (!list) {
        reportError(kSource, "addSortedSize", "list is NULL\n");
        return 0;
    }
    LinkedListItem *where = list->getTail();
    // Walks back past items of equal or larger capacity. Example: with capacities 64, 128, 128, a
    // new 128 goes right after 64, ahead of the equal ones.
    while (where && capacity <= static_cast<packet *>(where)->capacity)
        where = where->getPrev();
    if (where)
        return list->addItem(where, this, LinkedList::LOCATION_AFTER);
    return list->addHead(this);
}

packet &packet::operator=(const packet &src)
{
    if (this == &src)
        return *this;
    // Only the CRC engine state and the bytes are copied. The base assignment leaves this packet's
    // list place alone.
    crc = src.crc;
    if (!src.buffer) {
        delete[] buffer;
        buffer = nullptr;
        capacity = 0;
        return *this;
    }
    // The copy takes the header plus length payload bytes, cut to kMaxCopy and then to the
    // source's capacity.
    uint64_t n = static_cast<uint64_t>(src.getLength()) + VRL_HEADER_SIZE;
    if (n > kMaxCopy)
        n = kMaxCopy;
    if (n > src.capacity)
        n = src.capacity;
    // The buffer is replaced only when it is too small. Otherwise the existing, possibly larger,
    // buffer and its capacity are kept.
    if (capacity < n) {
        delete[] buffer;
        buffer = new uint8_t[n];
        capacity = static_cast<uint32_t>(n);
    }
    if (n > 0)
        memcpy(buffer, src.buffer, static_cast<size_t>(n));
    return *this;
}
