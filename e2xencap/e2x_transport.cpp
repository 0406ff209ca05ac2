// The relay transport's parts and wiring, and its relay buffer: packets
// filed in sequence order and played out a set depth behind the clock, one
// group of equal sequence numbers at a time, clock first.
#include "e2xencap/e2x_transport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/error_report.h"
#include "core/packet.h"
#include "core/trace.h"
#include "e2xencap/ctrl_plane_master.h"
#include "e2xencap/e2x_config.h"
#include "e2xencap/e2x_scheduler.h"
#include "e2xencap/e2x_segmentor.h"
#include "e2xencap/e2x_statistics.h"
#include "e2xencap/ferrow_if_array.h"

namespace {

const char SOURCE[] = "e2xencap/e2x_transport";
// One block (92.8 ms) and 50 ms of grace before the play-out steps by itself.
const int64_t TIMEOUT_US = 142800;
const int32_t TIMEOUT_GRACE_US = 50000;
const uint32_t CLOCK_PAYLOAD = 16;

} // namespace

// Items in the relay buffer and the pool are packets; this only casts.
packet *e2x_transport::packetAt(LinkedListItem *item)
{
    return static_cast<packet *>(item);
}

// flushRelayBuffer runs once so that the buffer and the new-stream state start empty.
e2x_transport::e2x_transport()
    : ifArray(nullptr), ctrlPlaneMaster(nullptr), e2xConfig(nullptr), segmentor(nullptr), scheduler(nullptr),
      statistics(nullptr), packetPool(nullptr), encapInitialised(false), ctrlPktSeq(0), expectedSeq(0),
      lastReleasedSeq(0), cachedCtrlPkt(nullptr), pktsSinceInsertion(0), clockRefTime(), lastLinkAttempt(),
      hdpTxPacket(HDP_PACKET_MIN_CAPACITY), hdpRxPacket(HDP_PACKET_MIN_CAPACITY), hdpSock(), aflSeq(0),
      hdpLinkState(HDP_LINK_WAIT), lastClockSeq(0), clockKnown(false), released(false), relayBufferBytes(0),
      lastTakenTime(), newStreamBytes(0), staleReport(nullptr, nullptr)
{
    hdpSock.contextIndex = OSA_NO_SLOT;
    flushRelayBuffer();
}

// Closes the socket when it is open or still holds a slot, then deletes the parts setFriends made
// and any cached control packet.
e2x_transport::~e2x_transport()
{
    if (hdpSock.open || hdpSock.contextIndex != OSA_NO_SLOT)
        osaSockClose(&hdpSock);
    delete ifArray;
    delete ctrlPlaneMaster;
    delete segmentor;
    delete scheduler;
    delete statistics;
    delete cachedCtrlPkt;
}

// Statistics is made first because the scheduler and the segmentor keep a pointer to it. The
// setFriends calls come only after every part exists, since each part points at others. The
// control plane is given spareList.
void e2x_transport::setFriends(e2x_config *config, LinkedList *pool)
{
    e2xConfig = config;
    packetPool = pool;
    statistics = new e2x_statistics();
    ifArray = new ferrow_if_array(config);
    ctrlPlaneMaster = new ctrl_plane_master(config, &spareList);
    segmentor = new e2x_segmentor(config);
    scheduler = new e2x_scheduler(config);
    traceAbove(-1, "setFriends(): config 0x%08lx\n", traceAddr(config));
    ctrlPlaneMaster->setFriends(ifArray, scheduler);
    scheduler->setFriends(segmentor, ifArray, statistics);
    segmentor->setFriends(scheduler, statistics);
}

// Pooled packets are filed by size so that allocPacket can take the first one that fits. With no
// pool the packet is deleted, and null is ignored.
void e2x_transport::returnToPool(packet *pkt)
{
    if (!pkt)
        return;
    if (packetPool)
        pkt->addSortedSize(packetPool);
    else
        delete pkt;
}

// Example: the buffer holds a seq-7 data packet, then a seq-7 clock, then a seq-8 data packet, and
// group 7 is released. The first loop finds the clock behind the data and sends it, the last loop
// sends the data, and the 8 stays. When the group has no clock and lies past lastClockSeq, a
// zeroed clock numbered with the group is made, but only if insertClockPackets is set.
void e2x_transport::releaseGroup(uint32_t group)
{
    bool clockSent = false;
    packet *head = packetAt(relayBuffer.getHead());
    if (head && head->getType() == VRL_CLOCK) {
        unfile(head);
        sendE2XPacket(head);
        clockSent = true;
    } else {
        LinkedListItem *next = nullptr;
        for (LinkedListItem *item = head; item && packetAt(item)->getSeq() == group; item = next) {
            next = item->getNext();
            if (packetAt(item)->getType() != VRL_CLOCK)
                continue;
            unfile(packetAt(item));
            sendE2XPacket(packetAt(item));
            clockSent = true;
        }
    }
    if (clockSent) {
        lastClockSeq = group;
    } else if (seqDiff(group, lastClockSeq) > 0) {
        lastClockSeq = group;
        if (e2xConfig && e2xConfig->insertClockPackets) {
            traceAbove(-1, "Introducing clock packet ...\n");
            packet *clock = allocPacket(VRL_HEADER_SIZE + CLOCK_PAYLOAD);
            // The payload is this side's to define: zeros, never what the
            // pool's packet held before.
            memset(clock->getData(), 0, VRL_HEADER_SIZE + CLOCK_PAYLOAD);
            clock->setType(VRL_CLOCK);
            clock->setLength(CLOCK_PAYLOAD);
            clock->setSeq(group);
            clock->setCrc();
            sendE2XPacket(clock);
        }
    }
    // The buffer is in sequence order, so the group ends at the first packet with another number.
    while (packet *pkt = packetAt(relayBuffer.getHead())) {
        if (pkt->getSeq() != group)
            break;
        unfile(pkt);
        sendE2XPacket(pkt);
    }
    lastReleasedSeq = group;
    released = true;
}

