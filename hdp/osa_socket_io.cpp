// Reading through the receive ring, sending, and the TCP server's one
// connection.
#include "hdp/osa_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "hdp/osa_socket_context.h"

namespace {

// A foreign sender cannot keep one refill busy for ever.
const int kForeignDatagramsPerRefill = 64;

// Polls with a zero timeout; used only on blocking descriptors so that accept and read are called
// only when they will not wait.
bool readableNow(int fd)
{
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(fd, &readSet);
    timeval zero = {0, 0};
    return select(FD_SETSIZE, &readSet, nullptr, nullptr, &zero) > 0 && FD_ISSET(fd, &readSet);
}

// EINTR is treated like a would-block: nothing happened this time and the caller tries again
// later.
bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// The peer ended the connection, reset it, or the stream broke under a send:
// the connection is over, and with it whatever was registered on it.
void dropConnection(sockObject *obj, osaSockContext *ctx)
{
    // The server closes its data descriptor and keeps listening; a client only shuts its stream
    // down, keeping the descriptor until osaSockClose, with connected cleared so writes fail with
    // OSA_ERROR.
    if (obj->type == OSA_TCP_SERVER) {
        osaSockCloseData(obj);
        return;
    }
    if (ctx->dataFd >= 0)
        shutdown(ctx->dataFd, SHUT_RDWR);
    obj->connected = 0;
}

// The source filter: a refusal is counted with its source, for the owner
// to report.
bool refusedSource(sockObject *obj, const sockaddr_in &source)
{
    // An all-zero sourceIp turns the filter off; otherwise the source is compared in host order
    // with the configured address.
    const uint32_t only = loadBe32(obj->sourceIp);
    if (only == 0 || ntohl(source.sin_addr.s_addr) == only)
        return false;
    obj->refusedCount++;
    storeBe32(obj->refusedFrom, ntohl(source.sin_addr.s_addr));
    return true;
}

// Unlike the helper of the same name in the open code, this one checks the owner's blocking flag
// itself.
void makeNonBlocking(const sockObject *obj, int fd)
{
    if (obj->blocking)
        return;
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The lines that tell of a new connection, for the report of its coming.
struct newConnectionLines {
    newConnectionLines(int fd, const sockaddr_in &peer)
    {
        // Formatted once, since inet_ntoa returns a shared static buffer; the same text serves
        // either report line in acceptConnection.
        snprintf(text, sizeof(text),
                 "\nNew TCP connection on file descriptor (%d) from:\n  Host Address: %s Port: %d\n", fd,
                 inet_ntoa(peer.sin_addr), ntohs(peer.sin_port));
    }
    char text[128];
};

// The held connection is closed with whatever it left in the ring, so no
// byte of it reaches the new peer's stream.
void closeHeld(osaSockContext *ctx)
{
    // The ring itself is not cleared here; holdConnection resets its indices, which discards
    // whatever the old connection left.
    if (ctx->dataFd < 0)
        return;
    close(ctx->dataFd);
    ctx->dataFd = -1;
}

void holdConnection(sockObject *obj, osaSockContext *ctx, int fd)
{
    ctx->dataFd = fd;
    ctx->readIndex = ctx->writeIndex = ctx->count = 0;
    obj->connected = 1;
    // acceptCount is how osaSockRead notices that a new connection began in the middle of its
    // loop.
    obj->acceptCount++;
}

int refillDatagram(sockObject *obj, osaSockContext *ctx)
{
    // Bytes of the current datagram are still unread: nothing new is received until it is
    // consumed.
    if (ctx->count != 0)
        return static_cast<int>(ctx->count);
    for (int attempt = 0; attempt < kForeignDatagramsPerRefill; attempt++) {
        sockaddr_in source;
        socklen_t sourceLen = sizeof(source);
        memset(&source, 0, sizeof(source));
        // Each datagram is received at the start of the ring; asking for ringDepth + 1 bytes means
        // a datagram longer than ringDepth arrives truncated with n == ringDepth + 1, caught
        // below.
        ssize_t n = recvfrom(ctx->dataFd, ctx->ring, obj->ringDepth + 1, 0, reinterpret_cast<sockaddr *>(&source),
                             &sourceLen);
        // Indices are reset before any check, so an error, a refused source or an overflow each
        // leave the ring empty.
        ctx->readIndex = ctx->writeIndex = ctx->count = 0;
        if (n < 0)
            return wouldBlock(errno) ? 0 : OSA_SOCKET_ERROR;
        if (refusedSource(obj, source)) {
            osaTrace(1, "Discarding packet from %s\n", inet_ntoa(source.sin_addr));
            continue;
        }
        if (static_cast<uint32_t>(n) > obj->ringDepth)
            return OSA_OVERFLOW;
        ctx->writeIndex = ctx->count = static_cast<uint32_t>(n);
        return static_cast<int>(n);
    }
    // Every attempt was a refused datagram; the next peek tries again.
    return 0;
}

// The TCP client's send buffer, so the largest ping reply is taken by one
// send and never cut in two.
void tuneConnection(int fd)
{
    // Applied to each accepted server connection, so it gets the same send buffer size as a
    // client.
    int size = OSA_SEND_BUFFER_BYTES;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
}

// One connection at a time, and the newest wins: an exporter that restarted
// takes its link back without waiting for its old connection to time out.
// While the owner keeps the held one, the newest waits as the candidate.
void acceptConnection(sockObject *obj, osaSockContext *ctx)
{
    // In blocking mode accept is called only when the listener has a connection waiting.
    if (obj->blocking) {
        bool ready = readableNow(ctx->listenFd);
        osaTrace(1, "accept: performSocketRead==%s\n", ready ? "true" : "false");
        if (!ready)
            return;
    }
    sockaddr_in peer;
    socklen_t peerLen = sizeof(peer);
    int fd = accept(ctx->listenFd, reinterpret_cast<sockaddr *>(&peer), &peerLen);
    if (fd < 0) {
        if (wouldBlock(errno))
            return;
        if (errno == ECONNABORTED) {
            ctx->connectionsEnded.say("TCP connection aborted\n");
            return;
        }
        osaError(__func__, __LINE__, "Accept error: %s\n", strerror(errno));
        return;
    }
    // A connection from a refused source is closed before any byte is read from it.
    if (refusedSource(obj, peer)) {
        close(fd);
        return;
    }
    makeNonBlocking(obj, fd);
    tuneConnection(fd);
    const newConnectionLines lines(fd, peer);
    // With keepHeld set and a connection held, the new one becomes the candidate; an older
    // candidate is closed, and the head count restarts at 0 for the new one.
    if (obj->keepHeld && ctx->dataFd >= 0) {
        if (ctx->candidateFd >= 0)
            close(ctx->candidateFd);
        ctx->connectionsMade.say("%sConnection on %d waits while %d is held\n", lines.text, fd, ctx->dataFd);
        ctx->candidateFd = fd;
        ctx->candidatePeer = peer;
        ctx->candidateCount = 0;
        return;
    }
    if (ctx->dataFd >= 0)
        ctx->connectionsMade.say("\nClosing active TCP connection on %d\n%s", ctx->dataFd, lines.text);
    else
        ctx->connectionsMade.say("%s", lines.text);
    // Otherwise the newest connection replaces the held one.
    closeHeld(ctx);
    holdConnection(obj, ctx, fd);
}

void readStream(sockObject *obj, osaSockContext *ctx)
{
    if (!obj->connected || ctx->dataFd < 0)
        return;
    if (obj->blocking) {
        bool ready = readableNow(ctx->dataFd);
        osaTrace(1, "data: performSocketRead==%s\n", ready ? "true" : "false");
        if (!ready)
            return;
    }
    // Space up to the read index or the end of the ring, whichever comes first, then capped so
    // count never exceeds ringDepth - 1: with the default depth of 65536 and 65535 bytes held,
    // space becomes 0 and nothing is read.
    uint32_t space = ctx->writeIndex < ctx->readIndex ? ctx->readIndex - ctx->writeIndex
                                                      : obj->ringDepth - ctx->writeIndex;
    if (ctx->count + space > obj->ringDepth - 1)
        space = obj->ringDepth - 1 - ctx->count;
    if (space == 0)
        return;
    ssize_t n = read(ctx->dataFd, ctx->ring + ctx->writeIndex, space);
    if (n > 0) {
        if (osaTraceLevel > 8) {
            osaTrace(9, "Read %d byes from TCP/IP socket (%d/%d)\n", static_cast<int>(n),
                     static_cast<int>(ctx->writeIndex), static_cast<int>(ctx->readIndex));
            osaHexDump(ctx->ring + ctx->writeIndex, static_cast<uint32_t>(n));
        }
        // writeIndex wraps at ringDepth, so the byte past ringDepth in the buffer is never written
        // here.
        ctx->writeIndex = (ctx->writeIndex + static_cast<uint32_t>(n)) % obj->ringDepth;
        ctx->count += static_cast<uint32_t>(n);
        return;
    }
    // A read of 0 is the peer's orderly close.
    if (n == 0) {
        ctx->connectionsEnded.say("TCP connection on %d closed by the peer\n", ctx->dataFd);
        dropConnection(obj, ctx);
        return;
    }
    // Nothing to read on a non-blocking descriptor is not an error.
    if (wouldBlock(errno))
        return;
    obj->lastError = errno;
    ctx->connectionsEnded.say("TCP read error (%d) %s\n", static_cast<int>(n), strerror(errno));
    dropConnection(obj, ctx);
}

} // namespace

int osaSockPeek(sockObject *obj)
{
    osaSockContext *ctx = osaContextOf(obj, __func__, __LINE__);
    if (!ctx)
        return OSA_INVALID;
    // UDP receive skips the report service, accepting and the stream read: one datagram at a time
    // is all it holds.
    if (obj->type == OSA_UDP_RX)
        return refillDatagram(obj, ctx);
    ctx->connectionsMade.service();
    ctx->connectionsEnded.service();

    // A waiting candidate is taken once no connection is held or keepHeld has been cleared, before
    // any newer connection is accepted.
    if (obj->type == OSA_TCP_SERVER && ctx->candidateFd >= 0 && (ctx->dataFd < 0 || !obj->keepHeld))
        osaSockTakeCandidate(obj);
    // Accepting happens on every peek, so a new connection can replace the held one between two
    // reads.
    if (obj->type == OSA_TCP_SERVER && ctx->listenFd >= 0)
        acceptConnection(obj, ctx);
    readStream(obj, ctx);

    // Only the contiguous bytes are counted: with ringDepth 100, readIndex 90 and writeIndex 10,
    // this returns 10 and the 10 bytes from the ring's start come on the next pass.
    if (ctx->count == 0)
        return 0;
    if (ctx->writeIndex > ctx->readIndex)
        return static_cast<int>(ctx->writeIndex - ctx->readIndex);
    return static_cast<int>(obj->ringDepth - ctx->readIndex);
}

int osaSockRead(sockObject *obj, uint8_t *buffer, uint32_t n)
{
    osaSockContext *ctx = osaContextOf(obj, __func__, __LINE__);
    if (!ctx)
        return OSA_INVALID;
    // The bytes of one read never span two connections.
    const uint32_t connection = obj->acceptCount;
    uint32_t copied = 0;
    while (copied < n) {
        int available = osaSockPeek(obj);
        // An error after some bytes were copied is held back; the caller gets the count, and the
        // error shows on the next call.
        if (available < 0)
            return copied ? static_cast<int>(copied) : available;
        if (obj->acceptCount != connection || available == 0)
            break;
        uint32_t take = static_cast<uint32_t>(available);
        if (take > n - copied)
            take = n - copied;
        memcpy(buffer + copied, ctx->ring + ctx->readIndex, take);
        ctx->readIndex = (ctx->readIndex + take) % obj->ringDepth;
        ctx->count -= take;
        copied += take;
        // Once a datagram is drained, the indices go back to the ring's start, where
        // refillDatagram writes the next one.
        if (obj->type == OSA_UDP_RX && ctx->count == 0)
            ctx->readIndex = ctx->writeIndex = 0;
    }
    osaTrace(6, "Read %d bytes from socket (%d left)\n", static_cast<int>(copied), static_cast<int>(ctx->count));
    return static_cast<int>(copied);
}

int osaSockWrite(sockObject *obj, const uint8_t *buffer, uint32_t len)
{
    if (!obj || !obj->open || !obj->connected)
        return OSA_ERROR;
    osaSockContext *ctx = osaContextOf(obj, __func__, __LINE__);
    if (!ctx)
        return OSA_INVALID;
    const bool stream = obj->type == OSA_TCP_CLIENT || obj->type == OSA_TCP_SERVER;
    if (obj->type == OSA_TCP_CLIENT && osaTraceLevel > 5) {
        osaTrace(6, "TCP Send packet:\n");
        osaHexDump(buffer, len);
    }
    // MSG_NOSIGNAL: a peer that went away is an EPIPE here, never a signal
    // that ends the daemon.
    ssize_t n = stream ? send(ctx->dataFd, buffer, len, MSG_NOSIGNAL)
                       : sendto(ctx->dataFd, buffer, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&ctx->dest),
                                sizeof(ctx->dest));
    if (n == static_cast<ssize_t>(len))
        return static_cast<int>(len);
    // A short send that returned no error is recorded as EAGAIN.
    obj->lastError = n < 0 ? errno : EAGAIN;
    // Only stream sockets drop the connection; a short UDP send just returns OSA_ERROR.
    if (stream) {
        osaTrace(0, "TCP send of %u bytes took %d (%s); closing the connection\n", static_cast<unsigned>(len),
                 static_cast<int>(n), strerror(obj->lastError));
        dropConnection(obj, ctx);
    }
    return OSA_ERROR;
}

