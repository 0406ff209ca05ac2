// The relay output: each released packet goes on as E2X segments to the
// destinations, paced by the traffic shaper, with the last control packet
// sent again at a set rate; or as one HDP frame on an onward link by UDP, or
// by TCP as a DLMX client.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/error_report.h"
#include "core/packet.h"
#include "core/trace.h"
#include "e2xencap/ctrl_plane_master.h"
#include "e2xencap/e2x_config.h"
#include "e2xencap/e2x_scheduler.h"
#include "e2xencap/e2x_segmentor.h"
#include "e2xencap/e2x_statistics.h"
#include "e2xencap/e2x_transport.h"
#include "e2xencap/ferrow_if_array.h"
#include "hdp/dlmx.h"
#include "hdp/hdp_frame.h"
#include "link/e2x_segment.h"

namespace {

const char SOURCE[] = "e2xencap/e2x_transport";
// Ring depth given to the OSA socket layer for the onward HDP link.
const uint32_t HDP_RING_DEPTH = 60000;
// Longest denial reason kept from a registration reply; the buffer holds one more byte for the
// terminating NUL.
const uint32_t MAX_DENIAL_TEXT = 1023;
// An HDP frame's payload length is set through a 16-bit field, so a larger packet cannot be
// framed.
const uint32_t MAX_FRAME_PAYLOAD = 65535;
// A control packet as it is sent: the VRL header plus the 36-byte payload.
const uint32_t CONTROL_PACKET_SIZE = VRL_HEADER_SIZE + E2X_CONTROL_PAYLOAD;

// An address of all zeros counts as not configured; any nonzero octet sets it.
bool ipIsSet(const ip_addr_t &ip) { return ip.ip3 || ip.ip2 || ip.ip1 || ip.ip0; }

} // namespace

// Routes each packet by the configured transport: as E2X segments through the shaper, or as one
// frame over the HDP link. Without a configuration the packet is only returned to the pool. The
// HDP path always gives 0; the E2X path gives what sendE2X returns.
int e2x_transport::sendE2XPacket(packet *pkt)
{
    if (!e2xConfig) {
        returnToPool(pkt);
        return 0;
    }
    if (e2xConfig->transportProtocol == PROTOCOL_E2X)
        return sendE2X(pkt);
    sendHdp(pkt);
    return 0;
}

