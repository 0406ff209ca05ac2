// Opening, connecting and closing the sockets of the abstraction.
#include "hdp/osa_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if_arp.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/byte_order.h"
#include "hdp/osa_socket_context.h"

// One context pointer per slot, indexed by sockObject::contextIndex; a null entry is a free slot,
// and osaSockOpen starts its search at 1 so slot 0 stays unused.
osaSockContext *osaSockTable[OSA_MAX_SLOTS];

namespace {

// The TCP server's listen queue holds one pending connection beyond those already accepted.
const int kListenBacklog = 1;

void makeNonBlocking(int fd)
{
    // A failed F_GETFL leaves the descriptor as it was rather than setting flags from an error
    // value.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The descriptors are blocking only when the owner asks for it.
void applyBlocking(sockObject *obj, int fd)
{
    // Used by the transmit and client paths; the receive and server paths test the same flag
    // inline.
    if (!obj->blocking)
        makeNonBlocking(fd);
    else
        osaTrace(0, "Opening socket in blocking mode\n");
}

void setDestination(osaSockContext *ctx, const sockObject *obj)
{
    // destIp holds the address first octet first, so loadBe32 yields it in host order and htonl
    // turns it back to network order for sin_addr.
    memset(&ctx->dest, 0, sizeof(ctx->dest));
    ctx->dest.sin_family = AF_INET;
    ctx->dest.sin_port = htons(obj->destPort);
    ctx->dest.sin_addr.s_addr = htonl(loadBe32(obj->destIp));
}

// An all-zero MAC in destMac means no static ARP entry is wanted.
bool macIsZero(const uint8_t mac[6])
{
    for (int i = 0; i < 6; i++)
        if (mac[i])
            return false;
    return true;
}

void fillArpRequest(arpreq *req, const osaSockContext *ctx)
{
    // The request is zeroed first, so strncpy with one byte less than the field always leaves the
    // device name terminated; the protocol address is the destination already set in ctx->dest.
    memset(req, 0, sizeof(*req));
    memcpy(&req->arp_pa, &ctx->dest, sizeof(ctx->dest));
    strncpy(req->arp_dev, "eth0", sizeof(req->arp_dev) - 1);
}

osaStatus openUdpReceive(sockObject *obj, osaSockContext *ctx)
{
    osaTrace(1, "Opening UDP receive socket on port %d\n", obj->localPort);
    // Each open helper stores its descriptor in the context at once, so on any later failure
    // osaSockClose, called by osaSockOpen, still finds and closes it.
    int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) {
        obj->lastError = errno;
        osaError(__func__, __LINE__, "Unable to open socket (%d)\n", fd);
        return OSA_SOCKET_ERROR;
    }
    ctx->dataFd = fd;
    // A UDP receive socket counts as connected as soon as it exists: there is no peer to wait for.
    obj->open = 1;
    obj->connected = 1;
    sockaddr_in local;
    memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_port = htons(obj->localPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) < 0) {
        obj->lastError = errno;
        osaError(__func__, __LINE__, "%s\n", strerror(errno));
        return OSA_SOCKET_ERROR;
    }
    if (!obj->blocking)
        makeNonBlocking(fd);
    return OSA_OK;
}

osaStatus openUdpTransmit(sockObject *obj, osaSockContext *ctx)
{
    osaTrace(1, "Opening UDP transmit socket on port %d\n", obj->destPort);
    int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) {
        obj->lastError = errno;
        osaError(__func__, __LINE__, "Unable to open socket (%d)\n", fd);
        return OSA_SOCKET_ERROR;
    }
    ctx->dataFd = fd;
    obj->open = 1;
    obj->connected = 1;
    // A host name is refused after the descriptor is stored and open is set, so the close that
    // follows releases it.
    if (obj->hostName[0]) {
        osaError(__func__, __LINE__, "UDP transmit socket by hostname not supported yet\n");
        return OSA_SOCKET_ERROR;
    }
    setDestination(ctx, obj);
    applyBlocking(obj, fd);
    if (obj->broadcast) {
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    }
    // arpSet is raised before the ioctl and lowered again if it fails, so osaSockClose only
    // removes an entry this socket actually added.
    if (!macIsZero(obj->destMac)) {
        ctx->arpSet = 1;
        arpreq req;
        fillArpRequest(&req, ctx);
        req.arp_ha.sa_family = 0;
        memcpy(req.arp_ha.sa_data, obj->destMac, 6);
        // ATF_PERM makes the entry permanent until osaSockClose deletes it with SIOCDARP.
        req.arp_flags = ATF_PERM;
        if (ioctl(fd, SIOCSARP, &req) < 0) {
            obj->lastError = errno;
            osaError(__func__, __LINE__, "Unable to assign MAC address: %s", strerror(errno));
            ctx->arpSet = 0;
            return OSA_SOCKET_ERROR;
        }
    }
    return OSA_OK;
}

