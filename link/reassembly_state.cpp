// One message being put together: its pieces in ascending S until the last
// piece and pieces 1 to that piece's N are held. Pieces are told apart by
// their base (S - N): those that disagree with the message wait beside it
// and are given back when it completes.
#include "link/e2x_reassembler.h"

#include <cstdio>

#include "core/trace.h"

namespace {

const e2x_segment *pieceOf(const LinkedListItem *item) { return static_cast<const e2x_segment *>(item); }

bool endsMessage(const e2x_segment *seg)
{
    const unsigned type = seg->getType();
    return type == E2X_SEG_LAST || type == E2X_SEG_SINGLE || type == E2X_SEG_CLOCK;
}

uint32_t piecesWithBase(const LinkedList &list, uint16_t base)
{
    uint32_t n = 0;
    for (const LinkedListItem *i = list.getHead(); i; i = i->getNext())
        if (e2xMessageBase(pieceOf(i)) == base)
            n++;
    return n;
}

unsigned distinctBases(const LinkedList &list)
{
    unsigned n = 0;
    for (const LinkedListItem *i = list.getHead(); i; i = i->getNext()) {
        const uint16_t base = e2xMessageBase(pieceOf(i));
        const LinkedListItem *j = list.getHead();
        while (j != i && e2xMessageBase(pieceOf(j)) != base)
            j = j->getNext();
        if (j == i)
            n++;
    }
    return n;
}

} // namespace

reassembly_state::reassembly_state(e2x_reassembler *owner, uint32_t msgNum, const timeval &created)
    : owner(owner), msgNum(msgNum), totalBytes(0), segmentCount(0), creationTime(created), complete(false),
      completeBase(0), completePieces(0), leadBase(0), leadPieces(0)
{
}

bool reassembly_state::addSegment(e2x_segment *seg)
{
    if (globalTraceLevel > 3)
        seg->print(32);
    else if (globalTraceLevel > 2)
        seg->print(0);

    if (!seg->insertSorted(&segments)) {
        traceAbove(1, "Could not add %d\n", seg->getSeq());
        if (globalTraceLevel > 1)
            print();
        owner->addToFreeList(seg);
        return complete;
    }
    totalBytes += seg->getLength();
    segmentCount++;
    if (!complete)
        examine(e2xMessageBase(seg));
    return complete;
}

// Walks the pieces of one base in ascending S, so in ascending N: the
// message is whole at the first end piece reached with no N skipped.
void reassembly_state::examine(uint16_t base)
{
    uint32_t held = 0;
    unsigned next = 1;
    bool skipped = false;
    for (const LinkedListItem *i = segments.getHead(); i; i = i->getNext()) {
        const e2x_segment *seg = pieceOf(i);
        if (e2xMessageBase(seg) != base)
            continue;
        held++;
        const unsigned n = seg->getSegNum();
        if (complete || skipped || n < next)
            continue;
        if (n > next) {
            skipped = true;
            continue;
        }
        if (endsMessage(seg)) {
            complete = true;
            completeBase = base;
            completePieces = n;
        }
        next++;
    }
    if (held > leadPieces || base == leadBase) {
        leadBase = base;
        leadPieces = held;
    }
}

uint16_t reassembly_state::firstMissingSeq(uint16_t base) const
{
    unsigned next = 1;
    for (const LinkedListItem *i = segments.getHead(); i; i = i->getNext()) {
        const e2x_segment *seg = pieceOf(i);
        if (e2xMessageBase(seg) != base || seg->getSegNum() < next)
            continue;
        if (seg->getSegNum() > next)
            break;
        next++;
    }
    return static_cast<uint16_t>(base + next);
}

unsigned reassembly_state::messageCount() const { return distinctBases(segments); }

uint32_t reassembly_state::messageBytes(uint16_t base) const
{
    uint32_t bytes = 0;
    for (const LinkedListItem *i = segments.getHead(); i; i = i->getNext())
        if (e2xMessageBase(pieceOf(i)) == base)
            bytes += pieceOf(i)->getLength();
    return bytes;
}

unsigned reassembly_state::releaseStrays(unsigned *messages)
{
    LinkedList strays;
    LinkedListItem *item = segments.getHead();
    while (item) {
        e2x_segment *seg = static_cast<e2x_segment *>(item);
        item = item->getNext();
        const unsigned n = seg->getSegNum();
        if (e2xMessageBase(seg) == completeBase && n >= 1 && n <= completePieces)
            continue;
        segments.removeItem(seg);
        totalBytes -= seg->getLength();
        segmentCount--;
        strays.addTail(seg);
    }
    const unsigned released = strays.getCount();
    *messages = distinctBases(strays);
    while (LinkedListItem *stray = strays.getHead()) {
        strays.removeItem(stray);
        owner->addToFreeList(static_cast<e2x_segment *>(stray));
    }
    return released;
}

unsigned reassembly_state::releaseMessage(uint16_t base)
{
    unsigned released = 0;
    LinkedListItem *item = segments.getHead();
    while (item) {
        e2x_segment *seg = static_cast<e2x_segment *>(item);
        item = item->getNext();
        if (e2xMessageBase(seg) != base)
            continue;
        segments.removeItem(seg);
        totalBytes -= seg->getLength();
        segmentCount--;
        owner->addToFreeList(seg);
        released++;
    }
    recountLead();
    return released;
}

void reassembly_state::recountLead()
{
    leadBase = 0;
    leadPieces = 0;
    for (const LinkedListItem *i = segments.getHead(); i; i = i->getNext()) {
        const uint16_t base = e2xMessageBase(pieceOf(i));
        const uint32_t held = piecesWithBase(segments, base);
        if (held > leadPieces) {
            leadBase = base;
            leadPieces = held;
        }
    }
}

void reassembly_state::releaseSegments()
{
    while (LinkedListItem *item = segments.getHead()) {
        segments.removeItem(item);
        owner->addToFreeList(static_cast<e2x_segment *>(item));
    }
    totalBytes = 0;
    segmentCount = 0;
}

void reassembly_state::print() const
{
    traceAbove(-1, "(%d secs) msg %d: %d segments %d bytes", static_cast<int>(creationTime.tv_sec),
               static_cast<int>(msgNum), static_cast<int>(segmentCount), static_cast<int>(totalBytes));
    unsigned index = 0;
    for (LinkedListItem *i = segments.getHead(); i; i = i->getNext(), index++) {
        const e2x_segment *s = static_cast<const e2x_segment *>(i);
        if (index % 10 == 0)
            traceAbove(-1, "\n    ");
        traceAbove(-1, "%s%d%s", s->getType() == E2X_SEG_FIRST ? "B" : " ", s->getSeq(),
                   s->getType() == E2X_SEG_LAST ? "E" : " ");
    }
    traceAbove(-1, "\n");
}