int e2x_transport::sendE2X(packet *pkt)
{
    // Sockets and bandwidth are set up on the first packet, not at construction. When the control
    // sockets fail to open, the packet is dropped and -1 is returned. The flag stays false, so the
    // next packet tries again.
    if (!encapInitialised) {
        traceAbove(-1, "Initializing the E2X encapsulation ...\n");
        ifArray->openSockets();
        traceAbove(-1, "Before opening control sockets \n");
        if (ctrlPlaneMaster->openCtrlSockets() != 0) {
            returnToPool(pkt);
            reportError(SOURCE, "sendE2XPacket", "Could not open control sockets\n");
            return -1;
        }
        scheduler->setBandwidth(e2xConfig->maxBandwidth, e2xConfig->mainBandwidth);
        encapInitialised = true;
    }

    const uint32_t type = pkt->getType();
    // A control packet is not segmented when it arrives. It replaces the cached one and goes out
    // only through insertControlPacket: at once, and again at the insertion rate.
    if (type == VRL_FM_CONTROL) {
        packet *control = pkt;
        if (pkt->getBufferSize() < CONTROL_PACKET_SIZE) {
            // The packet is sent with a 36-byte payload: one too small for
            // that is copied into one that holds it.
            control = allocPacket(CONTROL_PACKET_SIZE);
            memset(control->getData(), 0, CONTROL_PACKET_SIZE);
            // Copies the header and as much payload as the old buffer holds; the rest stays zero
            // from the memset.
            uint32_t have = pkt->getLength() + VRL_HEADER_SIZE;
            if (have > pkt->getBufferSize())
                have = pkt->getBufferSize();
            memcpy(control->getData(), pkt->getData(), have);
            returnToPool(pkt);
        } else if (pkt->getLength() < E2X_CONTROL_PAYLOAD) {
            // Bytes a short control packet does not carry go out as zeros.
            memset(control->getData() + VRL_HEADER_SIZE + pkt->getLength(), 0,
                   E2X_CONTROL_PAYLOAD - pkt->getLength());
        }
        if (cachedCtrlPkt)
            returnToPool(cachedCtrlPkt);
        cachedCtrlPkt = control;
        // Inserted copies are numbered on from the received packet's sequence, one more per
        // insertion.
        ctrlPktSeq = control->getSeq();
        // -1 asks for insertion at the first chance, whatever the rate.
        pktsSinceInsertion = -1;
    }

    // The control packet waits for room in the main queue; it stays cached.
    const int rate = e2xConfig->ctrlPktInsertionRate;
    // With rate R > 0 the cached packet goes out again once more than R clock or reset packets
    // have been counted since the last insertion; for example, R = 10 fires when the count is 11.
    // With R <= 0 it goes out only when a new control packet arrives. Without room the -1 or the
    // count is kept, so a later call tries again.
    if (cachedCtrlPkt && (pktsSinceInsertion == -1 || (rate > 0 && pktsSinceInsertion > rate)) &&
        scheduler->mainQueueHasRoomFor(VRL_HEADER_SIZE + E2X_CONTROL_PAYLOAD))
        insertControlPacket();

    // Clock and reset packets skip the room check, and their first segment skips the shaper's
    // pacing.
    const bool atOnce = type == VRL_CLOCK || type == VRL_RESET;
    if (type != VRL_FM_CONTROL && !atOnce && !scheduler->mainQueueHasRoomFor(pkt->getLength() + VRL_HEADER_SIZE)) {
        // What the main queue holds already leaves only after the relay's
        // buffer time: more would put the stream further behind.
        statistics->refusedNoRoom++;
        returnToPool(pkt);
    } else if (type != VRL_FM_CONTROL) {
        statistics->addPackets(1);
        traceAbove(1, "Got E2X packet %d\n", static_cast<int>(type));
        const int n = segmentor->segmentE2XPacket(pkt);
        if (atOnce) {
            // Only the first segment goes straight to the destinations; any further ones are
            // handed to the scheduler below.
            e2x_segment *first = segmentor->popSegment();
            if (first) {
                ifArray->sendSegment(first);
                segmentor->releaseSegment(first);
            }
            scheduler->scheduleNewSegments();
            // Only clock and reset packets advance the insertion count, and the guard keeps it
            // from overflowing.
            if (pktsSinceInsertion < INT_MAX)
                pktsSinceInsertion++;
        } else if (n > 0) {
            scheduler->takeNewSegments();
        }
        returnToPool(pkt);
    }

    // Each call also lets the shaper schedule overdue segments and drain its transmit queue, so
    // output moves on as packets arrive.
    if (scheduler->scheduleOverdue())
        scheduler->scheduleNewSegments();
    scheduler->serviceTransmitQueue(0);
    return 0;
}

void e2x_transport::insertControlPacket()
{
    traceAbove(-1, "Inserting control packet (%d) ...\n", e2xConfig->ctrlPktInsertionRate);
    // Counting restarts at each insertion. The cached packet is reused, so its type, length and
    // sequence are rewritten each time before its CRC is set.
    pktsSinceInsertion = 0;
    cachedCtrlPkt->setType(VRL_FM_CONTROL);
    cachedCtrlPkt->setLength(E2X_CONTROL_PAYLOAD);
    cachedCtrlPkt->setSeq(ctrlPktSeq);
    cachedCtrlPkt->setCrc();
    // The cached packet is not returned to the pool here; it stays cached for the next insertion.
    if (segmentor->segmentE2XPacket(cachedCtrlPkt) > 0)
        scheduler->takeNewSegments();
    ctrlPktSeq++;
}

void e2x_transport::sendHdp(packet *pkt)
{
    // Over TCP, replies are read before the link steps, so a registration grant or a ping is
    // handled first.
    if (e2xConfig->transportProtocol == PROTOCOL_TCP && hdpSock.open && hdpSock.connected)
        readLinkReplies();
    stepLink(pkt);
    // The packet goes back to the pool in every state. Only in HDP_LINK_UP is it sent; during link
    // setup it is dropped.
    returnToPool(pkt);
}

void e2x_transport::closeLink(uint32_t nextState)
{
    // Every failure path closes the socket and sets the next state through this one call.
    osaSockClose(&hdpSock);
    hdpLinkState = nextState;
}

