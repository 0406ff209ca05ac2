// How far the segment window reaches, and when it follows a stream that
// moved on. A CRC is no signature: anyone beside the exporter can send
// segments numbered as they like, so a number beyond the reach moves the
// window only once the numbers it follows have stopped coming.
//
// The reach is measured from the window's front: the newest number up to
// which the stream the window follows has arrived in order. That is its head,
// but for a while after the window moved on, when the front runs ahead of a
// head kept a reach behind it so that what the stream lost meanwhile is asked
// for. Every entry lies after the head and within the reach past the front,
// and the front never runs a reach ahead of the head: the window holds no
// more than twice its reach, whatever arrives.
#include <cstdint>

#include "core/trace.h"
#include "link/e2x_reassembler.h"

namespace {

int64_t microseconds(const timeval &t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
}

} // namespace

// Whether the window takes the number in: not when it is a duplicate, nor
// when it lies beyond the reach, unless it carries on a stream that moved
// on, for which the window starts again. Once the window has followed a
// stream it keeps its front when every entry has expired, and starts afresh
// at a number far from it either way only once nothing has come within the
// reach for a while: a forged number that comes just as the window emptied
// beside a stream that goes on is refused.
bool e2x_reassembler::takesIntoWindow(uint16_t seq, const timeval &now)
{
    if (!frontHeld)
        return true;
    const seq_num_entry *head = static_cast<const seq_num_entry *>(seqNumWindow.getHead());
    // A head that expired past the front takes it along.
    if (head && e2xSeqAhead(front, head->seq) < 0)
        front = head->seq;
    const int ahead = e2xSeqAhead(seq, front);
    if (ahead >= FAR_AHEAD_LIMIT || (!head && ahead <= -FAR_AHEAD_LIMIT)) {
        if (!streamMovedOn(seq, now, head != nullptr)) {
            const bool fromHead = !head || head->seq == front;
            reports.farAhead.error("Refusing segment %d, %d past the %s %d\n", static_cast<int>(seq), ahead,
                                   fromHead ? "window head" : "newest segment", static_cast<int>(front));
            farSegments++;
            return false;
        }
        outOfReachSeen = false;
        if (head)
            restartWindowAt(seq, now);
        return true;
    }
    // Within the reach, either way, new or not: the stream goes on.
    if (ahead > -FAR_AHEAD_LIMIT)
        lastWithinReach = now;
    if (head && e2xSeqAhead(seq, head->seq) <= 0) {
        duplicateSegments++;
        return false;
    }
    return true;
}

// A segment beyond the reach carries on a stream that moved on behind a gap
// (a burst that overran the socket, an exporter that restarted its
// numbering) when it closely follows the one refused before it and no
// segment has come within the reach for a while: the numbers the window
// follows have stopped. Beside a stream that goes on, new numbers or filled
// holes, nothing beyond the reach is taken, however it is numbered; and
// while the window holds entries, the first of any run is refused.
bool e2x_reassembler::streamMovedOn(uint16_t seq, const timeval &now, bool runNeeded)
{
    const int step = outOfReachSeen ? e2xSeqAhead(seq, lastOutOfReach) : 0;
    const bool follows = step > 0 && step <= FOLLOWING_STEP;
    outOfReachSeen = true;
    lastOutOfReach = seq;
    return (follows || !runNeeded) && microseconds(now) - microseconds(lastWithinReach) >= STREAM_MOVED_QUIET_US;
}

// The window starts again at the segment that carries the stream on, with
// its head a reach behind it: the segments refused while the stream showed
// it had moved on, and those the host dropped before them (a burst that
// overran the socket takes the stream's next segments with it), are asked
// for as any gap is. What the window held of the numbers that stopped goes.
void e2x_reassembler::restartWindowAt(uint16_t seq, const timeval &now)
{
    seqNumWindow.deleteAll();
    seqNumWindow.addHead(new seq_num_entry(static_cast<uint16_t>(seq - (FAR_AHEAD_LIMIT - 1)), now));
    front = seq;
}

// The front moves over the numbers that arrived in order from it; a number
// beyond a gap never moves it. A window started afresh starts at its first
// number.
void e2x_reassembler::advanceFront(const seq_num_entry *entry)
{
    if (!frontHeld || seqNumWindow.getCount() == 1) {
        frontHeld = true;
        front = entry->seq;
    }
    if (entry->seq != front && entry->seq != static_cast<uint16_t>(front + 1))
        return;
    front = entry->seq;
    for (const LinkedListItem *i = entry->getNext(); i; i = i->getNext()) {
        windowSteps++;
        const uint16_t next = static_cast<const seq_num_entry *>(i)->seq;
        if (next != static_cast<uint16_t>(front + 1))
            break;
        front = next;
    }
}

// Behind a front that moves on, the head keeps within the reach: what lies
// further back is no longer asked for, as when the head expires.
void e2x_reassembler::giveWayToFront()
{
    const uint16_t lowest = static_cast<uint16_t>(front - (FAR_AHEAD_LIMIT - 1));
    while (seq_num_entry *head = static_cast<seq_num_entry *>(seqNumWindow.getHead())) {
        if (e2xSeqAhead(lowest, head->seq) <= 0)
            break;
        windowSteps++;
        const seq_num_entry *next = static_cast<const seq_num_entry *>(head->getNext());
        if (!next || e2xSeqAhead(lowest, next->seq) < 0) {
            head->seq = lowest;
            break;
        }
        seqNumWindow.removeItem(head);
        delete head;
    }
}
