/*
 * Shapes the relay's outgoing segments in cycles of 92.8 ms. New segments move from the segmentor
 * into mainQueue, and retransmit requests move sent segments from packetBuffer into
 * retransmitQueue. scheduleNewSegments then moves both kinds into transmitQueue, with send times
 * spread across the cycle. serviceTransmitQueue sends what is due through destinations and files
 * each sent segment in packetBuffer until it is retransmitBufferDepth seconds old, when it goes
 * back to the segmentor. Retransmissions share the bytes left after mainBytes, taking turns by
 * requester. borrowedBytes carries one cycle's overspend into the next, and each move takes a
 * segment out of one list before adding it to the next.
 */
#include "e2xencap/e2x_scheduler.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error_report.h"
#include "core/trace.h"
#include "e2xencap/e2x_config.h"
#include "e2xencap/e2x_relay_span.h"
#include "e2xencap/e2x_segmentor.h"
#include "e2xencap/e2x_statistics.h"
#include "e2xencap/ferrow_if_array.h"
#include "link/e2x_segment.h"

namespace {

const char SOURCE[] = "e2xencap/e2x_scheduler";
// One cycle in microseconds; bandwidths in bits per second are turned into bytes per cycle with
// it.
const double CYCLE_US = 92800.0;

bool readTime(timeval *now, const char *method)
{
    if (gettimeofday(now, nullptr) == 0)
        return true;
    reportError(SOURCE, method, "Could not gettimeofday: %s\n", strerror(errno));
    return false;
}

int64_t microseconds(const timeval &t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000000 + static_cast<int64_t>(t.tv_usec);
}

// Segments are themselves list items, so list entries are turned back into segments by this cast.
e2x_segment *segmentAt(LinkedListItem *item) { return static_cast<e2x_segment *>(item); }

// What a segment costs the cycle's budget: its payload and its overhead.
uint32_t segmentCost(const e2x_segment *segment) { return segment->getLength() + E2X_SEGMENT_OVERHEAD; }

// Turns count on and wrap; a turn comes after another when the signed
// difference is positive.
int32_t turnDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

} // namespace

// Bytes one cycle allows at bps: 300000 bps gives 300000 × 92800 / 8000000 = 3480 bytes, and
// 150000 bps gives 1740.
int64_t e2x_scheduler::bytesPerCycle(int bps)
{
    const double bytes = static_cast<double>(static_cast<uint32_t>(bps)) * CYCLE_US / 8000000.0;
    if (bytes > 2147483647.0)
        return -1;
    return static_cast<int64_t>(static_cast<uint32_t>(bytes));
}

e2x_scheduler::e2x_scheduler(e2x_config *config)
    : e2xConfig(config), segmentor(nullptr), destinations(nullptr), statistics(nullptr), maxBps(0), mainBps(0),
      maxBytes(0), mainBytes(0), mainQueueBytes(0), borrowedBytes(0), lastScheduleTime(), servedRound(0),
      requestReport(nullptr, nullptr)
{
    // The constructor asks for 512000 and 160000 bps (5939 and 1856 bytes per cycle) until
    // configured values replace them.
    setBandwidth(512000, 160000);
}

// Any of these may stay null; every use below checks its pointer first.
void e2x_scheduler::setFriends(e2x_segmentor *seg, ferrow_if_array *dest, e2x_statistics *stats)
{
    segmentor = seg;
    destinations = dest;
    statistics = stats;
}

int e2x_scheduler::setBandwidth(int maxBitsPerSecond, int mainBitsPerSecond)
{
    const int64_t maxPerCycle = bytesPerCycle(maxBitsPerSecond);
    const int64_t mainPerCycle = bytesPerCycle(mainBitsPerSecond);
    // A refused pair leaves all four bandwidth fields as they were, so shaping goes on at the
    // previous rates. The maximum is not required to be at least the main rate.
    if (maxBitsPerSecond < E2X_MIN_BANDWIDTH || mainBitsPerSecond < E2X_MIN_BANDWIDTH || maxPerCycle < 0 ||
        mainPerCycle < 0) {
        reportError(SOURCE, "setBandwidth", "Bandwidths %d and %d bps refused (at least %d): keeping %d and %d bps\n",
                    maxBitsPerSecond, mainBitsPerSecond, E2X_MIN_BANDWIDTH, maxBps, mainBps);
        return -1;
    }
    maxBps = maxBitsPerSecond;
    mainBps = mainBitsPerSecond;
    maxBytes = static_cast<int>(maxPerCycle);
    mainBytes = static_cast<uint32_t>(mainPerCycle);
    return 0;
}