osaStatus osaSockFlush(sockObject *obj)
{
    if (!obj || obj->contextIndex >= OSA_MAX_SLOTS) {
        osaError(__func__, __LINE__, "invalid socket index\n");
        return OSA_INVALID;
    }
    osaSockContext *ctx = osaSockTable[obj->contextIndex];
    if (!ctx) {
        osaError(__func__, __LINE__, "socket context is NULL\n");
        return OSA_INVALID;
    }
    // Buffered bytes are discarded first; the reads below then drain what the socket still holds,
    // until one returns 0.
    ctx->readIndex = ctx->writeIndex = ctx->count = 0;
    uint8_t scratch[1024];
    int n;
    while ((n = osaSockRead(obj, scratch, sizeof(scratch))) > 0) {
    }
    // A read error ends the drain with OSA_ERROR.
    return n == 0 ? OSA_OK : OSA_ERROR;
}

int osaSockCandidateHead(sockObject *obj, const uint8_t **head)
{
    if (!obj || obj->type != OSA_TCP_SERVER || obj->contextIndex >= OSA_MAX_SLOTS)
        return 0;
    osaSockContext *ctx = osaSockTable[obj->contextIndex];
    if (!ctx || ctx->candidateFd < 0)
        return 0;
    *head = ctx->candidateHead;
    // Once OSA_CANDIDATE_HEAD (128) bytes are held, nothing more is read off the candidate; the
    // rest stays in its socket for the ring.
    if (ctx->candidateCount < OSA_CANDIDATE_HEAD) {
        ssize_t got = recv(ctx->candidateFd, ctx->candidateHead + ctx->candidateCount,
                           OSA_CANDIDATE_HEAD - ctx->candidateCount, MSG_DONTWAIT);
        // A receive of 0 means the candidate closed, and any error other than would-block means it
        // failed.
        if (got == 0 || (got < 0 && !wouldBlock(errno)))
            return OSA_ERROR;
        if (got > 0)
            ctx->candidateCount += static_cast<uint32_t>(got);
    }
    return static_cast<int>(ctx->candidateCount);
}

