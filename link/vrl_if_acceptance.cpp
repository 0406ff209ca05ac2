// Packet acceptance: every complete VRL packet from either input is checked,
// counted and sorted into the reorder buffer (or handed to the relay), and
// the server takes them out in sequence order.
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "config/ferrow_config.h"
#include "core/error_report.h"
#include "core/trace.h"
#include "e2xencap/e2x_transport.h"
#include "hwif/fpga_if.h"
#include "link/e2x_reassembler.h"
#include "link/vrl_if.h"

namespace {

const char kSource[] = "vrl_if";
const int kFmSamplesPerPacket = 69120;
const int kAmSamplesPerPacketPerFactor = 2160;
const uint64_t kTicksPerPacketPeriod = 4643900; // 92.878 ms of the 50 MHz counter

// Shared by the whole process: the buffer-depth print counts every packet.
uint32_t depthPrintCounter = 0;

bool isDataType(uint32_t type) { return type == VRL_FM_DATA || type == VRL_AM_DATA; }
bool isBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
bool isAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }
packet *asPacket(LinkedListItem *item) { return static_cast<packet *>(item); }

// A depth in samples, held at the int range: the sequence numbers come from
// the wire and the AM factor from the configuration, so the product may not
// fit.
int samplesOf(int64_t packets, int64_t samplesPerPacket)
{
    const int64_t magnitude = samplesPerPacket < 0 ? -samplesPerPacket : samplesPerPacket;
    if (magnitude != 0 && (packets > INT32_MAX / magnitude || packets < -(INT32_MAX / magnitude)))
        return (packets < 0) == (samplesPerPacket < 0) ? INT32_MAX : -INT32_MAX;
    return static_cast<int>(packets * samplesPerPacket);
}

} // namespace

int vrl_if::handlePacket(packet *pkt)
{
    depthPrintCounter++;
    if (bufferDepthInterval != 0 && depthPrintCounter >= bufferDepthInterval) {
        depthPrintCounter = 0;
        const int depth = getBufferDepth();
        traceAbove(-1, "BD %d %f\n", depth, depth / 69120.0);
    }
    traceAbove(2, "0x%08lx: Reading packet size %d type %d seq %d\n", traceAddr(pkt),
               static_cast<int>(pkt->getLength()), static_cast<int>(pkt->getType()), static_cast<int>(pkt->getSeq()));

    if (pkt->checkCrc() != 0) {
        reports.crcError.error("CRC error detected\n");
        release(pkt);
        stats.crcErrors++;
        return -1;
    }
    const uint32_t type = pkt->getType();
    stats.rxPackets++;
    stats.rxBytes += pkt->getLength();
    if (type >= VRL_MAX_PACKET_TYPES) {
        // No part of the engine knows such a packet; queued, it would only
        // wait in front of the data.
        stats.badTypes++;
        release(pkt);
        return 0;
    }
    stats.rxPacketsByType[type]++;

    if (type == VRL_FM_DATA)
        storeAndPlayback(pkt);
    return config->e2xTransportMode ? acceptRelay(pkt) : acceptNormal(pkt);
}

int vrl_if::acceptNormal(packet *pkt)
{
    const uint32_t type = pkt->getType();
    const uint32_t seq = pkt->getSeq();
    if (nextSeqValid && type != VRL_RESET) {
        if (isDataType(type) && isBefore(seq, nextSeq)) {
            reports.seqError.trace(-1, "Sequence error: this %d next %d id %d\n", static_cast<int>(seq),
                                   static_cast<int>(nextSeq), static_cast<int>(type));
            release(pkt);
            stats.seqErrors++;
            return -1;
        }
        // Refused before it counts as data or reaches the clock discipline,
        // so a sender that jumped far ahead lets the data time-out restart
        // the link and number it afresh, and a forged packet of any kind
        // costs no more than itself.
        if (isFarFromStream(seq)) {
            stats.farAheadDrops++;
            release(pkt);
            return 0;
        }
    }
    if (isDataType(type)) {
        // Only data the engine took (or holds already) keeps the link
        // alive: data refused by a full buffer lets the time-out restart it.
        if (acceptData(pkt)) {
            dataSeen = 1;
            lastDataTime = fpga ? fpga->getPfdCount() : 0;
        }
        return 0;
    }
    if (type == VRL_CLOCK)
        return acceptClock(pkt);
    if (type == VRL_RESET) {
        release(pkt);
        resetReceived = 1;
        return 0;
    }
    queueFromLink(pkt);
    return 0;
}