uint32_t e2x_scheduler::airTime(uint32_t n) const
{
    const uint32_t kbps = static_cast<uint32_t>(maxBps) / 1000;
    // Microseconds n bytes take at maxBps: 1500 bytes at 300000 bps is 1500 × 8000 / 300 = 40000
    // us. Below 1000 bps every segment gets 0.
    return kbps == 0 ? 0 : n * 8000 / kbps;
}

void e2x_scheduler::takeNewSegments()
{
    if (!segmentor)
        return;
    // Costs are added before moveSegments takes the segments off the segmentor's list, which the
    // loop walks.
    for (LinkedListItem *i = segmentor->getSegmentList()->getHead(); i; i = i->getNext())
        mainQueueBytes += segmentCost(segmentAt(i));
    segmentor->moveSegments(&mainQueue);
}

uint32_t e2x_scheduler::blockBytes() const
{
    // The larger of the two per-cycle budgets; a negative maxBytes counts as 0.
    const uint32_t most = maxBytes > 0 ? static_cast<uint32_t>(maxBytes) : 0;
    return most > mainBytes ? most : mainBytes;
}

// With depth 5, maxBytes 3480 and mainBytes 1740, the room is 10 × 3480 = 34800 bytes.
uint64_t e2x_scheduler::mainQueueRoom() const { return e2xRelaySpanBlocks(e2xConfig) * blockBytes(); }

bool e2x_scheduler::mainQueueHasRoomFor(uint32_t packetBytes) const
{
    const uint32_t maxPiece = getMaxSegmentSize();
    // An empty queue always accepts, so a packet bigger than the whole room is still let in; so
    // does an unknown segment size.
    if (!mainQueue.getHead() || maxPiece == 0)
        return true;
    // Every piece pays the overhead: 3000 bytes with pieces of 1400 make 3 pieces, costing 3000
    // plus 3 overheads.
    const uint64_t pieces = (static_cast<uint64_t>(packetBytes) + maxPiece - 1) / maxPiece;
    const uint64_t cost = packetBytes + pieces * E2X_SEGMENT_OVERHEAD;
    return mainQueueBytes + cost <= mainQueueRoom();
}

void e2x_scheduler::schedule(e2x_segment *segment, LinkedList *from, const timeval &now, uint32_t offset)
{
    from->removeItem(segment);
    transmitQueue.addTail(segment);
    if (e2xConfig && e2xConfig->enableTimeScheduling) {
        // tv_usec may pass 999999 here; microseconds() adds seconds and microseconds, so
        // isTimeReached still compares correctly. A zero sendAt means the segment goes out on the
        // next service, whatever the time.
        segment->sendAt.tv_sec = now.tv_sec;
        segment->sendAt.tv_usec = now.tv_usec + static_cast<suseconds_t>(offset);
    } else {
        segment->sendAt.tv_sec = 0;
        segment->sendAt.tv_usec = 0;
    }
}

