// The exciter link's two inputs: opening and closing them as a whole, the
// main loop's select sets, and the segment port's datagrams.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/ferrow_config.h"
#include "core/error_report.h"
#include "core/trace.h"
#include "hdp/exporter_filter.h"
#include "hdp/ferrow_hdp.h"
#include "link/e2x_reassembler.h"
#include "link/vrl_if.h"
#include "panel/fp_if.h"

namespace {

const char kSource[] = "vrl_if";
// Size asked of SO_RCVBUF; the kernel may grant another, which is read back and traced after the
// request.
const int kReceiveBufferBytes = 206848;
const int kDatagramsPerTurn = 20;
// A sender faster than the daemon must not hold the main loop in one turn:
// the HDP link hands over no more packets a turn than the segment port.
const int kHdpPacketsPerTurn = kDatagramsPerTurn;
// flushSocket reads at most this many 1000-byte chunks and stops earlier at the first read error.
const int kFlushReads = 202;

// Builds the address in host order with ip3 as the top octet, e.g. ip3 239, ip2 1, ip1 2, ip0 3
// gives 0xEF010203; callers pass it through htonl.
uint32_t hostOrderAddress(const ip_addr_t &ip)
{
    return (static_cast<uint32_t>(ip.ip3) << 24) | (static_cast<uint32_t>(ip.ip2) << 16) |
           (static_cast<uint32_t>(ip.ip1) << 8) | ip.ip0;
}

// What one datagram did to the read loop.
enum { DATAGRAM_TAKEN = 0, DATAGRAM_NONE_WAITING = 1, DATAGRAM_TEST_DROP = 2 };

} // namespace

// Clears the sequence state, both packet lists, the front-panel modes and the statistics before
// opening either input. linkOpen is set before HDP is opened, so a later reopenHdp retries only
// HDP. The result is that of HDP's openConnections.
int vrl_if::open()
{
    firstClock = 1;
    nextSeqValid = 0;
    nextSeq = 0;
    lastClockSeq = 0;
    dataSeen = 0;
    lastDataTime = 0;
    freeList.deleteAll();
    reorderBuffer.deleteAll();
    if (fpIf)
        fpIf->setModes(0, 0, 0);
    clearStatistics();
    sockOpenUDPSeg();
    linkOpen = 1;
    traceAbove(-1, "Opening HDP connection ...\n");
    return hdp->openConnections();
}

// Returns -1 only when dropping the multicast membership fails, and the socket is closed even
// then. Besides the socket it resets the sequence state, both lists and the reassembler, and
// closes HDP; the statistics are kept.
int vrl_if::sockClose()
{
    int result = 0;
    if (segPortOpen) {
        // A membership the kernel would not drop goes with the socket anyway:
        // the close must still happen, or the port stays taken.
        if (multicastJoined &&
            setsockopt(segSocket, IPPROTO_IP, IP_DROP_MEMBERSHIP, &multicastRequest, sizeof(multicastRequest)) < 0) {
            reportError(kSource, "sockClose", "Could not drop multicast membership (%s).\n", strerror(errno));
            result = -1;
        }
        multicastJoined = 0;
        ::close(segSocket);
        segSocket = -1;
    }
    traceAbove(-1, "sockClose()...\n");
    segPortOpen = 0;
    linkOpen = 0;
    firstClock = 1;
    nextSeqValid = 0;
    nextSeq = 0;
    lastClockSeq = 0;
    freeList.deleteAll();
    reorderBuffer.deleteAll();
    if (reassembler)
        reassembler->reset();
    hdp->closeConnections();
    return result;
}

// Once the link is open, a closed HDP socket is the HDP side's own matter:
// the segment port, the pool, the reorder buffer and the statistics go on.
// The HDP link itself refuses more than one attempt a second.
int vrl_if::reopenHdp()
{
    // Printed on every reopen attempt, whether or not the link was open.
    printf("Not opened\n");
    fflush(stdout);
    if (!linkOpen)
        return open();
    return hdp->openConnections();
}