// Far from the stream: outside its reach from the expected number, either
// way (half the number space away included). The stream's other packets
// stay near it: clock packets a few periods behind its data, control
// packets beside them. The acceptance follows no far number: a stream
// that moved is numbered afresh when the data time-out restarts the link,
// since the clock discipline ties the numbers to the board's time.
bool vrl_if::isFarFromStream(uint32_t seq) const
{
    return !stream_reach::near(static_cast<int32_t>(seq - nextSeq));
}

int vrl_if::acceptClock(packet *pkt)
{
    const uint32_t seq = pkt->getSeq();
    if (dropClockCount != 0) {
        dropClockCount--;
        release(pkt);
        return 0;
    }
    if (((config->clockPacketMask >> (seq % 16)) & 1) == 0) {
        release(pkt);
        return 0;
    }
    if (isAfter(seq, lastClockSeq) || lastClockSeq == 0) {
        lastClockSeq = seq;
        if (config->ferrowMode == FERROW_MODE_AM) {
            traceAbove(2, "CLK seq: %d", static_cast<int>(seq));
            traceAbove(2, "-> %d\n", static_cast<int>(seq));
        }
        if (fpga)
            fpga->setClockPulse(static_cast<int>(firstClock), static_cast<int>(seq));
        firstClock = 0;
        queueFromLink(pkt);
        return 0;
    }
    lastClockSeq = seq;
    release(pkt);
    return 0;
}

// Whether the data packet is one the engine has now: taken into the buffer,
// held there already, or dropped on the console's request.
bool vrl_if::acceptData(packet *pkt)
{
    const uint32_t seq = pkt->getSeq();
    if (!nextSeqValid) {
        if (sequenceCheck) {
            packet *firstData = nullptr;
            for (LinkedListItem *i = reorderBuffer.getHead(); i && !firstData; i = i->getNext())
                if (isDataType(asPacket(i)->getType()))
                    firstData = asPacket(i);
            nextSeq = firstData ? firstData->getSeq() : seq;
            traceAbove(-1, "first valid sequence number: %d %d\n", static_cast<int>(nextSeq), firstData ? 1 : 0);
            while (isOnReorderBuffer(nextSeq))
                nextSeq++;
        } else {
            nextSeq = seq;
        }
    }
    nextSeqValid = sequenceCheck;

    if (dropDataCount != 0) {
        traceAbove(-1, "Dropping data packet %d\n", static_cast<int>(seq));
        release(pkt);
        dropDataCount--;
        return true;
    }
    if (isOnReorderBuffer(seq)) {
        release(pkt);
        return true;
    }
    if (!queueFromLink(pkt))
        return false;

    traceAbove(2, "snum: %d", static_cast<int>(seq));
    const uint32_t before = nextSeq;
    LinkedListItem *item = pkt;
    for (; item; item = item->getNext()) {
        packet *p = asPacket(item);
        if (!isDataType(p->getType()))
            continue;
        if (p->getSeq() != nextSeq)
            break;
        traceAbove(2, " ++ %d ", static_cast<int>(p->getSeq()));
        nextSeq++;
    }
    if (!item)
        traceAbove(2, " NULL ");
    traceAbove(2, " %d->%d\n", static_cast<int>(before), static_cast<int>(nextSeq));
    return true;
}

