/*
 * Reads and writes the segment header's fields in big-endian order directly in the packet buffer,
 * and computes and checks its CRC. Every header access first asks headerFits, so a segment with no
 * buffer, or one shorter than 16 bytes, reads 0 and ignores writes. insertSorted keeps a list
 * ordered by S across the 16-bit wrap and refuses a repeated S, and printList traces each entry's
 * relay bookkeeping.
 */
#include "link/e2x_segment.h"

#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/hex_dump.h"
#include "core/stream_reach.h"
#include "core/trace.h"

namespace {
// The CRC field takes header bytes 12 to 15.
const unsigned kCrcOffset = 12;
}

// The relay bookkeeping starts at zero, and the buffer is left as the packet constructor leaves
// it.
e2x_segment::e2x_segment(unsigned capacity)
    : packet(capacity), highPriority(0), sendAt(), txTime(), lastTxTime(), ntx(0), requester(0), requestRound(0),
      requestedAt()
{
}

unsigned e2x_segment::headerWord(unsigned off) const { return headerFits() ? loadBe16(buffer + off) : 0; }

void e2x_segment::setHeaderByte(unsigned off, unsigned v)
{
    if (headerFits())
        buffer[off] = static_cast<uint8_t>(v);
}

void e2x_segment::setHeaderWord(unsigned off, unsigned v)
{
    if (headerFits())
        storeBe16(buffer + off, static_cast<uint16_t>(v));
}

unsigned e2x_segment::peekLength(const uint8_t *header) { return loadBe16(header + 8); }

void e2x_segment::setPayload(const uint8_t *data, unsigned n)
{
    // headerFits is tested first, so capacity is at least 16 and the subtraction cannot wrap. With
    // capacity 20, an n of 5 is refused and L keeps its value, while 4 is taken.
    if (!headerFits() || n > capacity - E2X_HEADER_SIZE)
        return;
    if (n != 0)
        memcpy(buffer + E2X_HEADER_SIZE, data, n);
    setLength(n);
}

uint32_t e2x_segment::computeCrc()
{
    if (!headerFits())
        return 0;
    // The field is zeroed first so that the CRC covers it as 0, which is how checkCrc sees it too.
    storeBe32(buffer + kCrcOffset, 0);
    uint32_t n = E2X_HEADER_SIZE + getLength();
    // Here an L past the buffer is cut to the capacity rather than refused, unlike in checkCrc.
    if (n > capacity)
        n = capacity;
    const uint32_t value = crc.compute(buffer, static_cast<int>(n), true);
    storeBe32(buffer + kCrcOffset, value);
    return value;
}

bool e2x_segment::checkCrc()
{
    if (!headerFits())
        return false;
    const uint32_t stored = loadBe32(buffer + kCrcOffset);
    // Clearing the field here, before the length test, is why it reads 0 after any check of a
    // fitting header, matched or not.
    storeBe32(buffer + kCrcOffset, 0);
    const uint32_t n = E2X_HEADER_SIZE + getLength();
    // A header saying L 10 in a 20-byte buffer gives 26, so the check fails without reading past
    // the buffer.
    if (n > capacity)
        return false;
    return crc.compute(buffer, static_cast<int>(n), true) == stored;
}

void e2x_segment::invertCrc()
{
    if (headerFits())
        storeBe32(buffer + kCrcOffset, ~loadBe32(buffer + kCrcOffset));
}

void e2x_segment::print(unsigned n) const
{
    printf("Type: %d RA: %d S: %d M: %d N: %d, L: %d\n", getType(), getRA(), getSeq(), getMsgNum(), getSegNum(),
           getLength());
    if (n != 0 && headerFits()) {
        // At most L payload bytes are shown, and never more than the buffer holds.
        unsigned shown = n < getLength() ? n : getLength();
        unsigned total = shown + E2X_HEADER_SIZE;
        if (total > capacity)
            total = capacity;
        hexDump(buffer, total);
    }
    fflush(stdout);
}

int e2x_segment::insertSorted(LinkedList *list)
{
    // Walks back from the tail to the first held S that this one comes after, and inserts right
    // behind it, or at the head when none is. An equal S met on the way is refused with 0 and the
    // list stays unchanged. For example, inserting 3 into 65534, 65535, 0 stops at 0 and goes
    // last.
    LinkedListItem *candidate = list->getTail();
    while (candidate) {
        const unsigned held = static_cast<e2x_segment *>(candidate)->getSeq();
        if (held == getSeq()) {
            traceAbove(0, "Received duplicate segmentation packet (%d)\n", getSeq());
            return 0;
        }
        if (seq16Ahead(getSeq(), held) > 0)
            break;
        candidate = candidate->getPrev();
    }
    if (candidate)
        return list->addItem(candidate, this, LinkedList::LOCATION_AFTER) > 0 ? 1 : 0;
    return list->addHead(this) > 0 ? 1 : 0;
}

void e2x_segment::printList(const LinkedList *list)
{
    traceAbove(-1, "List Length: %d\n", static_cast<int>(list->getCount()));
    for (LinkedListItem *i = list->getHead(); i; i = i->getNext()) {
        const e2x_segment *s = static_cast<const e2x_segment *>(i);
        traceAbove(-1, "S: %d ntx: %d tx tm: %d %d last tx tm: %d %d\n", s->getSeq(), static_cast<int>(s->ntx),
                   static_cast<int>(s->txTime.tv_sec), static_cast<int>(s->txTime.tv_usec),
                   static_cast<int>(s->lastTxTime.tv_sec), static_cast<int>(s->lastTxTime.tv_usec));
    }
    traceAbove(-1, "done.\n");
}