// If HDP is closed it tries a reopen and returns -1 on failure, but still fills the set. The
// listen socket is added only for TCP. Every descriptor is checked against FD_SETSIZE so FD_SET
// never writes past the set.
int vrl_if::setFds(fd_set *readSet, fd_set *)
{
    int result = 0;
    if (!hdp->isOpen() && reopenHdp() != 0)
        result = -1;
    if (config && config->protocol == PROTOCOL_TCP) {
        const int listenFd = hdp->getListenFd();
        if (listenFd >= 0 && listenFd < FD_SETSIZE)
            FD_SET(listenFd, readSet);
    }
    if (hdp->isConnected()) {
        const int dataFd = hdp->getDataFd();
        if (dataFd >= 0 && dataFd < FD_SETSIZE)
            FD_SET(dataFd, readSet);
    }
    if (segPortOpen && segSocket < FD_SETSIZE)
        FD_SET(segSocket, readSet);
    return result;
}

// Takes HDP packets until none is left, the per-turn limit is reached or handlePacket returns
// nonzero. When the segment port is ready, its result is returned in place of the HDP result and
// of a failed reopen. Otherwise a failed reopen gives -1 unless handlePacket already returned an
// error.
int vrl_if::processFds(fd_set *readSet, fd_set *)
{
    reports.service();
    if (reassembler)
        reassembler->serviceReports();
    const bool reopenFailed = !hdp->isOpen() && reopenHdp() != 0;
    int result = 0;
    for (int taken = 0; taken < kHdpPacketsPerTurn && result == 0; taken++) {
        packet *pkt = hdp->receiveHDPPackets();
        if (!pkt)
            break;
        result = handlePacket(pkt);
    }
    if (segPortOpen && segSocket < FD_SETSIZE && FD_ISSET(segSocket, readSet))
        return readSegPacket();
    return reopenFailed && result == 0 ? -1 : result;
}

int vrl_if::sockOpenUDPSeg()
{
    // Any earlier socket is closed first, so a second open does not leave the port bound twice.
    if (segPortOpen) {
        ::close(segSocket);
        segSocket = -1;
        segPortOpen = 0;
    }
    multicastJoined = 0;

    const int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s < 0) {
        reportError(kSource, "sockOpenUDPSeg", "%s\n", strerror(errno));
        return -1;
    }
    sockaddr_in local;
    memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(config->dataPlanePort));
    traceAbove(-1, "Opening port %d for segmented traffic\n", config->dataPlanePort);
    if (bind(s, reinterpret_cast<sockaddr *>(&local), sizeof(local)) < 0) {
        reportError(kSource, "sockOpenUDPSeg", "%s\n", strerror(errno));
        ::close(s);
        return -1;
    }
    segSocket = s;
    segPortOpen = 1;
    // Non-blocking, so the peek in readOneDatagram fails at once when nothing waits, which ends
    // the read loop.
    fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK);

    int wanted = kReceiveBufferBytes;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof(wanted));
    int granted = 0;
    socklen_t grantedLen = sizeof(granted);
    getsockopt(s, SOL_SOCKET, SO_RCVBUF, &granted, &grantedLen);
    traceAbove(3, "Set receive buffer to %d bytes\n", granted);

    // A first octet whose top four bits are 1110 (224 to 239) is a multicast group, which is
    // joined on the local address.
    const bool classD = (config->exporterIp.ip3 & 0xF0) == 0xE0;
    traceAbove(0, "config->exporterIp.ip3(%d) %s\n", config->exporterIp.ip3, classD ? "yes" : "no");
    if (classD) {
        multicastRequest.imr_multiaddr.s_addr = htonl(hostOrderAddress(config->exporterIp));
        multicastRequest.imr_interface.s_addr = htonl(hostOrderAddress(config->ferrowIp));
        traceAbove(0, "Using IP multicast for (%s)\n", inet_ntoa(multicastRequest.imr_multiaddr));
        if (setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &multicastRequest, sizeof(multicastRequest)) < 0) {
            reportError(kSource, "sockOpenUDPSeg", "Could not add multicast membership (%s).\n", strerror(errno));
            // The socket stays open and bound with segPortOpen set, so sockClose still closes it.
            return -1;
        }
        multicastJoined = 1;
    }
    return 0;
}

