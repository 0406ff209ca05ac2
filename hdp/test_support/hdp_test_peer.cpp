/*
 * Test peers for the HDP code: frames are built byte by byte with a reference CRC, exporters send
 * over loopback UDP and TCP, and HdpLink wraps an HDP receiver for tests to drive. Each exporter
 * owns one descriptor and closes it on destruction. A TcpExporter whose connect failed keeps fd at
 * -1, and its methods then do nothing. HdpLink wires its config, panel and stats into hdp through
 * setFriends and keeps every packet it receives in received. Its timed loops use steady-clock
 * milliseconds.
 */
#include "hdp/test_support/hdp_test_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/host/test_support/free_ports.h"

namespace hdptest {

namespace {

void putBe16(Bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

void putBe32(Bytes &b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<uint8_t>(v >> shift));
}

sockaddr_in loopback(uint16_t port, const char *address = "127.0.0.1")
{
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// MSB-first CRC-16 with polynomial 0x1021, initial value 0xFFFF and no final XOR; encode appends
// its ones' complement.
uint16_t referenceCrc16(const uint8_t *data, size_t len)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < len; i++) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; bit++)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

Bytes encode(const Frame &f)
{
    Bytes b = {0x41, 0x46};
    const uint32_t payloadLength = static_cast<uint32_t>(f.payload.size());
    // Unless forced, the length counts the bytes after the first ten up to the trailer: 4 + MAC +
    // 12 + payload, so a 0-byte MAC and a 10-byte payload give 26 and a 38-byte frame.
    putBe32(b, f.forceAflLength ? f.aflLength : 4 + f.macLength + 12 + payloadLength);
    putBe16(b, f.aflSeq);
    b.push_back(f.ar);
    b.push_back(0x69);
    b.push_back(0x10);
    b.push_back(f.macLength);
    b.push_back(f.src);
    b.push_back(f.dst);
    for (unsigned i = 0; i < f.macLength; i++)
        b.push_back(static_cast<uint8_t>(0xA0 + i));
    b.push_back(0x10);
    b.push_back(0);
    putBe16(b, f.clSeq);
    putBe32(b, f.clId);
    putBe32(b, f.forceClLength ? f.clLength : payloadLength);
    b.insert(b.end(), f.payload.begin(), f.payload.end());
    // The CRC covers every byte before the trailer; corruptTrailer flips one bit in each trailer
    // byte, so the check must fail.
    uint16_t trailer = static_cast<uint16_t>(~referenceCrc16(b.data(), b.size()));
    if (f.corruptTrailer)
        trailer ^= 0x0101;
    putBe16(b, trailer);
    return b;
}

Frame dataFrame(uint32_t clId, uint16_t clSeq, size_t payloadLength)
{
    Frame f;
    f.clId = clId;
    f.clSeq = clSeq;
    f.aflSeq = clSeq;
    for (size_t i = 0; i < payloadLength; i++)
        f.payload.push_back(static_cast<uint8_t>(clSeq * 7 + i));
    return f;
}

Frame registrationRequest(const std::string &name)
{
    Frame f;
    f.src = f.dst = 0;
    f.clId = 0x10000000;
    f.payload.assign(32, 0);
    // The name is cut at 32 bytes and zero-padded to exactly 32.
    memcpy(f.payload.data(), name.data(), name.size() < 32 ? name.size() : 32);
    return f;
}

Frame pingRequest(const Bytes &echo8, uint32_t length, bool networkOrder)
{
    Frame f;
    f.src = f.dst = 0;
    f.clId = 0x11000000;
    f.payload = echo8;
    // The echo is padded with zeros or cut to 8 bytes, then the length follows as 4 bytes, most
    // significant first only when networkOrder is set.
    f.payload.resize(8);
    for (int i = 0; i < 4; i++) {
        const int shift = networkOrder ? 24 - 8 * i : 8 * i;
        f.payload.push_back(static_cast<uint8_t>(length >> shift));
    }
    return f;
}

Bytes concat(const std::vector<Bytes> &parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::string hex(const uint8_t *data, size_t len)
{
    std::string s;
    char byte[4];
    for (size_t i = 0; i < len; i++) {
        // The 4-byte buffer holds a space, two digits and the terminator; only bytes after the
        // first get a leading space.
        snprintf(byte, sizeof(byte), i ? " %02X" : "%02X", data[i]);
        s += byte;
    }
    return s;
}

uint16_t freeUdpPort() { return host::test::freeLoopbackPorts(1)[0]; }
uint16_t freeTcpPort() { return host::test::freeLoopbackPorts(1)[0]; }

UdpExporter::UdpExporter(const char *fromAddress) : fd(socket(AF_INET, SOCK_DGRAM, 0))
{
    sockaddr_in from = loopback(0, fromAddress);
    // Port 0 lets the kernel pick the port while fromAddress sets the source address the receiver
    // sees; bind's result is not checked.
    bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof(from));
}

UdpExporter::~UdpExporter() { ::close(fd); }

void UdpExporter::send(uint16_t port, const Bytes &datagram)
{
    sockaddr_in to = loopback(port);
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
}

TcpExporter::TcpExporter(uint16_t port, const char *fromAddress) : fd(socket(AF_INET, SOCK_STREAM, 0))
{
    int on = 1;
    // Nagle is off, so each small send goes out at once as the tests expect.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    if (fromAddress) {
        sockaddr_in from = loopback(0, fromAddress);
        bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof(from));
    }
    sockaddr_in to = loopback(port);
    int rc = connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof(to));
    if (rc < 0 && errno == EINTR) {
        // A signal (a fuzzer's timer, say) cut the wait short; the
        // connection goes on and is judged once it has finished.
        pollfd p = {fd, POLLOUT, 0};
        while (poll(&p, 1, 5000) < 0 && errno == EINTR) {
        }
        int error = 0;
        socklen_t length = sizeof(error);
        sockaddr_in peer{};
        socklen_t peerLength = sizeof(peer);
        // The connect counts as made only when no error is pending and getpeername finds a peer.
        rc = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 &&
                     getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0
                 ? 0
                 : -1;
    }
    if (rc < 0) {
        ::close(fd);
        fd = -1;
    }
}