// The buffer takes at most REORDER_BUFFER_CAP packets from the link, and
// keeps those nearest the stream. What it gives up waits ahead of the
// expected number (so nothing the stream already counted is lost): the
// packets far ahead that came before the stream's number was known, and,
// while it is full, its last packet for one that sorts before it, so a
// buffer full of packets ahead of the stream never keeps the stream out.
// What it refuses or gives up is counted.
bool vrl_if::queueFromLink(packet *pkt)
{
    for (packet *last = lastWaiting(); nextSeqValid && last && isFarFromStream(last->getSeq()); last = lastWaiting()) {
        reorderBuffer.removeItem(last);
        release(last);
        stats.farAheadDrops++;
    }
    if (reorderBuffer.getCount() >= REORDER_BUFFER_CAP) {
        stats.overflowDrops++;
        packet *last = lastWaiting();
        if (!last || !isBefore(pkt->getSeq(), last->getSeq())) {
            release(pkt);
            return false;
        }
        reorderBuffer.removeItem(last);
        release(last);
    }
    addToReorderBuffer(pkt);
    return true;
}

// The buffer's last packet when it waits ahead of the expected number.
packet *vrl_if::lastWaiting()
{
    packet *last = asPacket(reorderBuffer.getTail());
    return last && isAfter(last->getSeq(), nextSeq) ? last : nullptr;
}

int vrl_if::acceptRelay(packet *pkt)
{
    const uint32_t type = pkt->getType();
    if (config->enableTimingRecovery) {
        timeval now;
        if (gettimeofday(&now, nullptr) != 0) {
            reportError(kSource, "handlePacket", "%s\n", strerror(errno));
            release(pkt);
            return -1;
        }
        const int64_t elapsed = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(now.tv_sec) - lastRelaySecond));
        const int64_t limit = static_cast<int64_t>(config->maxMissingPkts) * 93 / 1000;
        const bool silenceWatched = config->maxMissingPkts != 0;
        if (lastRelaySecond == 0 || elapsed < 0 || (silenceWatched && elapsed > limit)) {
            traceAbove(-1, "Starting Synchronization (first clock: %s) ...\n", firstClock ? "yes" : "no");
            if (transport) {
                transport->flushRelayBuffer();
                transport->resetSequenceState();
            }
            if (fpga)
                fpga->startSync();
            firstClock = 1;
            synchronized = 0;
        }
        lastRelaySecond = static_cast<uint32_t>(now.tv_sec);
        if (type == VRL_CLOCK) {
            if (fpga)
                fpga->setClockPulse(static_cast<int>(firstClock), static_cast<int>(pkt->getSeq()));
            firstClock = 0;
        } else if (type == VRL_RESET) {
            resetReceived = 1;
        }
        if (fpga)
            fpga->setLed0(0);
        int first = 0;
        const bool syncDone = fpga && fpga->getFirstSeqNumber(&first) != 0;
        if ((syncDone || type == VRL_FM_CONTROL) && transport) {
            transport->addNewE2XPacket(pkt);
        } else {
            synchronized = 0;
            release(pkt);
        }
        if (syncDone)
            synchronized = 1;
        return 0;
    }

    if (fpga)
        fpga->setLed0(0);
    const uint32_t seq = pkt->getSeq();
    int taken = 0;
    if (transport)
        taken = transport->addNewE2XPacket(pkt);
    else
        release(pkt);
    dataSeen = 1;
    lastDataTime = fpga ? fpga->getPfdCount() : 0;
    if (type == VRL_CLOCK) {
        // A clock the relay refused (stale, or far from its stream) moves
        // nothing: released on it, the buffer would be flushed unsent.
        if (taken != 0)
            transport->processE2XPackets(seq);
    } else if (type == VRL_RESET) {
        resetReceived = 1;
    }
    return 0;
}

int vrl_if::addToReorderBuffer(packet *pkt)
{
    traceAbove(4, "0x%08lx: Adding packet to reorder buffer\n", traceAddr(pkt));
    pkt->addSortedSeq(&reorderBuffer);
    return 0;
}

bool vrl_if::isOnReorderBuffer(uint32_t seq)
{
    if (isBefore(seq, nextSeq))
        return true;
    for (LinkedListItem *i = reorderBuffer.getTail(); i; i = i->getPrev()) {
        packet *p = asPacket(i);
        if (isBefore(p->getSeq(), nextSeq))
            return false;
        if (isDataType(p->getType()) && p->getSeq() == seq) {
            traceAbove(0, "%d is already on reorder buffer ... discarding.\n", static_cast<int>(seq));
            return true;
        }
    }
    return false;
}

