/*
 * Cuts one relayed packet at a time into segments sized by the scheduler's maximum payload and
 * keeps them in a list until a caller pops them one by one or moves them all to another list.
 * Spare segments go back to a free list and are reused before any new one is allocated. setFriends
 * must run before segmenting, since without a scheduler the maximum payload is 0 and nothing is
 * cut. Sequence numbers advance once per data segment and message numbers once per data packet;
 * both are 16-bit and wrap.
 */
#include "e2xencap/e2x_segmentor.h"

#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "core/error_report.h"
#include "core/packet.h"
#include "core/trace.h"
#include "e2xencap/e2x_scheduler.h"
#include "e2xencap/e2x_statistics.h"
#include "link/e2x_segment.h"

namespace {
const char SOURCE[] = "e2xencap/e2x_segmentor";
}

e2x_segmentor::e2x_segmentor(e2x_config *config)
    : e2xConfig(config), scheduler(nullptr), statistics(nullptr), seqNum(0), msgNum(0)
{
}

void e2x_segmentor::setFriends(e2x_scheduler *shaper, e2x_statistics *stats)
{
    scheduler = shaper;
    statistics = stats;
}

int e2x_segmentor::segmentE2XPacket(const packet *pkt)
{
    timeval now;
    if (gettimeofday(&now, nullptr) != 0) {
        reportError(SOURCE, "segmentE2XPacket", "Could not gettimeofday: %s\n", strerror(errno));
        return 0;
    }
    const uint32_t type = pkt->getType();
    const uint8_t *from = pkt->getData();
    // The whole packet, header included; never more than its buffer holds,
    // whatever its header's length claims.
    uint64_t wanted = static_cast<uint64_t>(pkt->getLength()) + VRL_HEADER_SIZE;
    // Counted in 64 bits so adding the header size to the claimed length cannot wrap.
    uint32_t remaining = wanted > pkt->getBufferSize() ? pkt->getBufferSize() : static_cast<uint32_t>(wanted);
    if (remaining < wanted)
        reportError(SOURCE, "segmentE2XPacket", "Packet %u claims %llu bytes, holds %u: sending what it holds\n",
                    pkt->getSeq(), static_cast<unsigned long long>(wanted), remaining);
    traceAbove(1, "Segmenting %d (%d bytes)\n", static_cast<int>(type), static_cast<int>(pkt->getLength()));

    // Emptied first, so the list holds only this packet's segments.
    segmentList.deleteAll();

    // Half the main budget per cycle, capped so that header and payload fit one UDP datagram; it
    // is 0 when no scheduler is set.
    uint32_t maxPiece = scheduler ? scheduler->getMaxSegmentSize() : 0;
    if (maxPiece > E2X_MAX_DATAGRAM - E2X_HEADER_SIZE)
        maxPiece = E2X_MAX_DATAGRAM - E2X_HEADER_SIZE;
    if (maxPiece == 0) {
        reportError(SOURCE, "segmentE2XPacket", "No segment payload at this bandwidth: packet %u not cut\n",
                    pkt->getSeq());
        return 0;
    }

    const bool clock = type == VRL_CLOCK;
    int count = 0;
    // Example: 3000 bytes with a 1200-byte cap give pieces of 1200, 1200 and 600, typed first,
    // middle and last and numbered segments 1 to 3 under one message number; seqNum moves on by 3.
    // A packet that fits in one piece is typed single.
    while (remaining != 0) {
        const uint32_t piece = remaining < maxPiece ? remaining : maxPiece;
        remaining -= piece;
        e2x_segment *seg = getFreeSegment(piece);
        // Header bytes this side does not set go out as zero, never as what
        // a recycled segment held.
        memset(seg->getData(), 0, E2X_HEADER_SIZE);
        seg->txTime = now;
        seg->lastTxTime.tv_sec = 0;
        seg->lastTxTime.tv_usec = 0;
        seg->sendAt.tv_sec = 0;
        seg->sendAt.tv_usec = 0;
        seg->ntx = 0;
        count++;
        seg->setPayload(from, piece);
        from += piece;
        // Every clock piece carries sequence number 0 and goes out at high priority, and neither
        // seqNum nor msgNum advances for it.
        if (clock) {
            seg->setType(E2X_SEG_CLOCK);
            seg->setSeq(0);
            seg->highPriority = 1;
        } else {
            seg->highPriority = 0;
            seg->setSeq(seqNum);
            if (count == 1)
                seg->setType(remaining == 0 ? E2X_SEG_SINGLE : E2X_SEG_FIRST);
            else
                seg->setType(remaining == 0 ? E2X_SEG_LAST : E2X_SEG_MIDDLE);
        }
        seg->setVersion(E2X_VERSION);
        seg->setRA(0);
        seg->setMsgNum(msgNum);
        seg->setSegNum(static_cast<unsigned>(count));
        // Computed last, once the payload and every header field are in place.
        seg->computeCrc();
        if (!clock)
            seqNum++;
        segmentList.addTail(seg);
    }
    if (!clock)
        msgNum++;
    if (statistics)
        statistics->addSegments(static_cast<uint32_t>(count));
    return count;
}

// Takes the oldest segment off the list; nullptr when the list is empty.
e2x_segment *e2x_segmentor::popSegment()
{
    e2x_segment *seg = static_cast<e2x_segment *>(segmentList.getHead());
    if (seg)
        segmentList.removeItem(seg);
    return seg;
}

// Moves every segment, in order, to the tail of target and returns 0 either way; a null target
// leaves the list as it is.
int e2x_segmentor::moveSegments(LinkedList *target)
{
    if (!target)
        return 0;
    while (LinkedListItem *seg = segmentList.getHead()) {
        segmentList.removeItem(seg);
        target->addTail(seg);
    }
    return 0;
}

// Takes the first free segment whose buffer holds header plus payload. releaseSegment files
// segments by size, so the first fit in list order is the one taken. When none fits, a new segment
// is allocated for that need.
e2x_segment *e2x_segmentor::getFreeSegment(unsigned payloadLength)
{
    const uint32_t need = payloadLength + E2X_HEADER_SIZE;
    for (LinkedListItem *i = freeList.getHead(); i; i = i->getNext()) {
        e2x_segment *seg = static_cast<e2x_segment *>(i);
        if (seg->getBufferSize() >= need) {
            freeList.removeItem(seg);
            return seg;
        }
    }
    return new e2x_segment(need);
}

void e2x_segmentor::releaseSegment(e2x_segment *segment)
{
    if (segment)
        segment->addSortedSize(&freeList);
}