void e2x_scheduler::scheduleNewSegments()
{
    // Whatever the last cycle left waiting is sent first, so transmitQueue then holds only this
    // cycle's segments.
    serviceTransmitQueue(1);
    timeval now;
    if (!readTime(&now, "scheduleNewSegments"))
        return;
    lastScheduleTime = now;

    const uint32_t maxSegment = getMaxSegmentSize();
    // A random count of bytes below one segment delays the cycle's first send by its air time.
    // Because off starts with this count, the bytes also come out of the retransmission budget.
    int64_t off = maxSegment == 0 ? 0 : static_cast<uint32_t>(rand()) % maxSegment;
    uint32_t t = airTime(static_cast<uint32_t>(off));

    dropLateRetransmissions(now);
    while (e2x_segment *seg = segmentAt(retransmitQueue.getHead())) {
        const uint32_t cost = segmentCost(seg);
        // Retransmissions go while off stays below maxBytes - borrowedBytes - mainBytes: with
        // 3480, 0 and 1740 that is 1740. The last segment admitted may carry off past that limit.
        if (off + static_cast<int64_t>(mainBytes) >= static_cast<int64_t>(maxBytes) - borrowedBytes)
            break;
        off += cost;
        // servedRound follows the turn last sent; turnOf gives requesters with nothing waiting
        // this turn.
        servedRound = seg->requestRound;
        schedule(seg, &retransmitQueue, now, t);
        t += airTime(cost);
        if (t > E2X_MAX_CYCLE_OFFSET_US) {
            traceAbove(-1, "(1) usec > 150000: seq %d\n", seg->getSeq());
            t = E2X_MAX_CYCLE_OFFSET_US;
        }
    }

    uint32_t used = 0;
    while (e2x_segment *seg = segmentAt(mainQueue.getHead())) {
        const uint32_t cost = segmentCost(seg);
        // The check comes before the cost is added, so used can pass mainBytes by one segment: at
        // 1700 of 1740, a segment costing 1000 is still taken and used becomes 2700.
        if (used >= mainBytes) {
            traceAbove(1, "Reached max main bytes %d %d %d\n", static_cast<int>(used), static_cast<int>(cost),
                       static_cast<int>(mainBytes));
            break;
        }
        used += cost;
        // Floors at 0 in case the running total falls behind the real contents.
        mainQueueBytes = mainQueueBytes > cost ? mainQueueBytes - cost : 0;
        schedule(seg, &mainQueue, now, t);
        // Main segments are spaced by a tenth of their air time, so they crowd toward the start of
        // the cycle behind the retransmissions.
        t += airTime(cost) / 10;
        if (t > E2X_MAX_CYCLE_OFFSET_US) {
            traceAbove(-1, "(2) usec > 150000: seq %d\n", seg->getSeq());
            t = E2X_MAX_CYCLE_OFFSET_US;
        }
    }

    // Overspend is carried over: borrowed 0, off 1900, used 1800 and maxBytes 3480 leave 220
    // borrowed, which shrinks the next cycle's retransmission room. It is kept between 0 and
    // maxBytes.
    int64_t borrowed = static_cast<int64_t>(borrowedBytes) + off + used - maxBytes;
    if (borrowed < 0)
        borrowed = 0;
    if (borrowed > maxBytes)
        borrowed = maxBytes;
    borrowedBytes = static_cast<int>(borrowed);
}

int e2x_scheduler::scheduleOverdue()
{
    timeval now;
    if (!readTime(&now, "scheduleOverdue"))
        return 0;
    // Nonzero once E2X_SCHEDULE_OVERDUE_US have passed since scheduleNewSegments last read the
    // clock; before its first run lastScheduleTime is zero, so this is already true.
    return isTimeReached(now, lastScheduleTime, E2X_SCHEDULE_OVERDUE_US);
}

void e2x_scheduler::serviceTransmitQueue(int flush)
{
    if (!transmitQueue.getHead())
        return;
    timeval now;
    if (!readTime(&now, "serviceTransmitQueue"))
        return;
    traceAbove(1, "The time is %d s and %d us\n", static_cast<int>(now.tv_sec), static_cast<int>(now.tv_usec));
    LinkedListItem *next = nullptr;
    for (LinkedListItem *item = transmitQueue.getHead(); item; item = next) {
        next = item->getNext();
        e2x_segment *seg = segmentAt(item);
        const bool atOnce = seg->sendAt.tv_sec == 0 && seg->sendAt.tv_usec == 0;
        // Without flush, only segments marked for immediate sending or already due are sent; the
        // others wait for a later call.
        if (!flush && !atOnce && !isTimeReached(now, seg->sendAt, 0))
            continue;
        if (flush)
            traceAbove(0, "Flushing packet %d at %d %d for %d %d\n", seg->getSeq(), static_cast<int>(now.tv_sec),
                       static_cast<int>(now.tv_usec), static_cast<int>(seg->sendAt.tv_sec),
                       static_cast<int>(seg->sendAt.tv_usec));
        // Without destinations, a segment is still counted as sent and buffered.
        if (destinations)
            destinations->sendSegment(seg);
        // retransmitSegment measures retransmitSpacing from lastTxTime.
        seg->lastTxTime = now;
        seg->ntx++;
        transmitQueue.removeItem(seg);
        bufferSegment(seg);
    }
}

void e2x_scheduler::bufferSegment(e2x_segment *segment)
{
    keep(segment);
    trimPacketBuffer();
}

void e2x_scheduler::keep(e2x_segment *segment)
{
    // insertSorted refuses a segment whose S the buffer already holds.
    if (!segment->insertSorted(&packetBuffer)) {
        // The buffer already holds this S (65536 segments within the
        // buffer's depth): the newer one cannot be asked for by its S, so
        // it goes back to the spare segments rather than being lost.
        if (segmentor)
            segmentor->releaseSegment(segment);
        else
            delete segment;
    }
}