osaStatus openTcpClient(sockObject *obj, osaSockContext *ctx)
{
    osaTrace(1, "Opening TCP client socket on port %d\n", obj->destPort);
    int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
        obj->lastError = errno;
        osaError(__func__, __LINE__, "Unable to open socket (%d)\n", fd);
        return OSA_SOCKET_ERROR;
    }
    ctx->dataFd = fd;
    obj->open = 1;
    obj->connected = 0;
    if (obj->hostName[0]) {
        osaError(__func__, __LINE__, "UDP transmit socket by hostname not supported yet\n");
        return OSA_SOCKET_ERROR;
    }
    setDestination(ctx, obj);
    applyBlocking(obj, fd);
    // The send buffer is read before and after the change because the size read back can differ
    // from the one asked for; both are traced.
    int size = 0;
    socklen_t len = sizeof(size);
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &len);
    osaTrace(0, "Send buffer is %d bytes\n", size);
    size = OSA_SEND_BUFFER_BYTES;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    len = sizeof(size);
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &len);
    osaTrace(0, "Set send buffer to %d bytes\n", size);
    // Zero tells osaSockConnect that connect has not been issued yet.
    ctx->connectStarted = 0;
    return OSA_OK;
}

osaStatus openTcpServer(sockObject *obj, osaSockContext *ctx)
{
    osaTrace(1, "Opening TCP server socket on port %d\n", obj->localPort);
    // No connection is held until acceptConnection takes one; dataFd stays -1 until then.
    ctx->dataFd = -1;
    int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
        obj->lastError = errno;
        osaError(__func__, __LINE__, "Unable to open socket (%s)\n", strerror(errno));
        return OSA_SOCKET_ERROR;
    }
    ctx->listenFd = fd;
    obj->open = 1;
    obj->connected = 0;
    int on = 1;
    // SO_REUSEADDR lets the port be bound again while connections from a previous run are still
    // closing.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in local;
    memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_port = htons(obj->localPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) < 0) {
        obj->lastError = errno;
        osaError(__func__, __LINE__, "Unable to bind TCP connection to port %d (%s)\n", obj->localPort,
                 strerror(errno));
        return OSA_SOCKET_ERROR;
    }
    if (!obj->blocking)
        makeNonBlocking(fd);
    if (listen(fd, kListenBacklog) < 0) {
        obj->lastError = errno;
        osaError(__func__, __LINE__, "TCP listen error: %s\n", strerror(errno));
        return OSA_SOCKET_ERROR;
    }
    // The ring starts empty for the first accepted connection.
    ctx->readIndex = ctx->writeIndex = ctx->count = 0;
    return OSA_OK;
}

} // namespace

osaSockContext *osaContextOf(sockObject *obj, const char *function, int line)
{
    // contextIndex is OSA_NO_SLOT (64) on a closed object, which fails the range check here.
    if (!obj || obj->contextIndex >= OSA_MAX_SLOTS) {
        osaError(function, line, "invalid socket index\n");
        return nullptr;
    }
    osaSockContext *ctx = osaSockTable[obj->contextIndex];
    if (!ctx)
        osaError(function, line, "socket context is NULL\n");
    return ctx;
}