int vrl_if::readSegPacket()
{
    if (!segPortOpen)
        return -1;
    // pass starts at 1, so the break at pass 21 comes after twenty datagrams. An empty socket or a
    // test drop ends the turn with 0, and any other nonzero result is returned as it is.
    for (int pass = 1;; pass++) {
        traceAbove(1, "rs %d\n", pass);
        if (pass > kDatagramsPerTurn) {
            traceAbove(0, "rs break\n");
            return 0;
        }
        const int result = readOneDatagram();
        if (result == DATAGRAM_NONE_WAITING || result == DATAGRAM_TEST_DROP)
            return 0;
        if (result != DATAGRAM_TAKEN)
            return result;
    }
}

// One datagram off the segment port, whatever it holds: a datagram that is
// refused is taken off the socket by itself, so it never holds back or costs
// the good ones behind it.
int vrl_if::readOneDatagram()
{
    uint8_t header[E2X_HEADER_SIZE];
    sockaddr_in from;
    socklen_t fromLen = sizeof(from);
    memset(&from, 0, sizeof(from));
    // MSG_PEEK leaves the datagram queued so that its header can size the segment before the real
    // read.
    const ssize_t peeked =
        recvfrom(segSocket, header, sizeof(header), MSG_PEEK, reinterpret_cast<sockaddr *>(&from), &fromLen);
    if (peeked < 0) {
        traceAbove(1, "rs done\n");
        return DATAGRAM_NONE_WAITING;
    }

    const uint32_t exporter = exporterFilterAddress(config);
    // An exporter address of 0 means no source filter. A foreign datagram is taken off with a
    // header-sized recv, since a datagram socket discards the rest. Its -1 then ends
    // readSegPacket's loop.
    if (exporter != 0 && ntohl(from.sin_addr.s_addr) != exporter) {
        recv(segSocket, header, sizeof(header), 0);
        stats.foreignDatagrams++;
        reports.foreignSource.trace(0, "Discarding packet from %s\n", inet_ntoa(from.sin_addr));
        return -1;
    }
    // A datagram shorter than a header is removed and counted; DATAGRAM_TAKEN lets the loop go on
    // to the next one.
    if (peeked < static_cast<ssize_t>(E2X_HEADER_SIZE)) {
        recv(segSocket, header, sizeof(header), 0);
        reports.invalidRead.error("Invalid read (requested: %d bytes, got: %d bytes)\n",
                                  static_cast<int>(E2X_HEADER_SIZE), static_cast<int>(peeked));
        stats.badDatagrams++;
        return DATAGRAM_TAKEN;
    }

    const unsigned length = e2x_segment::peekLength(header);
    // The header's length plus the header is the whole datagram; a read of any other size returns
    // the segment to the reassembler's free list and is counted as bad.
    const unsigned wanted = length + E2X_HEADER_SIZE;
    e2x_segment *seg = reassembler->getFreeSegment(length);
    const ssize_t got = recv(segSocket, seg->getData(), wanted, 0);
    if (got != static_cast<ssize_t>(wanted)) {
        reports.invalidRead.error("Invalid read (requested: %d bytes, got: %d bytes)\n", static_cast<int>(wanted),
                                  static_cast<int>(got));
        reassembler->addToFreeList(seg);
        stats.badDatagrams++;
        return DATAGRAM_TAKEN;
    }

    // With e2xTestMode N above 0, about one datagram in N is read and thrown away, and this ends
    // the turn.
    if (config->e2xTestMode > 0 && rand() % config->e2xTestMode == 0) {
        reassembler->addToFreeList(seg);
        return DATAGRAM_TEST_DROP;
    }
    traceAbove(1, "Received segment of %d bytes.\n", static_cast<int>(wanted));
    // The reassembler returns a packet only once its segments are complete; until then the segment
    // is simply kept.
    if (packet *pkt = reassembler->reassembleSegPacket(seg)) {
        const int result = handlePacket(pkt);
        if (result != 0)
            return result;
    }
    return DATAGRAM_TAKEN;
}

void vrl_if::flushSocket(int fd)
{
    traceAbove(2, "Flushing exciter link input socket ...\n");
    char scrap[1000];
    for (int i = 0; i < kFlushReads; i++)
        if (read(fd, scrap, sizeof(scrap)) == -1)
            break;
}

// False when there is no HDP link at all.
bool vrl_if::isHdpOpen() { return hdp && hdp->isOpen(); }