// A requester's segment takes the turn after its last one still waiting, or
// the turn being served when none waits: each requester's first waiting
// segment goes out before any requester's second.
uint32_t e2x_scheduler::turnOf(uint64_t requester) const
{
    // The queue is ordered by turn, so searching from the tail finds the requester's latest
    // waiting segment first. With servedRound 7: a last wait at turn 9 gives 10, a stale one at 5
    // gives 7, and none gives 7.
    for (LinkedListItem *i = retransmitQueue.getTail(); i; i = i->getPrev()) {
        const e2x_segment *waiting = segmentAt(i);
        if (waiting->requester == requester)
            return turnDiff(waiting->requestRound + 1, servedRound) > 0 ? waiting->requestRound + 1 : servedRound;
    }
    return servedRound;
}

void e2x_scheduler::queueRetransmission(e2x_segment *segment, uint64_t requester, const timeval &now)
{
    const uint32_t round = turnOf(requester);
    segment->requester = requester;
    segment->requestRound = round;
    segment->requestedAt = now;
    LinkedListItem *where = retransmitQueue.getTail();
    // Walking back past later turns puts the segment after everything of its own turn, so requests
    // are served in arrival order within a turn. turnDiff survives wrap: turn 1 against 0xFFFFFFFF
    // gives 2, so 1 counts as later.
    while (where && turnDiff(segmentAt(where)->requestRound, round) > 0)
        where = where->getPrev();
    if (where)
        retransmitQueue.addItem(where, segment, LinkedList::LOCATION_AFTER);
    else
        retransmitQueue.addHead(segment);
}

// A segment waiting already is not queued twice; another asker whose turn
// comes sooner brings it forward to that turn. false when it is not waiting.
bool e2x_scheduler::askAgain(unsigned seqNum, uint64_t requester, const timeval &now)
{
    for (LinkedListItem *item = retransmitQueue.getHead(); item; item = item->getNext()) {
        e2x_segment *seg = segmentAt(item);
        if (seg->getSeq() != seqNum)
            continue;
        if (globalTraceLevel > 0) {
            traceAbove(0, "%d found on retransmit buffer\n", static_cast<int>(seqNum));
            e2x_segment::printList(&retransmitQueue);
        }
        // A repeat ask from the same requester changes nothing; another requester moves the
        // segment only when its turn is earlier.
        if (seg->requester != requester && turnDiff(turnOf(requester), seg->requestRound) < 0) {
            retransmitQueue.removeItem(seg);
            queueRetransmission(seg, requester, now);
        }
        return true;
    }
    return false;
}

// What waited too long to be of use goes back to the packet buffer, where a
// receiver that still misses it can ask for it again.
void e2x_scheduler::dropLateRetransmissions(const timeval &now)
{
    LinkedListItem *next = nullptr;
    for (LinkedListItem *item = retransmitQueue.getHead(); item; item = next) {
        next = item->getNext();
        e2x_segment *seg = segmentAt(item);
        // requestedAt is set each time the segment is queued, so a segment moved forward by
        // askAgain starts a new deadline.
        if (microseconds(now) - microseconds(seg->requestedAt) <= E2X_RETRANSMIT_DEADLINE_US)
            continue;
        traceAbove(0, "Retransmission of %d dropped: asked for at %d %d\n", static_cast<int>(seg->getSeq()),
                   static_cast<int>(seg->requestedAt.tv_sec), static_cast<int>(seg->requestedAt.tv_usec));
        retransmitQueue.removeItem(seg);
        if (statistics)
            statistics->lateRetransmissions++;
        // lastTxTime is untouched, so the segment can be asked for again once retransmitSpacing
        // has passed since its last sending.
        keep(seg);
    }
}

void e2x_scheduler::trimPacketBuffer()
{
    timeval now;
    if (!readTime(&now, "trimPacketBuffer"))
        return;
    const int depth = e2xConfig ? e2xConfig->retransmitBufferDepth : 0;
    while (e2x_segment *seg = segmentAt(packetBuffer.getHead())) {
        // Age counts whole seconds since txTime, not lastTxTime, and survives wrap. Trimming stops
        // at the first head segment younger than depth. With a depth of 0 or less, a segment is
        // released as soon as it is buffered, unless its txTime lies ahead of now.
        const int32_t age = static_cast<int32_t>(static_cast<uint32_t>(now.tv_sec) - static_cast<uint32_t>(seg->txTime.tv_sec));
        if (age < depth)
            break;
        packetBuffer.removeItem(seg);
        if (statistics)
            statistics->addTransmissionCount(seg->ntx, 1);
        if (segmentor)
            segmentor->releaseSegment(seg);
        else
            delete seg;
    }
}