bool vrl_if::pktAvailable()
{
    packet *head = asPacket(reorderBuffer.getHead());
    if (!head) {
        traceAbove(4, "pktAvailable() p==NULL\n");
        return false;
    }
    const int32_t diff = static_cast<int32_t>(head->getSeq() - nextSeq);
    if (diff <= 0) {
        traceAbove(4, "pA: %d %d %d\n", static_cast<int>(head->getSeq()), static_cast<int>(nextSeq),
                   static_cast<int>(diff));
        return true;
    }
    return false;
}

packet *vrl_if::getPacket()
{
    const bool available = pktAvailable();
    traceAbove(4, "Get packet (%d %d)\n", static_cast<int>(reorderBuffer.getCount()), available ? 1 : 0);
    if (!available)
        return nullptr;
    packet *head = asPacket(reorderBuffer.getHead());
    reorderBuffer.removeItem(head);
    traceAbove(4, "0x%08lx: getPacket() 0x%08lx\n", traceAddr(head), traceAddr(&reorderBuffer));
    return head;
}

void vrl_if::setSequenceCheck(int enable)
{
    sequenceCheck = static_cast<uint32_t>(enable);
    nextSeqValid = 0;
}

void vrl_if::skipReceived()
{
    while (isOnReorderBuffer(nextSeq)) {
        traceAbove(0, "%%%%%% -> %d\n", static_cast<int>(nextSeq));
        nextSeq++;
    }
}

void vrl_if::bufferLowEvent()
{
    if (globalTraceLevel > 0) {
        packet *head = asPacket(reorderBuffer.getHead());
        packet *tail = asPacket(reorderBuffer.getTail());
        traceAbove(0, "bufferLowEvent(%d %d %d) %s... \n", static_cast<int>(nextSeq),
                   head ? static_cast<int>(head->getSeq()) : 0, tail ? static_cast<int>(tail->getSeq()) : 0,
                   pktAvailable() ? "available" : "nothing");
        if (reassembler) {
            reassembler->printReassemblies();
            reassembler->printSeqNumList();
        }
    }
    if (config->ferrowMode == FERROW_MODE_AM) {
        traceAbove(0, "AM Buffer Low Event -> %d\n", static_cast<int>(nextSeq));
        for (int i = 0; i < config->amNData2Clk; i++) {
            skipReceived();
            stats.pktDiscards++;
            nextSeq++;
            skipReceived();
        }
    } else {
        stats.pktDiscards++;
        nextSeq++;
        skipReceived();
    }
}

void vrl_if::signalSyncEvent(int seq)
{
    if (!config || !config->e2xTransportMode || !config->enableTimingRecovery)
        return;
    traceAbove(0, "signalSyncEvent( %d %d)\n", seq, static_cast<int>(synchronized));
    if (synchronized && transport)
        transport->processE2XPackets(static_cast<uint32_t>(seq));
}

int vrl_if::getBufferDepth()
{
    packet *head = asPacket(reorderBuffer.getHead());
    if (!head || !reorderBuffer.getTail())
        return 0;
    const int32_t d = static_cast<int32_t>(nextSeq - head->getSeq());
    switch (config ? config->ferrowMode : FERROW_MODE_FM) {
    case FERROW_MODE_FM:
        return samplesOf(d, kFmSamplesPerPacket);
    case FERROW_MODE_AM:
        return samplesOf(d, static_cast<int64_t>(config->amInterpolationFactor) * kAmSamplesPerPacketPerFactor);
    default:
        return d;
    }
}

// maxMissingPkts 0 switches the data time-out off, as its help text says.
int vrl_if::getLinkStatus()
{
    if (resetReceived)
        return LINK_STATUS_RESET;
    const uint64_t now = fpga ? fpga->getPfdCount() : 0;
    if (!dataSeen || config->maxMissingPkts == 0)
        return LINK_STATUS_OK;
    if (now - lastDataTime > static_cast<uint64_t>(config->maxMissingPkts) * kTicksPerPacketPeriod)
        return LINK_STATUS_RESTART;
    return LINK_STATUS_OK;
}