osaStatus osaSockOpen(sockObject *obj)
{
    if (!obj) {
        osaError(__func__, __LINE__, "no socket object provided\n");
        return OSA_INVALID;
    }
    if (obj->open) {
        osaError(__func__, __LINE__, "socket %d is already opened\n", static_cast<int>(obj->contextIndex));
        return OSA_INVALID;
    }
    if (obj->type == 0) {
        osaError(__func__, __LINE__, "socket object not configured\n");
        return OSA_INVALID;
    }

    // Marked as having no slot first, so an early return below leaves no stale index for
    // osaSockClose to free.
    obj->contextIndex = OSA_NO_SLOT;
    uint32_t slot = 1;
    while (slot < OSA_MAX_SLOTS && osaSockTable[slot])
        slot++;
    if (slot == OSA_MAX_SLOTS) {
        osaError(__func__, __LINE__, "No available socket context found\n");
        return OSA_NO_CONTEXT;
    }

    // Value-initialized: the fields without their own initializer, such as arpSet, connectStarted
    // and the ring indices, start at zero.
    osaSockContext *ctx = new (std::nothrow) osaSockContext();
    if (!ctx) {
        osaError(__func__, __LINE__, "out of memory\n");
        return OSA_NO_MEMORY;
    }
    ctx->owner = obj;
    ctx->dataFd = -1;
    ctx->listenFd = -1;
    ctx->candidateFd = -1;
    // A ringDepth of 0 is replaced in the caller's object, so later reads and writes see the real
    // depth.
    if (obj->ringDepth == 0)
        obj->ringDepth = OSA_DEFAULT_RING_DEPTH;
    osaTrace(2, "Packet Buffer Depth is %d/%d bytes\n", static_cast<int>(obj->ringDepth),
             static_cast<int>(OSA_DEFAULT_RING_DEPTH));
    // One byte more than ringDepth: refillDatagram receives up to ringDepth + 1 bytes, so a
    // datagram that does not fit arrives with that extra byte and is recognised as an overflow.
    ctx->ring = new (std::nothrow) uint8_t[obj->ringDepth + 1];
    if (!ctx->ring) {
        delete ctx;
        osaError(__func__, __LINE__, "out of memory\n");
        return OSA_NO_MEMORY;
    }
    // The slot is published before the type-specific open, so the close on failure below finds the
    // context and frees both it and the ring.
    osaSockTable[slot] = ctx;
    obj->contextIndex = slot;

    osaStatus status;
    switch (obj->type) {
    case OSA_UDP_RX:
        status = openUdpReceive(obj, ctx);
        break;
    case OSA_UDP_TX:
        status = openUdpTransmit(obj, ctx);
        break;
    case OSA_TCP_CLIENT:
        status = openTcpClient(obj, ctx);
        break;
    case OSA_TCP_SERVER:
        status = openTcpServer(obj, ctx);
        break;
    default:
        osaError(__func__, __LINE__, "socket type %d not yet supported\n", static_cast<int>(obj->type));
        status = OSA_INVALID;
        break;
    }
    // Every failure path ends here in osaSockClose, which frees the slot; on failure the object is
    // left unopened with contextIndex OSA_NO_SLOT.
    if (status != OSA_OK)
        osaSockClose(obj);
    return status;
}

void osaSockCloseData(sockObject *obj)
{
    if (!obj || obj->type != OSA_TCP_SERVER || obj->contextIndex >= OSA_MAX_SLOTS)
        return;
    osaSockContext *ctx = osaSockTable[obj->contextIndex];
    if (!ctx)
        return;
    // The listening descriptor is untouched, so the server keeps accepting; any waiting candidate
    // stays as well.
    if (ctx->dataFd >= 0)
        close(ctx->dataFd);
    obj->connected = 0;
    ctx->dataFd = -1;
    osaTrace(1, "Closing single TCP data socket on port %d\n", obj->localPort);
}

osaStatus osaSockClose(sockObject *obj)
{
    if (!obj)
        return OSA_OK;
    osaTrace(5, "%s\n", "osaStatus osaSockClose(sockObject*)");
    // Looked up directly rather than through osaContextOf, so closing an unopened object prints no
    // error line.
    osaSockContext *ctx = obj->contextIndex < OSA_MAX_SLOTS ? osaSockTable[obj->contextIndex] : nullptr;
    if (obj->open && ctx) {
        if (ctx->arpSet) {
            arpreq req;
            fillArpRequest(&req, ctx);
            // The ARP entry is deleted only if the kernel still reports it, through the same
            // descriptor it was added on.
            if (ioctl(ctx->dataFd, SIOCGARP, &req) == 0)
                ioctl(ctx->dataFd, SIOCDARP, &req);
            ctx->arpSet = 0;
        }
        switch (obj->type) {
        case OSA_UDP_RX:
            osaTrace(1, "Closing receive UDP socket on port %d\n", obj->localPort);
            break;
        case OSA_UDP_TX:
            osaTrace(1, "Closing transmit UDP socket on port %d\n", obj->destPort);
            break;
        case OSA_TCP_SERVER:
            osaTrace(1, "Closing single TCP server socket on port %d\n", obj->localPort);
            // The server's held connection and candidate are both closed here before the listener;
            // dataFd is then already -1, so the close below does nothing.
            osaSockCloseData(obj);
            osaSockDropCandidate(obj, nullptr);
            if (ctx->listenFd >= 0)
                close(ctx->listenFd);
            ctx->listenFd = -1;
            break;
        default:
            osaTrace(1, "Closing socket on port %d\n", obj->localPort);
            break;
        }
        if (ctx->dataFd >= 0)
            close(ctx->dataFd);
        ctx->dataFd = -1;
        obj->open = 0;
        obj->connected = 0;
        ctx->connectStarted = 0;
    }
    // The context is freed even when open was never set, as after a failed socket() call during
    // osaSockOpen.
    if (ctx) {
        // What the reports counted of this socket is said before they go.
        ctx->connectionsMade.restart();
        ctx->connectionsEnded.restart();
        delete[] ctx->ring;
        delete ctx;
        osaSockTable[obj->contextIndex] = nullptr;
        obj->contextIndex = OSA_NO_SLOT;
    }
    return OSA_OK;
}