int e2x_transport::processE2XPackets(uint32_t clockSeq)
{
    packet *head = packetAt(relayBuffer.getHead());
    if (!head)
        return 0;
    if (seqDiff(clockSeq, head->getSeq()) < 0) {
        reportError(SOURCE, "processE2XPackets", "current_seq<head - flushing buffer\n");
        flushRelayBuffer();
        return -1;
    }
    const int depth = e2xConfig ? e2xConfig->packetBufferDepth : 0;
    while ((head = packetAt(relayBuffer.getHead())) != nullptr) {
        const uint32_t group = head->getSeq();
        // A group leaves once it lies packetBufferDepth or more behind the clock. With depth 3 and
        // clockSeq 10, groups up to 7 go and 8 waits. With no config the depth is 0, and every
        // group up to the clock goes.
        if (seqDiff(clockSeq, group) < depth)
            break;
        releaseGroup(group);
    }
    return 0;
}

// Returns 1 without stepping while no clock is known, and 0 until more than 142.8 ms have passed
// since clockRefTime. Otherwise it steps expectedSeq by one, releases what that frees, and returns
// 1.
int e2x_transport::handleTimeout()
{
    timeval now;
    if (gettimeofday(&now, nullptr) != 0) {
        reportError(SOURCE, "handleTimeout", "%s\n", strerror(errno));
        return 0;
    }
    const int64_t secs = static_cast<int64_t>(now.tv_sec) - clockRefTime.tv_sec;
    const int64_t usecs = static_cast<int64_t>(now.tv_usec) - clockRefTime.tv_usec;
    const int64_t elapsed = secs * 1000000 + usecs;
    if (!clockKnown)
        return 1;
    if (elapsed <= TIMEOUT_US)
        return 0;
    packet *head = packetAt(relayBuffer.getHead());
    traceAbove(1, "to %d %d %d %d ....\n", static_cast<int>(expectedSeq), head ? static_cast<int>(head->getSeq()) : -1,
               static_cast<int>(secs), static_cast<int>(usecs));
    // The next step follows one block later.
    if (now.tv_usec <= TIMEOUT_GRACE_US) {
        // clockRefTime becomes now less 50 ms, borrowing a second when the microseconds are short.
        // At 5.030000 s it becomes 4.980000 s, so the next step comes 92.8 ms later.
        clockRefTime.tv_sec = now.tv_sec - 1;
        clockRefTime.tv_usec = now.tv_usec + 1000000 - TIMEOUT_GRACE_US;
    } else {
        clockRefTime.tv_sec = now.tv_sec;
        clockRefTime.tv_usec = now.tv_usec - TIMEOUT_GRACE_US;
    }
    expectedSeq++;
    processE2XPackets(expectedSeq);
    return 1;
}

// What was kept aside for a new stream goes too.
int e2x_transport::flushRelayBuffer()
{
    while (packet *pkt = packetAt(relayBuffer.getHead())) {
        unfile(pkt);
        returnToPool(pkt);
    }
    dropNewStream();
    return 0;
}

// Leaves the buffer as it is; only the sequence counters and flags start again.
void e2x_transport::resetSequenceState()
{
    expectedSeq = 0;
    lastReleasedSeq = 0;
    clockKnown = false;
    released = false;
}

void e2x_transport::addToFdSet(fd_set *readSet)
{
    if (ctrlPlaneMaster)
        ctrlPlaneMaster->addToFdSet(readSet);
}

// Each turn closes the bounded reports, reads the control-plane sockets, starts a schedule cycle
// when scheduleOverdue returns nonzero, then sends due segments without flushing.
void e2x_transport::handleSockets(fd_set *readSet)
{
    staleReport.service();
    if (ctrlPlaneMaster) {
        ctrlPlaneMaster->serviceReports();
        ctrlPlaneMaster->checkFdSet(readSet);
    }
    if (!scheduler)
        return;
    scheduler->serviceReports();
    if (scheduler->scheduleOverdue())
        scheduler->scheduleNewSegments();
    scheduler->serviceTransmitQueue(0);
}

// Returns 0 unless the relay runs the E2X protocol. This takes buffer then size, the reverse of
// print's order.
int e2x_transport::printStatistics(char *buffer, int size)
{
    if (!statistics || !e2xConfig || e2xConfig->transportProtocol != PROTOCOL_E2X)
        return 0;
    return statistics->print(size, buffer);
}

void e2x_transport::clearStatistics()
{
    if (statistics)
        statistics->clear();
}

void e2x_transport::printRelayBuffer()
{
    traceAbove(-1, "E2X Relay Buffer: (0x%08lx->0x%08lx %d items):\n", traceAddr(relayBuffer.getHead()),
               traceAddr(relayBuffer.getTail()), static_cast<int>(relayBuffer.getCount()));
    for (LinkedListItem *item = relayBuffer.getHead(); item; item = item->getNext()) {
        packetAt(item)->print(2);
        traceAbove(-1, " 0x%08lx", traceAddr(item));
    }
    traceAbove(-1, "\n");
}

// Takes the first pool packet large enough, else makes a new one. A pooled packet keeps its old
// contents, which is why releaseGroup zeroes the clock packet it builds.
packet *e2x_transport::allocPacket(unsigned size)
{
    if (packetPool) {
        for (LinkedListItem *item = packetPool->getHead(); item; item = item->getNext()) {
            if (packetAt(item)->getBufferSize() >= size) {
                packetPool->removeItem(item);
                return packetAt(item);
            }
        }
    }
    return new packet(size);
}
