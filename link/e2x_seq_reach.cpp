// How far the segment window reaches, and when it follows a stream that
// moved on: whether a number is far, and when the stream moved to it, is
// the stream's reach's to say (core/stream_reach.h), as for every link.
//
// The reach is measured from the window's front: the newest number up to
// which the stream the window follows has arrived in order. That is its head,
// but for a while after the window moved on, when the front runs ahead of a
// head kept behind it so that what the stream sent meanwhile is asked for.
// Every entry lies after the head and within the reach past the front, and
// the front never runs a reach ahead of the head: the window holds no more
// than twice its reach, whatever arrives.
#include <cstdint>

#include "core/trace.h"
#include "link/e2x_reassembler.h"

namespace {

int64_t microseconds(const timeval &t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
}

} // namespace

// Whether the window takes the number in: not when it is far from the
// front, either way, nor when the window has passed it, unless the stream
// moved there, for which the window starts again. Once the window has
// followed a stream it keeps its front when every entry has expired, and
// starts afresh at a number far from it only once the stream has stopped: a
// forged number that comes just as the window emptied beside a stream that
// goes on is refused. A number the window takes is noted as the stream
// going on once it is in (checkRetransmission): a repeat is not.
bool e2x_reassembler::takesIntoWindow(uint16_t seq, const timeval &now)
{
    if (!frontHeld)
        return true;
    const seq_num_entry *head = static_cast<const seq_num_entry *>(seqNumWindow.getHead());
    // A head that expired past the front takes it along.
    if (head && seq16Ahead(front, head->seq) < 0)
        front = head->seq;
    const int ahead = seq16Ahead(seq, front);
    const bool far = !stream_reach::near(ahead);
    const bool passed = !far && head && seq16Ahead(seq, head->seq) <= 0;
    if (!far && !passed)
        return true;
    if (reach.movesTo(seq, microseconds(now), head != nullptr)) {
        restartWindowAt(seq, now);
        return true;
    }
    if (passed) {
        duplicateSegments++;
        return false;
    }
    const bool fromHead = !head || head->seq == front;
    reports.farAhead.error("Refusing segment %d, %d past the %s %d\n", static_cast<int>(seq), ahead,
                           fromHead ? "window head" : "newest segment", static_cast<int>(front));
    farSegments++;
    return false;
}

// The window starts again at the segment that carries the stream on. Its
// head is the number before the first of the run that showed the stream had
// moved: the run's segments refused meanwhile were sent, so they are asked
// for as any gap is, and nothing the exporter may never have sent is. A run
// longer than the reach is asked for from a reach behind. What the window
// held of the numbers that stopped goes.
void e2x_reassembler::restartWindowAt(uint16_t seq, const timeval &now)
{
    uint16_t head = static_cast<uint16_t>(reach.runStart() - 1);
    const int span = seq16Ahead(seq, head);
    if (span <= 0 || span >= stream_reach::REACH)
        head = static_cast<uint16_t>(seq - (stream_reach::REACH - 1));
    seqNumWindow.deleteAll();
    seqNumWindow.addHead(new seq_num_entry(head, now));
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
    const uint16_t lowest = static_cast<uint16_t>(front - (stream_reach::REACH - 1));
    while (seq_num_entry *head = static_cast<seq_num_entry *>(seqNumWindow.getHead())) {
        if (seq16Ahead(lowest, head->seq) <= 0)
            break;
        windowSteps++;
        const seq_num_entry *next = static_cast<const seq_num_entry *>(head->getNext());
        if (!next || seq16Ahead(lowest, next->seq) < 0) {
            head->seq = lowest;
            break;
        }
        seqNumWindow.removeItem(head);
        delete head;
    }
}