void e2x_transport::readLinkReplies()
{
    int n = 0;
    do {
        uint8_t *where = nullptr;
        int count = 0;
        // The receive packet says where the next bytes go and how many the frame still lacks, so a
        // frame builds up over several reads. Reading stops when a read gives nothing or an error.
        hdpRxPacket.reqHdpData(&where, &count);
        if (!where || count <= 0)
            return;
        n = osaSockRead(&hdpSock, where, static_cast<uint32_t>(count));
        if (n > 0) {
            hdpRxPacket.newHdpData(static_cast<unsigned>(n));
            if (hdpRxPacket.isComplete()) {
                handleLinkReply();
                // A reply that closed the link leaves nothing to read. The reset readies the
                // receive packet for the next frame.
                if (!hdpSock.open)
                    return;
                hdpRxPacket.reset();
            }
        }
        if (n != 0)
            traceAbove(-1, "Received %d bytes\n", n);
    } while (n > 0);
}

void e2x_transport::handleLinkReply()
{
    // A frame with a bad CRC closes the link, which is then set up again from HDP_LINK_WAIT.
    if (!hdpRxPacket.isCrcValid()) {
        traceAbove(-1, "E2X DLMX Handler - Received HDP packet - Invalid CRC, closing socket\n");
        closeLink(HDP_LINK_WAIT);
        return;
    }
    traceAbove(-1, "E2X DLMX Handler - Received HDP packet\n");
    const uint8_t *payload = hdpRxPacket.getPayload();
    const uint32_t length = hdpRxPacket.getClLength();
    const uint32_t id = hdpRxPacket.getClId();
    if (id == HDR_DLMX_CTRL_REG_EXT_TCP_LINK_ID) {
        if (length < 4) {
            reportError(SOURCE, "sendE2XPacket", "Registration reply of %u bytes has no status - closing link\n",
                        length);
            closeLink(HDP_LINK_WAIT);
            return;
        }
        // The status is the first four payload bytes, little-endian. A grant puts the link up; any
        // other status closes it.
        const uint32_t status = loadLe32(payload);
        if (status == DLMX_LINK_GRANTED) {
            traceAbove(-1, "DLMX link established\n");
            hdpLinkState = HDP_LINK_UP;
            return;
        }
        char reason[MAX_DENIAL_TEXT + 1];
        uint32_t n = 0;
        // The denial text follows the status and ends at a NUL, at the frame's length or at 1023
        // bytes, whichever comes first; reason is always terminated.
        while (n < MAX_DENIAL_TEXT && 4 + n < length && payload[4 + n] != 0) {
            reason[n] = static_cast<char>(payload[4 + n]);
            n++;
        }
        reason[n] = '\0';
        traceAbove(-1, "DLMX link request denied (%d: %s)\n", static_cast<int>(status), reason);
        closeLink(HDP_LINK_WAIT);
        return;
    }
    if (id == HDR_DLMX_CTRL_PING_REQ_ID) {
        if (length < DLMX_PING_REQUEST_SIZE) {
            reportError(SOURCE, "sendE2XPacket", "Ping request of %u bytes - not responding\n", length);
            return;
        }
        const uint32_t wanted = dlmxPingLength(payload, false);
        // A request that asks for a reply longer than DLMX_PING_MAX_LENGTH gets none.
        if (wanted > DLMX_PING_MAX_LENGTH) {
            reportError(SOURCE, "sendE2XPacket",
                        "Received ping response request of %d bytes(>30 KB) - not responding\n",
                        static_cast<int>(wanted));
            return;
        }
        traceAbove(-1, "Received HDR_DLMX_CTRL_PING_REQ_ID (%d, %d)\n", static_cast<int>(loadBe32(payload + 8)),
                   length >= 16 ? static_cast<int>(loadBe32(payload + 12)) : 0);
        // The reply takes the next frame number on the link.
        dlmxBuildPingReply(&hdpTxPacket, aflSeq++, payload, wanted);
        hdpTxPacket.send(&hdpSock);
        return;
    }
    traceAbove(-1, "Unsupported DLMX2DLMX message ID 0x%x - skipping\n", static_cast<unsigned>(id));
    if (globalTraceLevel >= 1)
        hdpRxPacket.print(64);
}

