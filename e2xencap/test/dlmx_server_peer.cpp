/*
 * Splits HDP frames out of a TCP byte stream and runs a loopback test server that holds at most
 * one client connection. service accepts a waiting client when none is held, reads all bytes now
 * available into stream and moves each complete frame into frames. serviceUntil repeats service
 * while waiting in real time. After goAway nothing is accepted until listenAgain binds the port
 * again.
 */
#include "e2xencap/test/dlmx_server_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

#include "platform/host/real_libc.h"

namespace relaytest {

namespace {

uint32_t be32(const uint8_t *p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

} // namespace

std::vector<HdpFrame> takeFrames(Bytes &stream)
{
    std::vector<HdpFrame> out;
    // The 10-byte header has the sync 'AF' at offset 0 and a big-endian length at offset 2; a
    // frame is the header, that many bytes and a 2-byte CRC trailer, e.g. length 20 gives 32
    // bytes.
    while (stream.size() >= 10) {
        // Resynchronises one byte at a time, discarding everything before the next 'A','F' pair.
        if (stream[0] != 'A' || stream[1] != 'F') {
            stream.erase(stream.begin());
            continue;
        }
        const size_t total = 10 + be32(&stream[2]) + 2;
        // An incomplete frame stays in stream for a later call to finish.
        if (stream.size() < total)
            break;
        const uint8_t *f = stream.data();
        HdpFrame fr;
        fr.aflSeq = be16(f + 6);
        fr.ar = f[8];
        fr.src = f[12];
        fr.dst = f[13];
        // The low 5 bits of byte 11 count extra bytes after the fixed 14-byte header; e.g. 0x03
        // puts the CL header at offset 17.
        const uint8_t *cl = f + 14 + (f[11] & 0x1F);
        fr.clSeq = be16(cl + 2);
        fr.clId = be32(cl + 4);
        const uint32_t len = be32(cl + 8);
        fr.payload.assign(cl + 12, cl + 12 + len);
        const uint16_t trailer = be16(f + total - 2);
        // The trailer must equal the one's complement of the reference CRC-16 over every byte
        // before it.
        fr.crcValid = static_cast<uint16_t>(~hdptest::referenceCrc16(f, total - 2)) == trailer;
        out.push_back(fr);
        stream.erase(stream.begin(), stream.begin() + static_cast<long>(total));
    }
    return out;
}

// listenAgain's result is dropped here, so a failed bind shows only as listenFd staying -1.
DlmxServer::DlmxServer(uint16_t port_) : port(port_) { listenAgain(); }

DlmxServer::~DlmxServer() { goAway(); }

bool DlmxServer::listenAgain()
{
    // Non-blocking, so accept4 in service returns at once when no client waits.
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (listenFd < 0)
        return false;
    int on = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the socket is closed and listenFd reset, so service never accepts on a
    // half-set-up socket.
    if (bind(listenFd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0 || listen(listenFd, 4) != 0) {
        close(listenFd);
        listenFd = -1;
        return false;
    }
    return true;
}

void DlmxServer::goAway()
{
    if (conn >= 0)
        close(conn);
    if (listenFd >= 0)
        close(listenFd);
    conn = listenFd = -1;
    stream.clear();
}

bool DlmxServer::service()
{
    // Only one connection is held; a further client waits in the backlog until this one is closed.
    if (conn < 0 && listenFd >= 0) {
        conn = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK);
        if (conn >= 0)
            connections++;
    }
    if (conn < 0)
        return true;
    uint8_t buffer[65536];
    // Reads until recv fails, which with MSG_DONTWAIT means no more bytes for now or an error,
    // both handled the same way.
    for (;;) {
        const ssize_t n = recv(conn, buffer, sizeof(buffer), MSG_DONTWAIT);
        // A zero read means the client closed; bytes read so far stay unparsed in stream.
        if (n == 0) {
            close(conn);
            conn = -1;
            closedByClient++;
            return false;
        }
        if (n < 0)
            break;
        stream.insert(stream.end(), buffer, buffer + n);
    }
    for (const HdpFrame &f : takeFrames(stream))
        frames.push_back(f);
    return true;
}

namespace {

// The machine's own time: the plain calls follow the board clock.
int64_t realNowMs()
{
    timespec ts{};
    __real_clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

bool DlmxServer::serviceUntil(const std::function<bool()> &done, int realMs)
{
    const int64_t deadline = realNowMs() + realMs;
    for (;;) {
        service();
        if (done())
            return true;
        const int64_t left = deadline - realNowMs();
        if (left <= 0)
            return false;
        pollfd p{};
        // Waits on the connection when one is held, otherwise on the listening socket for a new
        // client.
        p.fd = conn >= 0 ? conn : listenFd;
        p.events = POLLIN;
        if (p.fd < 0)
            return false;
        // poll's result is ignored: it wakes on data, a new client or the deadline, and the loop
        // then checks done and the time again.
        __real_poll(&p, 1, int(left));
    }
}

bool DlmxServer::send(const hdptest::Frame &f)
{
    const Bytes bytes = hdptest::encode(f);
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a partial send counts as failure.
    return conn >= 0 && ::send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool DlmxServer::reply(uint32_t status, const std::string &text)
{
    hdptest::Frame f;
    f.src = 0;
    f.dst = 0;
    f.clId = kDlmxRegistrationId;
    // A 4-byte status field with only its first byte set, then a zero-padded 1024-byte text field;
    // longer text is cut.
    f.payload.assign(4 + 1024, 0);
    f.payload[0] = static_cast<uint8_t>(status);
    for (size_t i = 0; i < text.size() && i < 1024; i++)
        f.payload[4 + i] = static_cast<uint8_t>(text[i]);
    return send(f);
}

size_t DlmxServer::count(uint32_t id) const
{
    size_t n = 0;
    for (const HdpFrame &f : frames)
        n += f.clId == id;
    return n;
}

} // namespace relaytest