TcpExporter::~TcpExporter() { close(); }

void TcpExporter::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void TcpExporter::send(const Bytes &bytes)
{
    size_t sent = 0;
    while (fd >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; on any
        // error or 0 the send stops without reporting.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

Bytes TcpExporter::receive(size_t n, int timeoutMs)
{
    Bytes got;
    const int64_t end = nowMs() + timeoutMs;
    while (fd >= 0 && got.size() < n) {
        const int64_t left = end - nowMs();
        if (left <= 0)
            break;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        uint8_t buf[4096];
        size_t want = n - got.size() < sizeof(buf) ? n - got.size() : sizeof(buf);
        ssize_t r = recv(fd, buf, want, 0);
        if (r <= 0)
            break;
        got.insert(got.end(), buf, buf + r);
    }
    return got;
}

Bytes TcpExporter::receiveFrame(int timeoutMs)
{
    // The ten-byte head holds the length big-endian in bytes 2 to 5; the rest is that length plus
    // the 2-byte trailer, and an incomplete frame yields an empty result.
    Bytes afl = receive(10, timeoutMs);
    if (afl.size() < 10)
        return Bytes();
    const uint32_t aflLength = (uint32_t(afl[2]) << 24) | (uint32_t(afl[3]) << 16) | (uint32_t(afl[4]) << 8) | afl[5];
    Bytes rest = receive(aflLength + 2, timeoutMs);
    if (rest.size() < aflLength + 2)
        return Bytes();
    afl.insert(afl.end(), rest.begin(), rest.end());
    return afl;
}

bool TcpExporter::closedByPeer(int timeoutMs)
{
    const int64_t end = nowMs() + timeoutMs;
    // Data still arriving is read and thrown away; the result is true on end of file, a receive
    // error or an already closed descriptor, and false when the timeout runs out first.
    while (fd >= 0) {
        const int64_t left = end - nowMs();
        if (left <= 0)
            return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        uint8_t buf[256];
        ssize_t r = recv(fd, buf, sizeof(buf), 0);
        if (r <= 0)
            return true;
    }
    return true;
}

size_t TcpExporter::waiting() const
{
    int n = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &n) != 0 || n < 0)
        return 0;
    return static_cast<size_t>(n);
}

bool TcpExporter::silent(int timeoutMs)
{
    pollfd p = {fd, POLLIN, 0};
    // Only a poll that times out counts as silent; a poll error is not.
    return poll(&p, 1, timeoutMs) == 0;
}

HdpLink::HdpLink(protocol_enum protocol, uint16_t port)
    : config(true), stats(), pool(), panel(&config, "/dev/fp_if"), hdp(&pool)
{
    // Stats are zeroed and the receive filter turned off, so every source is accepted unless a
    // test sets it.
    memset(&stats, 0, sizeof(stats));
    config.protocol = protocol;
    config.port = port;
    config.enableRxFilter = 0;
    hdp.setFriends(&config, &panel, &stats);
}

HdpLink::~HdpLink() { hdp.closeConnections(); }

std::vector<packet *> HdpLink::collect(size_t count, int timeoutMs)
{
    std::vector<packet *> got;
    const int64_t end = nowMs() + timeoutMs;
    // After a packet the loop tries again at once to drain a burst, and otherwise waits up to 5 ms
    // for either descriptor.
    while (got.size() < count && nowMs() < end) {
        packet *p = hdp.receiveHDPPackets();
        if (p) {
            received.emplace_back(p);
            got.push_back(p);
            continue;
        }
        waitReadable(5);
    }
    return got;
}

void HdpLink::waitReadable(int timeoutMs)
{
    // As the daemon's select: the held connection and the listening socket,
    // where the next connection shows.
    pollfd fds[2];
    nfds_t n = 0;
    for (int fd : {hdp.getDataFd(), hdp.getListenFd()})
        if (fd >= 0)
            fds[n++] = {fd, POLLIN, 0};
    if (n)
        poll(fds, n, timeoutMs);
    else
        usleep(1000);
}

bool HdpLink::passesUntil(const std::function<bool()> &done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < end)
        passWhenReadable(0);
    return done();
}

packet *HdpLink::passWhenReadable(int timeoutMs)
{
    waitReadable(timeoutMs);
    packet *p = hdp.receiveHDPPackets();
    if (p)
        received.emplace_back(p);
    return p;
}

// The bytes run from the header start over VRL_HEADER_SIZE plus the packet's length.
Bytes packetBytes(packet *p) { return Bytes(p->getData(), p->getData() + VRL_HEADER_SIZE + p->getLength()); }

size_t linesWith(const std::string &out, const std::string &words)
{
    size_t n = 0;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end + 1;
        // A last line without a newline still counts here, but not in lines, which matches only on
        // "\n": "a\nb" is one line there.
        n += out.substr(at, end - at).find(words) != std::string::npos;
        at = end;
    }
    return n;
}

size_t lines(const std::string &out) { return linesWith(out, "\n"); }

} // namespace hdptest