osaStatus osaSockConnect(sockObject *obj)
{
    osaSockContext *ctx = osaContextOf(obj, __func__, __LINE__);
    if (!ctx)
        return OSA_INVALID;
    // Only a TCP client has anything to connect; every other type reports success at once.
    if (obj->type != OSA_TCP_CLIENT)
        return OSA_OK;
    if (!obj->open) {
        osaTrace(0, "socket not open\n");
        return OSA_ERROR;
    }
    // The first call issues connect; each later call only polls for its outcome, until a failure
    // closes the socket.
    if (!ctx->connectStarted) {
        ctx->connectStarted = 1;
        if (connect(ctx->dataFd, reinterpret_cast<sockaddr *>(&ctx->dest), sizeof(ctx->dest)) == 0) {
            osaTrace(0, "TCP client is now connected\n");
            obj->connected = 1;
            return OSA_OK;
        }
        obj->connected = 0;
        obj->lastError = errno;
        // EINPROGRESS is the normal result on a non-blocking descriptor; the caller keeps calling
        // until OSA_OK or OSA_SOCKET_ERROR.
        if (errno == EINPROGRESS) {
            osaTrace(0, "Socket connection in progress\n");
            return OSA_IN_PROGRESS;
        }
        osaTrace(0, "Unable to connect TCP client\n");
        // A failed connect closes and frees the whole socket, so the caller must open it again
        // before retrying.
        osaSockClose(obj);
        return OSA_SOCKET_ERROR;
    }

    // The connect was issued; writable means it ended, well or not: the
    // pending error tells which.
    fd_set writeSet;
    FD_ZERO(&writeSet);
    FD_SET(ctx->dataFd, &writeSet);
    timeval zero = {0, 0};
    // A zero timeout makes this a poll: a connect still under way returns OSA_IN_PROGRESS without
    // waiting.
    if (select(FD_SETSIZE, nullptr, &writeSet, nullptr, &zero) > 0 && FD_ISSET(ctx->dataFd, &writeSet)) {
        int pending = 0;
        socklen_t len = sizeof(pending);
        getsockopt(ctx->dataFd, SOL_SOCKET, SO_ERROR, &pending, &len);
        if (pending != 0) {
            obj->lastError = pending;
            osaTrace(0, "Unable to connect TCP client\n");
            osaSockClose(obj);
            return OSA_SOCKET_ERROR;
        }
        osaTrace(0, "TCP client is now connected (select)\n");
        obj->connected = 1;
        return OSA_OK;
    }
    osaTrace(0, "Socket connection in progress (select)\n");
    return OSA_IN_PROGRESS;
}

int osaGetFileDescriptor(sockObject *obj)
{
    // OSA_INVALID (-5) for a bad slot; an open slot can still return -1 when no data descriptor
    // exists, as for a TCP server without a connection.
    if (!obj || obj->contextIndex >= OSA_MAX_SLOTS || !osaSockTable[obj->contextIndex])
        return OSA_INVALID;
    return osaSockTable[obj->contextIndex]->dataFd;
}

int osaGetListenFileDescriptor(sockObject *obj)
{
    if (!obj || obj->contextIndex >= OSA_MAX_SLOTS || !osaSockTable[obj->contextIndex])
        return OSA_INVALID;
    return osaSockTable[obj->contextIndex]->listenFd;
}