// Moves the onward link on by at most one state per call, so setup advances only as packets are
// handed over. UDP goes from OPEN straight to UP. TCP goes through CONNECT, REGISTER and
// REGISTERING, and handleLinkReply sets UP on a grant.
void e2x_transport::stepLink(packet *pkt)
{
    timeval now;
    switch (hdpLinkState) {
    case HDP_LINK_WAIT:
        if (gettimeofday(&now, nullptr) != 0) {
            reportError(SOURCE, "sendE2XPacket", "%s\n", strerror(errno));
            return;
        }
        traceAbove(-1, "openSocket() config: 0x%08lx...\n", traceAddr(e2xConfig));
        // At most one attempt per wall-clock second, since tv_sec must have moved past the last
        // attempt; a try at 100.9 s allows the next one at 101.0 s. lastLinkAttempt is also the
        // start of the setup timeouts below.
        if (now.tv_sec > lastLinkAttempt.tv_sec) {
            lastLinkAttempt = now;
            hdpLinkState = HDP_LINK_OPEN;
        }
        return;
    case HDP_LINK_OPEN: {
        // Without a destination address the link waits.
        if (!ipIsSet(e2xConfig->hdpTxIp)) {
            hdpLinkState = HDP_LINK_WAIT;
            return;
        }
        const protocol_enum protocol = e2xConfig->transportProtocol;
        // Any other protocol leaves the state at OPEN.
        if (protocol != PROTOCOL_TCP && protocol != PROTOCOL_UDP)
            return;
        if (hdpSock.open)
            osaSockClose(&hdpSock);
        const bool tcp = protocol == PROTOCOL_TCP;
        traceAbove(-1, tcp ? "opening TCP/IP E2X socket\n" : "opening UDP socket\n");
        // The socket record is cleared so nothing from the previous link carries over.
        memset(&hdpSock, 0, sizeof(hdpSock));
        hdpSock.contextIndex = OSA_NO_SLOT;
        hdpSock.type = tcp ? OSA_TCP_CLIENT : OSA_UDP_TX;
        hdpSock.destPort = static_cast<uint16_t>(e2xConfig->hdpTxPort);
        hdpSock.destIp[0] = e2xConfig->hdpTxIp.ip3;
        hdpSock.destIp[1] = e2xConfig->hdpTxIp.ip2;
        hdpSock.destIp[2] = e2xConfig->hdpTxIp.ip1;
        hdpSock.destIp[3] = e2xConfig->hdpTxIp.ip0;
        hdpSock.blocking = 0;
        hdpSock.ringDepth = HDP_RING_DEPTH;
        // A failed open is reported and the state still moves on. REGISTER, REGISTERING and UP go
        // back to WAIT when the socket is not open.
        const osaStatus r = osaSockOpen(&hdpSock);
        if (r != OSA_OK)
            reportError(SOURCE, "sendE2XPacket", "Could not open E2X transmit socket (%d)\n", r);
        // Frame numbers start at 0 on each new link, and any partly received reply from the old
        // link is dropped.
        aflSeq = 0;
        hdpLinkState = tcp ? HDP_LINK_CONNECT : HDP_LINK_UP;
        hdpRxPacket.reset();
        return;
    }
    case HDP_LINK_CONNECT: {
        const osaStatus r = osaSockConnect(&hdpSock);
        if (r == OSA_IN_PROGRESS) {
            traceAbove(-1, "OSA_IN_PROGRESS\n");
            // Counted from the attempt that opened the socket: with an attempt at second 100, the
            // link gives up at second 106 or later, once the difference passes 5.
            if (gettimeofday(&now, nullptr) == 0 && now.tv_sec - lastLinkAttempt.tv_sec > E2X_LINK_SETUP_TIMEOUT_S) {
                reportError(SOURCE, "sendE2XPacket", "Connection not made in %d s - trying again\n",
                            E2X_LINK_SETUP_TIMEOUT_S);
                closeLink(HDP_LINK_WAIT);
            }
        } else if (r == OSA_OK) {
            traceAbove(-1, "Inserting Link Request\n");
            hdpLinkState = HDP_LINK_REGISTER;
        } else {
            traceAbove(-1, "unable to connect hdpSock socket (%d: %s)\n", hdpSock.lastError,
                       strerror(hdpSock.lastError));
            closeLink(HDP_LINK_WAIT);
        }
        hdpRxPacket.reset();
        return;
    }
    case HDP_LINK_REGISTER:
        if (!hdpSock.open) {
            hdpLinkState = HDP_LINK_WAIT;
            return;
        }
        traceAbove(-1, "Sending link registration request\n");
        // The request is sent once; the state then waits for a reply or for the timeout.
        dlmxBuildRegistrationRequest(&hdpTxPacket, aflSeq++, DLMX_LINK_NAME);
        hdpTxPacket.send(&hdpSock);
        hdpLinkState = HDP_LINK_REGISTERING;
        return;
    case HDP_LINK_REGISTERING:
        if (!hdpSock.open || !hdpSock.connected) {
            hdpLinkState = HDP_LINK_WAIT;
            return;
        }
        // A peer that never answers does not hold the link for ever.
        if (gettimeofday(&now, nullptr) == 0 && now.tv_sec - lastLinkAttempt.tv_sec > E2X_LINK_SETUP_TIMEOUT_S) {
            reportError(SOURCE, "sendE2XPacket", "Link registration not answered in %d s - trying again\n",
                        E2X_LINK_SETUP_TIMEOUT_S);
            closeLink(HDP_LINK_WAIT);
        }
        return;
    case HDP_LINK_UP:
        if (!hdpSock.open || !hdpSock.connected) {
            hdpLinkState = HDP_LINK_WAIT;
            return;
        }
        traceAbove(3, "Sending HDP packet (%d) ... \n", static_cast<int>(pkt->getLength()));
        sendDataFrame(pkt);
        return;
    // An unknown state restarts setup.
    default:
        hdpLinkState = HDP_LINK_WAIT;
        return;
    }
}

