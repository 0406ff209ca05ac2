// One message being put together: its segments in ascending S until the last
// piece and as many pieces in all as that piece's N are held.
#include "link/e2x_reassembler.h"

#include <cstdio>

#include "core/trace.h"

reassembly_state::reassembly_state(e2x_reassembler *owner, uint32_t msgNum, const timeval &created)
    : owner(owner), msgNum(msgNum), totalBytes(0), segmentCount(0), creationTime(created)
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
    } else {
        totalBytes += seg->getLength();
        segmentCount++;
    }
    return isComplete();
}

bool reassembly_state::isComplete() const
{
    const e2x_segment *last = static_cast<const e2x_segment *>(segments.getTail());
    if (!last)
        return false;
    const unsigned type = last->getType();
    const bool endsMessage = type == E2X_SEG_LAST || type == E2X_SEG_SINGLE || type == E2X_SEG_CLOCK;
    return endsMessage && last->getSegNum() == segmentCount;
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
