// What the relay takes into its buffer. Any sender on the segment port can
// hand it packets, so the buffer holds only what a stream can bring: no
// packet numbered far from the stream the relay plays out or behind what it
// has released, no second packet of a type and number it holds, and no
// more bytes than the blocks a stream spans in it.
//
// Whether a packet starts a new stream is decided in one place. A packet
// that does not follow the stream is kept aside; once the stream has been
// quiet for as long as its play-out takes, the next such packet starts a
// new stream with what was kept, and what the old one left goes out first.
// So an exporter that restarts its numbering anywhere, with or without a
// pause, loses nothing, while a number forged beside a live stream never
// takes its place: each clock of the stream shows it goes on, and what was
// kept aside is dropped.
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "core/error_report.h"
#include "core/packet.h"
#include "core/stream_reach.h"
#include "core/trace.h"
#include "e2xencap/e2x_config.h"
#include "e2xencap/e2x_relay_span.h"
#include "e2xencap/e2x_scheduler.h"
#include "e2xencap/e2x_statistics.h"
#include "e2xencap/e2x_transport.h"
#include "hdp/ferrow_hdp.h"

namespace {

const char SOURCE[] = "e2xencap/e2x_transport";
const int64_t BLOCK_US = 92800;
// The play-out's first step of its own comes this long after the last clock.
const int64_t FIRST_STEP_US = 142800;
// What a block holds beside its main packets, each with its record: its
// clock and a control packet.
const uint64_t CLOCK_HELD_BYTES = VRL_HEADER_SIZE + 16 + E2X_RELAY_PACKET_OVERHEAD;
const uint64_t CONTROL_HELD_BYTES = VRL_HEADER_SIZE + E2X_CONTROL_PAYLOAD + E2X_RELAY_PACKET_OVERHEAD;
// The largest packet an HDP link carries: an engine refuses a frame that
// carries more.
const uint64_t HDP_PACKET_HELD_BYTES = VRL_HEADER_SIZE + HDP_MAX_PAYLOAD + E2X_RELAY_PACKET_OVERHEAD;

uint32_t vrlBytes(const packet *pkt)
{
    const uint64_t n = static_cast<uint64_t>(pkt->getLength()) + VRL_HEADER_SIZE;
    return n > pkt->getBufferSize() ? pkt->getBufferSize() : static_cast<uint32_t>(n);
}

uint64_t heldBytes(const packet *pkt) { return static_cast<uint64_t>(vrlBytes(pkt)) + E2X_RELAY_PACKET_OVERHEAD; }

// Bytes a cycle carries at bps; a bandwidth the shaper refuses counts as
// the one it keeps.
uint64_t cycleBytes(int bps, int64_t kept)
{
    int64_t bytes = e2x_scheduler::bytesPerCycle(bps);
    if (bps < E2X_MIN_BANDWIDTH || bytes < 0)
        bytes = kept;
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

} // namespace

uint64_t e2x_transport::relayBufferRoom() const
{
    uint64_t block = HDP_PACKET_HELD_BYTES;
    if (!e2xConfig || e2xConfig->transportProtocol == PROTOCOL_E2X) {
        const uint64_t most =
            cycleBytes(e2xConfig ? e2xConfig->maxBandwidth : 0, scheduler ? scheduler->getMaxBytes() : 0);
        const uint64_t main =
            cycleBytes(e2xConfig ? e2xConfig->mainBandwidth : 0, scheduler ? scheduler->getMainBytes() : 0);
        block = most > main ? most : main;
    }
    return e2xRelaySpanBlocks(e2xConfig) * (block + CLOCK_HELD_BYTES + CONTROL_HELD_BYTES);
}

// The same reach as the link's own acceptance, around the clock the
// play-out has reached.
bool e2x_transport::farFromStream(uint32_t seq) const
{
    return !stream_reach::near(seqDiff(seq, expectedSeq));
}

// Behind the group released last, for a type played out once per number:
// it comes too late. Before the first release nothing is.
bool e2x_transport::stale(uint32_t type, uint32_t seq) const
{
    return (type == VRL_FM_DATA || type == VRL_CLOCK) && released && seqDiff(seq, lastReleasedSeq) < 0;
}

// Before the first clock there is no stream to be far from.
bool e2x_transport::followsStream(uint32_t type, uint32_t seq) const
{
    return !(clockKnown && farFromStream(seq)) && !stale(type, seq);
}

// Quiet for as long as the play-out needs to send all it held: the stream
// has ended.
bool e2x_transport::streamLapsed(const timeval &now) const
{
    const int64_t quiet = (static_cast<int64_t>(now.tv_sec) - lastTakenTime.tv_sec) * 1000000 +
                          (static_cast<int64_t>(now.tv_usec) - lastTakenTime.tv_usec);
    return quiet > FIRST_STEP_US + static_cast<int64_t>(e2xRelayDepth(e2xConfig)) * BLOCK_US;
}

int e2x_transport::addNewE2XPacket(packet *pkt)
{
    const uint32_t type = pkt->getType();
    const uint32_t seq = pkt->getSeq();
    if (type == VRL_RESET) {
        sendE2XPacket(pkt);
        return 1;
    }
    timeval now;
    const bool haveTime = gettimeofday(&now, nullptr) == 0;
    const int timeError = errno;
    if (followsStream(type, seq))
        return take(pkt, haveTime, now, timeError);
    keepForNewStream(pkt);
    if (!haveTime || !streamLapsed(now))
        return 0;
    return startNewStream(seq, now);
}

// 1 when filed, 0 when refused, -1 when a clock is filed without the time.
int e2x_transport::take(packet *pkt, bool haveTime, const timeval &now, int timeError)
{
    const uint32_t type = pkt->getType();
    const uint32_t seq = pkt->getSeq();
    if (!fileInRelayBuffer(pkt))
        return 0;
    if (haveTime)
        lastTakenTime = now;
    if (type != VRL_CLOCK)
        return 1;
    if (!haveTime) {
        reportError(SOURCE, "addNewE2XPacket", "%s\n", strerror(timeError));
        return -1;
    }
    // The stream goes on: nothing kept beside it starts another.
    dropNewStream();
    clockRefTime = now;
    expectedSeq = seq;
    clockKnown = true;
    return 1;
}

// Kept in the order it came; when the room is taken, the oldest kept give
// way: a stream that started anew is the newest.
void e2x_transport::keepForNewStream(packet *pkt)
{
    const uint32_t seq = pkt->getSeq();
    if (stale(pkt->getType(), seq))
        staleReport.trace(-1, "Received a stale E2X packet ... discarding (%d %d)\n", static_cast<int>(seq),
                          static_cast<int>(lastReleasedSeq));
    const uint64_t room = relayBufferRoom();
    const uint64_t need = heldBytes(pkt);
    while (newStreamBytes + need > room && newStream.getHead()) {
        packet *oldest = packetAt(newStream.getHead());
        newStream.removeItem(oldest);
        newStreamBytes -= heldBytes(oldest);
        dropKept(oldest);
    }
    newStream.addTail(pkt);
    newStreamBytes += need;
}

// Far packets that never became a stream count as refused; late ones are
// dropped as they always were, with the stale line only.
void e2x_transport::dropKept(packet *pkt)
{
    if (statistics && clockKnown && farFromStream(pkt->getSeq()))
        statistics->refusedFar++;
    returnToPool(pkt);
}

void e2x_transport::dropNewStream()
{
    while (packet *pkt = packetAt(newStream.getHead())) {
        newStream.removeItem(pkt);
        dropKept(pkt);
    }
    newStreamBytes = 0;
}

// The old stream's remains go out as its play-out would have sent them; the
// newest clock kept sets the new stream (the stream that goes on), and what
// was kept is taken as if it came now, in the order it came. What taking the
// last of them, the packet that started it, gave.
int e2x_transport::startNewStream(uint32_t seq, const timeval &now)
{
    traceAbove(-1, "E2X stream starts again at %u\n", seq);
    while (packet *head = packetAt(relayBuffer.getHead()))
        releaseGroup(head->getSeq());
    resetSequenceState();
    LinkedList kept;
    while (packet *pkt = packetAt(newStream.getHead())) {
        newStream.removeItem(pkt);
        kept.addTail(pkt);
        if (pkt->getType() == VRL_CLOCK) {
            expectedSeq = pkt->getSeq();
            clockKnown = true;
        }
    }
    newStreamBytes = 0;
    int taken = 0;
    while (packet *pkt = packetAt(kept.getHead())) {
        kept.removeItem(pkt);
        taken = 0;
        if (followsStream(pkt->getType(), pkt->getSeq()))
            taken = take(pkt, true, now, 0);
        else
            dropKept(pkt);
    }
    return taken;
}

// Files the packet in sequence order, walking from the tail: behind the
// packets of its number, unless one of its type is among them already.
// false when it is refused (and back in the pool).
bool e2x_transport::fileInRelayBuffer(packet *pkt)
{
    const uint32_t seq = pkt->getSeq();
    LinkedListItem *where = relayBuffer.getTail();
    while (where && seqDiff(seq, packetAt(where)->getSeq()) < 0)
        where = where->getPrev();
    for (LinkedListItem *same = where; same && packetAt(same)->getSeq() == seq; same = same->getPrev()) {
        // All types share one number space: a second of a type and number
        // is a copy, whatever its bytes, so a flood of them costs one
        // packet a number.
        if (packetAt(same)->getType() == pkt->getType()) {
            if (statistics)
                statistics->refusedDuplicates++;
            returnToPool(pkt);
            return false;
        }
    }
    // Making room takes only packets numbered after this one: never where.
    if (!makeRoomFor(pkt)) {
        if (statistics)
            statistics->refusedNoRoom++;
        returnToPool(pkt);
        return false;
    }
    if (where)
        relayBuffer.addItem(where, pkt, LinkedList::LOCATION_AFTER);
    else
        relayBuffer.addHead(pkt);
    relayBufferBytes += heldBytes(pkt);
    return true;
}

// A full buffer gives up the packets numbered furthest ahead, as long as
// they are numbered after the new one: what the play-out needs sooner is
// kept. An empty buffer takes any packet, so one larger than the room still
// goes out.
bool e2x_transport::makeRoomFor(const packet *pkt)
{
    const uint64_t room = relayBufferRoom();
    const uint64_t need = heldBytes(pkt);
    while (relayBufferBytes + need > room) {
        packet *tail = packetAt(relayBuffer.getTail());
        if (!tail)
            return true;
        if (seqDiff(pkt->getSeq(), tail->getSeq()) >= 0)
            return false;
        unfile(tail);
        returnToPool(tail);
        if (statistics)
            statistics->refusedNoRoom++;
    }
    return true;
}

void e2x_transport::unfile(packet *pkt)
{
    relayBuffer.removeItem(pkt);
    const uint64_t n = heldBytes(pkt);
    relayBufferBytes = relayBufferBytes > n ? relayBufferBytes - n : 0;
}
