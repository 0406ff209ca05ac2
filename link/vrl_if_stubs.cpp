// Placeholders until the exciter-link input is built: they let its peers
// link and test against the pool. Each is replaced by its real definition.
#include "link/vrl_if.h"

#include <cstring>

#include "hdp/ferrow_hdp.h"

// Starts with no peers attached, no segment socket (-1), an invalid next number and a playback
// modulus of 16. The HDP side is created here, and the destructor deletes it.
vrl_if::vrl_if()
    : hdp(nullptr), fpga(nullptr), config(nullptr), fpIf(nullptr), ctrlSlave(nullptr), reassembler(nullptr),
      transport(nullptr), segPortOpen(0), segSocket(-1), multicastJoined(0), nextSeq(0), nextSeqValid(0),
      sequenceCheck(0), lastClockSeq(0), firstClock(1), resetReceived(0), dataSeen(0), lastDataTime(0),
      synchronized(0), lastRelaySecond(0), dropClockCount(0), dropDataCount(0), bufferDepthInterval(0),
      storeRequest(0), playbackRequest(0), storeCount(0), playbackOffset(0), playbackModulus(16),
      playbackCursor(nullptr)
{
    std::memset(&multicastRequest, 0, sizeof(multicastRequest));
    hdp = new ferrow_hdp(this);
    clearStatistics();
}

vrl_if::~vrl_if() { delete hdp; }

// Only stores the pointers. The destructor deletes none of these.
void vrl_if::setFriends(ferrow_config *cfg, fpga_if *fpgaIf, fp_if *panel, ctrl_plane_slave *slave,
                        e2x_reassembler *reasm, e2x_transport *relay)
{
    config = cfg;
    fpga = fpgaIf;
    fpIf = panel;
    ctrlSlave = slave;
    reassembler = reasm;
    transport = relay;
}

// These give fixed results: open fails with -1, reads take nothing, and HDP reports itself closed.
int vrl_if::open() { return -1; }
int vrl_if::sockClose() { return 0; }
int vrl_if::setFds(fd_set *, fd_set *) { return 0; }
int vrl_if::processFds(fd_set *, fd_set *) { return 0; }
int vrl_if::sockOpenUDPSeg() { return -1; }
int vrl_if::readSegPacket() { return 0; }
void vrl_if::flushSocket(int) {}
bool vrl_if::isHdpOpen() { return false; }
// Normal-mode acceptance and the reorder buffer in their plainest form, so
// the server's feed can be tested before the link stands.
namespace {
// Only FM and AM data go through the number checks; other types skip them.
bool isDataType(uint32_t t) { return t == VRL_FM_DATA || t == VRL_AM_DATA; }
// Compares by the signed 32-bit difference so numbers wrap: before(0xFFFFFFFF, 0) is true because
// the difference is -1.
bool before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
} // namespace
// A bad CRC, or data numbered before the expected number, frees the packet and returns -1. A reset
// only sets resetReceived, and other non-data types go straight into the reorder buffer.
int vrl_if::handlePacket(packet *pkt)
{
    if (pkt->checkCrc() != 0) {
        addToFreeList(pkt);
        return -1;
    }
    const uint32_t type = pkt->getType();
    if (type == VRL_RESET) {
        resetReceived = 1;
        addToFreeList(pkt);
        return 0;
    }
    if (!isDataType(type)) {
        addToReorderBuffer(pkt);
        return 0;
    }
    if (nextSeqValid && before(pkt->getSeq(), nextSeq)) {
        addToFreeList(pkt);
        return -1;
    }
    // While the number is invalid, data sets it from its own number. With checking on it uses the
    // lowest queued data number instead and moves past numbers already queued.
    if (!nextSeqValid) {
        nextSeq = pkt->getSeq();
        if (sequenceCheck) {
            for (packet *p = static_cast<packet *>(reorderBuffer.getHead()); p; p = static_cast<packet *>(p->getNext()))
                if (isDataType(p->getType())) {
                    nextSeq = p->getSeq();
                    break;
                }
            while (isOnReorderBuffer(nextSeq))
                nextSeq++;
        }
    }
    // With checking off the number never stays valid, so each data packet sets it again and
    // nothing counts as late.
    nextSeqValid = sequenceCheck;
    // A duplicate of a queued data number is freed but still returns 0.
    if (isOnReorderBuffer(pkt->getSeq())) {
        addToFreeList(pkt);
        return 0;
    }
    addToReorderBuffer(pkt);
    // Advances nextSeq over consecutive data numbers from the new packet on, skipping non-data
    // items. For example, with 8 expected and 9 and 10 queued, a new 8 moves it to 11.
    for (packet *p = pkt; p; p = static_cast<packet *>(p->getNext())) {
        if (!isDataType(p->getType()))
            continue;
        if (p->getSeq() != nextSeq)
            break;
        nextSeq++;
    }
    return 0;
}
int vrl_if::addToReorderBuffer(packet *pkt) { return pkt->addSortedSeq(&reorderBuffer) >= 0 ? 0 : 0; }
// The head is ready when its number is at or before the expected one, compared with wraparound.
bool vrl_if::pktAvailable()
{
    packet *head = static_cast<packet *>(reorderBuffer.getHead());
    return head && static_cast<int32_t>(head->getSeq() - nextSeq) <= 0;
}
// Unlinks the head and hands it to the caller. Returns nullptr when nothing is ready.
packet *vrl_if::getPacket()
{
    if (!pktAvailable())
        return nullptr;
    packet *head = static_cast<packet *>(reorderBuffer.getHead());
    reorderBuffer.removeItem(head);
    return head;
}
// Numbers before the expected one count as taken. The search goes back from the tail and stops at
// the first packet before nextSeq, because the buffer is sorted and every packet nearer the head
// is older still.
bool vrl_if::isOnReorderBuffer(uint32_t seq)
{
    if (before(seq, nextSeq))
        return true;
    for (packet *p = static_cast<packet *>(reorderBuffer.getTail()); p; p = static_cast<packet *>(p->getPrev())) {
        if (before(p->getSeq(), nextSeq))
            return false;
        if (isDataType(p->getType()) && p->getSeq() == seq)
            return true;
    }
    return false;
}
// Any change makes the number invalid, so the next data packet sets it afresh.
void vrl_if::setSequenceCheck(int enable)
{
    sequenceCheck = static_cast<uint32_t>(enable);
    nextSeqValid = 0;
}
void vrl_if::bufferLowEvent() {}
void vrl_if::signalSyncEvent(int) {}
int vrl_if::getBufferDepth() { return 0; }
// Reports a reset once any reset packet arrived; nothing here clears it.
int vrl_if::getLinkStatus() { return resetReceived ? LINK_STATUS_RESET : LINK_STATUS_OK; }
// Zero or a negative value returns -1 and keeps the old modulus.
int vrl_if::setPlaybackModulus(int modulus)
{
    if (modulus <= 0)
        return -1;
    playbackModulus = static_cast<uint32_t>(modulus);
    return 0;
}
void vrl_if::clearStatistics() { std::memset(&stats, 0, sizeof(stats)); }
void vrl_if::getStats(vrl_stats *out) { *out = stats; }
int vrl_if::printStatistics(char *, int) { return 0; }
int vrl_if::printStatus(char *, int) { return 0; }
void vrl_if::printReorderBuffer() {}