int e2x_scheduler::retransmitSegment(unsigned seqNum, uint64_t requester)
{
    requestReport.trace(-1, "retransmitSegment()\n");
    timeval now;
    if (!readTime(&now, "retransmitSegment"))
        return 0;
    for (LinkedListItem *item = packetBuffer.getHead(); item; item = item->getNext()) {
        e2x_segment *seg = segmentAt(item);
        if (seg->getSeq() != seqNum)
            continue;
        const int spacing = e2xConfig ? e2xConfig->retransmitSpacing : 0;
        // A request within retransmitSpacing (20000 us by default) of the last sending is ignored,
        // yet still reported as found.
        if (isTimeReached(now, seg->lastTxTime, spacing)) {
            traceAbove(0, "Retransmitting segment %d %d %d\n", static_cast<int>(seqNum), static_cast<int>(now.tv_sec),
                       static_cast<int>(now.tv_usec));
            if (statistics)
                statistics->addRetransmissions(1);
            packetBuffer.removeItem(seg);
            queueRetransmission(seg, requester, now);
        } else {
            traceAbove(0, "Snum %d has been transmitted at %d %d sec (now %d %d sec)\n", static_cast<int>(seqNum),
                       static_cast<int>(seg->lastTxTime.tv_sec), static_cast<int>(seg->lastTxTime.tv_usec),
                       static_cast<int>(now.tv_sec), static_cast<int>(now.tv_usec));
        }
        return 1;
    }
    // Next, the request is checked against segments already waiting for retransmission.
    if (askAgain(seqNum, requester, now))
        return 1;
    // From here on, only the return value and traces change: with tracing off, 0 is returned
    // without searching the transmit queue or the free list.
    if (globalTraceLevel == 0)
        return 0;

    for (LinkedListItem *item = transmitQueue.getHead(); item; item = item->getNext()) {
        if (segmentAt(item)->getSeq() == seqNum) {
            traceAbove(0, "%d found on transmit buffer\n", static_cast<int>(seqNum));
            if (globalTraceLevel > 0)
                e2x_segment::printList(&transmitQueue);
            return 1;
        }
    }
    traceAbove(0, "SNUM %d not found.\n", static_cast<int>(seqNum));
    if (globalTraceLevel > 0) {
        traceAbove(0, "Transmit Queue\n");
        e2x_segment::printList(&transmitQueue);
        traceAbove(0, "Retransmit Queue\n");
        e2x_segment::printList(&retransmitQueue);
        traceAbove(0, "Main Queue\n");
        e2x_segment::printList(&mainQueue);
        traceAbove(0, "Packet Buffer\n");
        e2x_segment::printList(&packetBuffer);
        traceAbove(0, "Free List\n");
    }
    if (segmentor) {
        for (LinkedListItem *item = segmentor->getFreeList()->getHead(); item; item = item->getNext())
            if (segmentAt(item)->getSeq() == seqNum)
                return 1;
    }
    traceAbove(-1, "Not found on freelist\n");
    return 0;
}

int e2x_scheduler::isTimeReached(const timeval &now, const timeval &t, int64_t delta)
{
    const uint64_t nowUs = static_cast<uint64_t>(microseconds(now));
    // t plus delta is computed as a signed value before the unsigned comparison; the times come
    // from gettimeofday and are positive.
    const uint64_t due = static_cast<uint64_t>(microseconds(t) + delta);
    return nowUs >= due ? 1 : 0;
}

void e2x_scheduler::printStatus() const
{
    traceAbove(-1, "Traffic Shaper Status\n");
    traceAbove(-1, "Transmit Queue:           %d segments\n", static_cast<int>(transmitQueue.getCount()));
    traceAbove(-1, "Main Queue:               %d segments\n", static_cast<int>(mainQueue.getCount()));
    traceAbove(-1, "Retransmit Queue:         %d segments\n", static_cast<int>(retransmitQueue.getCount()));
    traceAbove(-1, "Packet Buffer:            %d segments\n", static_cast<int>(packetBuffer.getCount()));
    traceAbove(-1, "Maximum Bandwidth:        %d bps\n", maxBps);
    traceAbove(-1, "Main Bandwidth:           %d bps\n", mainBps);
    traceAbove(-1, "Maximum Bytes:            %d bytes\n", maxBytes);
    traceAbove(-1, "Main Bytes:               %d bytes\n", static_cast<int>(mainBytes));
    traceAbove(-1, "Borrowed Bytes:           %d bytes\n", borrowedBytes);
}
