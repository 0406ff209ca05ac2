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
    message_pieces *message = piecesOf(e2xMessageBase(seg));
    message->held++;
    message->bytes += seg->getLength();
    if (!complete)
        examine(message, seg);
    return complete;
}

// The base just added to is the likeliest next: it goes to the front.
message_pieces *reassembly_state::piecesOf(uint16_t base)
{
    LinkedListItem *item = messages.getHead();
    while (item && static_cast<message_pieces *>(item)->base != base)
        item = item->getNext();
    if (item)
        messages.removeItem(item);
    else
        item = new message_pieces(base);
    messages.addHead(item);
    return static_cast<message_pieces *>(item);
}

const message_pieces *reassembly_state::findPieces(uint16_t base) const
{
    for (const LinkedListItem *i = messages.getHead(); i; i = i->getNext())
        if (static_cast<const message_pieces *>(i)->base == base)
            return static_cast<const message_pieces *>(i);
    return nullptr;
}

// The walk over the message's pieces in ascending S, so in ascending N,
// finds it whole at the first end piece reached with no N skipped. A piece
// added behind the point where the walk stopped changes nothing; one added
// behind the last piece that continued the run resumes the walk there;
// any other starts it again. Every piece placed after the added one sorts
// before it (that is where the insertion stopped), so a piece it sorts after
// lies before it.
void reassembly_state::examine(message_pieces *message, const e2x_segment *added)
{
    const unsigned s = added->getSeq();
    const bool pastStop = message->stoppedAt && seq16Ahead(s, message->stoppedAt->getSeq()) > 0;
    if (!pastStop && message->lastContinuing && seq16Ahead(s, message->lastContinuing->getSeq()) > 0) {
        message->stoppedAt = nullptr;
        walk(message, message->lastContinuing->getNext());
    } else if (!pastStop) {
        message->next = 1;
        message->lastContinuing = nullptr;
        message->stoppedAt = nullptr;
        walk(message, segments.getHead());
    }
    if (message->held > leadPieces || message->base == leadBase) {
        leadBase = message->base;
        leadPieces = message->held;
    }
}

void reassembly_state::walk(message_pieces *message, const LinkedListItem *from)
{
    for (const LinkedListItem *i = from; i; i = i->getNext()) {
        const e2x_segment *seg = pieceOf(i);
        if (e2xMessageBase(seg) != message->base)
            continue;
        const unsigned n = seg->getSegNum();
        if (n < message->next)
            continue;
        if (n > message->next) {
            message->stoppedAt = seg;
            return;
        }
        if (endsMessage(seg)) {
            complete = true;
            completeBase = message->base;
            completePieces = n;
            message->stoppedAt = seg;
            return;
        }
        message->lastContinuing = seg;
        message->next++;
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

unsigned reassembly_state::messageCount() const { return messages.getCount(); }

uint32_t reassembly_state::messageBytes(uint16_t base) const
{
    const message_pieces *message = findPieces(base);
    return message ? message->bytes : 0;
}

unsigned reassembly_state::releaseStrays(unsigned *messagesReleased)
{
    // Every other message's pieces are all strays; the complete message's
    // are those past its end piece, when it has any.
    const message_pieces *whole = findPieces(completeBase);
    *messagesReleased = messages.getCount() - 1 + (whole && whole->held > completePieces ? 1 : 0);
    unsigned released = 0;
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
        owner->addToFreeList(seg);
        released++;
    }
    recount();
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
    recount();
    recountLead();
    return released;
}

// What each message holds, from the pieces; their walks start again.
void reassembly_state::recount()
{
    messages.deleteAll();
    for (const LinkedListItem *i = segments.getHead(); i; i = i->getNext()) {
        message_pieces *message = piecesOf(e2xMessageBase(pieceOf(i)));
        message->held++;
        message->bytes += pieceOf(i)->getLength();
    }
}

// The message with most pieces; at a tie, the one whose piece comes first.
void reassembly_state::recountLead()
{
    leadBase = 0;
    leadPieces = 0;
    for (const LinkedListItem *i = segments.getHead(); i; i = i->getNext()) {
        const uint16_t base = e2xMessageBase(pieceOf(i));
        const uint32_t held = findPieces(base)->held;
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
    messages.deleteAll();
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
