/*
 * Sends E2X retransmit requests as UDP datagrams to the control-plane master named by the
 * configuration. The sockets open lazily on the first request: a non-blocking receive socket bound
 * to the slave port, and a send socket allowed to broadcast. Both request methods build their
 * datagram in the one member packet, and the destination is recomputed from the configuration
 * before every send, so setConfig must come before the first request.
 */
#include "link/ctrl_plane_slave.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/ferrow_config.h"
#include "core/byte_order.h"
#include "core/error_report.h"
#include "core/trace.h"

namespace {

const char kSource[] = "ctrl_plane_slave";

// Packs the four octets with ip3 as the most significant byte, giving a host-order value that
// htonl later turns into network order.
uint32_t hostOrderAddress(const ip_addr_t &ip)
{
    return (static_cast<uint32_t>(ip.ip3) << 24) | (static_cast<uint32_t>(ip.ip2) << 16) |
           (static_cast<uint32_t>(ip.ip1) << 8) | ip.ip0;
}

} // namespace

ctrl_plane_slave::ctrl_plane_slave()
    : config(nullptr), socketsOpen(0), receiveSocket(-1), sendSocket(-1), destination(), request()
{
}

ctrl_plane_slave::~ctrl_plane_slave()
{
    if (receiveSocket >= 0)
        close(receiveSocket);
    if (sendSocket >= 0)
        close(sendSocket);
}

sockaddr_in ctrl_plane_slave::currentDestination() const
{
    sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    uint32_t address = 0xFFFFFFFFu;
    uint16_t port = 0;
    if (config) {
        port = static_cast<uint16_t>(config->ctrlPlaneMasterPort);
        address = hostOrderAddress(config->exporterIp);
        if (address == 0)
            address = hostOrderAddress(config->ferrowIp) | ~hostOrderAddress(config->netmask);
    }
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    return to;
}

// The receive socket only holds the port the upstream side may expect us
// on; nothing is ever read from it. Losing it must not cost the requests,
// so a failed bind is reported once and the send socket is opened all the
// same.
int ctrl_plane_slave::openCtrlSockets()
{
    traceAbove(0, "openCtrlSockets()\n");

    // The receive socket needs the configuration for its port; without one only the send socket
    // opens.
    if (receiveSocket < 0 && config) {
        int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (s < 0) {
            reportError(kSource, "openCtrlSockets", "%s\n", strerror(errno));
        } else {
            sockaddr_in local;
            memset(&local, 0, sizeof(local));
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(INADDR_ANY);
            local.sin_port = htons(static_cast<uint16_t>(config->ctrlPlaneSlavePort));
            if (bind(s, reinterpret_cast<sockaddr *>(&local), sizeof(local)) < 0) {
                reportError(kSource, "openCtrlSockets", "%s\n", strerror(errno));
                close(s);
            } else {
                fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK);
                receiveSocket = s;
            }
        }
    }

    if (sendSocket < 0) {
        int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (s < 0) {
            reportError(kSource, "openCtrlSockets", "%s\n", strerror(errno));
            return -1;
        }
        int on = 1;
        // Without SO_BROADCAST, sendto to a broadcast destination such as the subnet broadcast
        // fails, so it is set before the socket is kept.
        setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
        sendSocket = s;
    }

    // Set even when the receive socket could not be bound; sendCtrlPkt then does not call this
    // again, which is why a failed bind is reported once.
    socketsOpen = 1;
    destination = currentDestination();
    return 0;
}

// The destination follows the configuration at every send, so a changed
// exporter address takes effect without restarting the daemon.
int ctrl_plane_slave::sendCtrlPkt(const void *data, unsigned length)
{
    // Sockets open at the first request; if the send socket cannot be made, socketsOpen stays
    // clear and the next request tries again.
    if (!socketsOpen && openCtrlSockets() != 0)
        return -1;
    traceAbove(0, "sendCtrlPkt\n");
    destination = currentDestination();
    if (sendto(sendSocket, data, length, 0, reinterpret_cast<sockaddr *>(&destination), sizeof(destination)) < 0) {
        reportError(kSource, "sendCtrlPkt", "sendCtrlPkt(): %s\n", strerror(errno));
        return -1;
    }
    return 0;
}

int ctrl_plane_slave::retransmitSegment(unsigned count, const uint32_t *seqNums)
{
    // Six entries fit in a request: a request for nine segments carries the first six with count
    // 6.
    if (count > CTRL_PLANE_MAX_ENTRIES)
        count = CTRL_PLANE_MAX_ENTRIES;
    // The value-initialized member keeps reserved2 and reserved3 at zero; entries past count keep
    // whatever an earlier request wrote.
    request.type = CTRL_PKT_RETX_REQUEST;
    request.reserved1 = 0;
    traceAbove(0, "\nretransmitSegment: %d segments\n", static_cast<int>(count));
    for (unsigned i = 0; i < count; i++) {
        traceAbove(0, " %d", static_cast<int>(seqNums[i]));
        // Each sequence number goes big-endian into its four-byte slot: 65535 becomes 00 00 FF FF.
        storeBe32(request.entries[i], seqNums[i]);
    }
    traceAbove(0, "\n");
    request.count = static_cast<uint8_t>(count);
    // Both request methods return 1 whatever the send returned.
    sendCtrlPkt(&request, sizeof(request));
    return 1;
}

// Asks again for the one segment seqNum, as a one-entry request built in the same member packet.
int ctrl_plane_slave::retxDataPackets(LinkedList *, uint32_t seqNum)
{
    request.type = CTRL_PKT_RETX_REQUEST;
    request.reserved1 = 0;
    traceAbove(0, "\nretxDataPackets %d\n", static_cast<int>(seqNum));
    storeBe32(request.entries[0], seqNum);
    request.count = 1;
    sendCtrlPkt(&request, sizeof(request));
    return 1;
}
