/*
 * Receives retransmit requests on a non-blocking UDP socket bound to ctrlPlaneMasterPort on all
 * IPv4 interfaces, and passes each requested sequence number to the scheduler. The owner's loop
 * calls openCtrlSockets once, then addToFdSet before select and checkFdSet after it, so each ready
 * turn reads one datagram. Until setFriends supplies a scheduler, or while enableDataPktRetx is
 * off, packets are still read and traced but then dropped. isOpen and rxSock together describe the
 * socket; closeCtrlSockets resets both, and the destructor calls it.
 */
#include "e2xencap/ctrl_plane_master.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/byte_order.h"
#include "core/error_report.h"
#include "core/trace.h"
#include "e2xencap/e2x_config.h"
#include "e2xencap/e2x_scheduler.h"

namespace {
const char SOURCE[] = "e2xencap/ctrl_plane_master";
}

ctrl_plane_master::ctrl_plane_master(e2x_config *config, LinkedList *spareList)
    : scheduler(nullptr), isOpen(0), rxSock(-1), e2xConfig(config), requestBuffer(), packetList(spareList),
      destinations(nullptr), readReport(nullptr, nullptr)
{
}

ctrl_plane_master::~ctrl_plane_master() { closeCtrlSockets(); }

void ctrl_plane_master::setFriends(ferrow_if_array *dest, e2x_scheduler *shaper)
{
    destinations = dest;
    scheduler = shaper;
}

int ctrl_plane_master::openCtrlSockets()
{
    traceAbove(-1, "1 Opening control sockets\n");
    // A second call while open keeps the existing socket and reports success.
    if (isOpen)
        return 0;
    rxSock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (rxSock < 0) {
        reportError(SOURCE, "openCtrlSockets", "%s\n", strerror(errno));
        return -1;
    }
    traceAbove(0, "Port %d %d %d\n", e2xConfig->ctrlPlaneMasterPort, e2xConfig->ctrlPlaneSlavePort,
               e2xConfig->dataPlanePort);
    sockaddr_in local;
    memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(e2xConfig->ctrlPlaneMasterPort));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // On a bind failure the socket is closed and rxSock reset, so a later call starts again from
    // scratch.
    if (bind(rxSock, reinterpret_cast<sockaddr *>(&local), sizeof(local)) < 0) {
        reportError(SOURCE, "openCtrlSockets", "%s\n", strerror(errno));
        close(rxSock);
        rxSock = -1;
        return -1;
    }
    const int flags = fcntl(rxSock, F_GETFL, 0);
    // Together with MSG_DONTWAIT on recvfrom, a readiness report with nothing to read returns at
    // once instead of stalling the loop.
    fcntl(rxSock, F_SETFL, flags | O_NONBLOCK);
    isOpen = 1;
    return 0;
}

int ctrl_plane_master::closeCtrlSockets()
{
    if (isOpen)
        close(rxSock);
    // Reset even when nothing was open, so rxSock is -1 whenever isOpen is 0.
    rxSock = -1;
    isOpen = 0;
    return 0;
}

void ctrl_plane_master::addToFdSet(fd_set *readSet)
{
    // FD_SET on a descriptor at or beyond FD_SETSIZE would write past the set, hence the range
    // check.
    if (isOpen && readSet && rxSock >= 0 && rxSock < FD_SETSIZE)
        FD_SET(rxSock, readSet);
}

void ctrl_plane_master::checkFdSet(fd_set *readSet)
{
    if (isOpen && readSet && rxSock >= 0 && rxSock < FD_SETSIZE && FD_ISSET(rxSock, readSet))
        handleControlPacket();
}

void ctrl_plane_master::handleControlPacket()
{
    if (!isOpen)
        return;
    sockaddr_in from;
    socklen_t fromLength = sizeof(from);
    memset(&from, 0, sizeof(from));
    // When nothing is waiting, n is -1 and the size check below drops the call.
    const ssize_t n = recvfrom(rxSock, requestBuffer, sizeof(requestBuffer), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr *>(&from), &fromLength);
    readReport.trace(-1, "handleControlPacket()2 %d\n", static_cast<int>(n));
    // Only datagrams of exactly the packet size are used. The layout is: byte 0 is the type, byte
    // 3 the count, and big-endian 32-bit sequence numbers from offset 4, four bytes apart (entry 2
    // is bytes 12 to 15).
    if (n != static_cast<ssize_t>(CTRL_PLANE_PACKET_SIZE))
        return;
    // The packet has room for six entries: a larger count names bytes that
    // are not entries.
    unsigned count = requestBuffer[3];
    if (count > CTRL_PLANE_MAX_ENTRIES)
        count = CTRL_PLANE_MAX_ENTRIES;
    if (globalTraceLevel > 0) {
        traceAbove(0, "Got packet:\n");
        traceAbove(0, "packet type:      %d\n", requestBuffer[0]);
        traceAbove(0, "num retx:         %d\n", requestBuffer[3]);
        // The trace prints all six slots whatever the count, including slots that hold no entry.
        for (unsigned i = 0; i < CTRL_PLANE_MAX_ENTRIES; i++)
            traceAbove(0, "seq %u:            %d\n", i, static_cast<int>(loadBe32(requestBuffer + 4 + 4 * i)));
    }
    if (!e2xConfig->enableDataPktRetx || !scheduler)
        return;
    // Each receiver asks from its own address and port: its requests take
    // their turn beside the others'.
    const uint64_t requester = static_cast<uint64_t>(ntohl(from.sin_addr.s_addr)) << 16 | ntohs(from.sin_port);
    for (unsigned i = 0; i < count; i++)
        scheduler->retransmitSegment(loadBe32(requestBuffer + 4 + 4 * i), requester);
}