void e2x_transport::sendDataFrame(packet *pkt)
{
    const uint32_t length = pkt->getLength();
    // The 16-bit frame length caps the payload. An oversized packet is dropped here, and sendHdp
    // still returns it to the pool.
    if (length > MAX_FRAME_PAYLOAD) {
        reportError(SOURCE, "sendE2XPacket", "Packet %u of %u payload bytes does not fit an HDP frame - dropped\n",
                    pkt->getSeq(), length);
        return;
    }
    // The payload must lie within the packet's buffer before it is copied.
    if (static_cast<uint64_t>(length) + VRL_HEADER_SIZE > pkt->getBufferSize()) {
        reportError(SOURCE, "sendE2XPacket", "Packet %u claims %u payload bytes, holds fewer - dropped\n",
                    pkt->getSeq(), length);
        return;
    }
    hdpTxPacket.reset();
    hdpTxPacket.prepare(static_cast<uint16_t>(length), 0);
    hdpTxPacket.setAflSequence(aflSeq++);
    hdpTxPacket.setAflAr(HDP_SEND_AR);
    hdpTxPacket.setAflPt(HDP_SEND_PT);
    hdpTxPacket.setTalVersion(HDP_SEND_VERSION);
    hdpTxPacket.setTalMacType(0);
    hdpTxPacket.setTalMacLen(0);
    hdpTxPacket.setTalSrc(HDP_DATA_SRC);
    hdpTxPacket.setTalDst(HDP_DATA_DST);
    hdpTxPacket.setClVersion(HDP_SEND_VERSION);
    hdpTxPacket.setClRsr(0);
    // Only the low 16 bits of the sequence number go out: 70000 becomes 4464.
    hdpTxPacket.setClSequence(static_cast<uint16_t>(pkt->getSeq()));
    // The frame's ID carries the VRL type.
    hdpTxPacket.setClId(pkt->getType());
    if (length != 0)
        memcpy(hdpTxPacket.getPayload(), pkt->getData() + VRL_HEADER_SIZE, length);
    hdpTxPacket.setCrc(0);
    hdpTxPacket.setComplete();
    hdpTxPacket.finalize();
    hdpTxPacket.send(&hdpSock);
}

int e2x_transport::closeSockets()
{
    if (hdpSock.open)
        osaSockClose(&hdpSock);
    // The E2X sockets are closed only if sendE2X opened them.
    if (encapInitialised) {
        ifArray->closeSockets();
        ctrlPlaneMaster->closeCtrlSockets();
    }
    return 0;
}