void osaSockTakeCandidate(sockObject *obj)
{
    if (!obj || obj->type != OSA_TCP_SERVER || obj->contextIndex >= OSA_MAX_SLOTS)
        return;
    osaSockContext *ctx = osaSockTable[obj->contextIndex];
    if (!ctx || ctx->candidateFd < 0)
        return;
    const int fd = ctx->candidateFd;
    // Cleared before the held connection is closed, so the candidate is not left pointing at the
    // descriptor holdConnection takes over.
    ctx->candidateFd = -1;
    if (ctx->dataFd >= 0)
        ctx->connectionsMade.say("\nClosing active TCP connection on %d\n", ctx->dataFd);
    closeHeld(ctx);
    holdConnection(obj, ctx, fd);
    // One byte of the ring always stays free.
    uint32_t n = ctx->candidateCount;
    // The cap matters only for small rings: with ringDepth 64, 63 of the 128 head bytes are kept
    // and the rest are lost.
    if (n > obj->ringDepth - 1)
        n = obj->ringDepth - 1;
    memcpy(ctx->ring, ctx->candidateHead, n);
    ctx->writeIndex = ctx->count = n;
    ctx->candidateCount = 0;
}

void osaSockDropCandidate(sockObject *obj, uint8_t *from)
{
    if (!obj || obj->type != OSA_TCP_SERVER || obj->contextIndex >= OSA_MAX_SLOTS)
        return;
    osaSockContext *ctx = osaSockTable[obj->contextIndex];
    if (!ctx || ctx->candidateFd < 0)
        return;
    // from is written only when a candidate exists; with no candidate it is left as it was.
    if (from)
        storeBe32(from, ntohl(ctx->candidatePeer.sin_addr.s_addr));
    osaTrace(1, "Closing waiting TCP connection on %d\n", ctx->candidateFd);
    close(ctx->candidateFd);
    ctx->candidateFd = -1;
}
