/*
 * Receives relayed E2X segments as UDP datagrams, decodes each 16-byte big-endian header, checks
 * length and CRC-32/MPEG-2, and rebuilds whole messages from the valid segments. It also checks
 * VRL packets, whose header fields are little-endian, and sends retransmit requests. open must run
 * before drain or sendRequest. drain keeps every datagram, malformed ones too, but passes only
 * CRC-valid ones to reassemble, whose state lasts across drain calls until clear.
 */
#include "e2xencap/test/downstream_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "tools/exporter_peer/exporter_peer.h"

namespace relaytest {

namespace {

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint32_t le32(const uint8_t *p)
{
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

bool vrlCrcValid(const Bytes &vrl)
{
    // A VRL header holds the type at 0, payload length at 4, sequence at 8 and CRC at 12; e.g.
    // length 100 requires exactly 116 bytes.
    if (vrl.size() < 16 || le32(&vrl[4]) + 16 != vrl.size())
        return false;
    Bytes copy = vrl;
    // The CRC is computed with its own field taken as zero.
    memset(&copy[12], 0, 4);
    return exporter::crc32Mpeg2(copy.data(), copy.size()) == le32(&vrl[12]);
}

// 0xFFFFFFFF marks a packet too short to hold a header.
uint32_t vrlType(const Bytes &vrl) { return vrl.size() >= 16 ? le32(&vrl[0]) : 0xFFFFFFFF; }
uint32_t vrlSeq(const Bytes &vrl) { return vrl.size() >= 16 ? le32(&vrl[8]) : 0xFFFFFFFF; }

DownstreamPeer::~DownstreamPeer()
{
    if (fd >= 0)
        close(fd);
    if (requestFd >= 0)
        close(requestFd);
}

bool DownstreamPeer::open(uint16_t port, const char *address)
{
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    requestFd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0 || requestFd < 0)
        return false;
    // The 4 MiB receive buffer request may be capped by the kernel, and its failure is ignored.
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, address, &local.sin_addr);
    // Only the receive socket is bound; requestFd gets an ephemeral source port at its first
    // sendto.
    return bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) == 0;
}

int DownstreamPeer::drain()
{
    int count = 0;
    // 70000 bytes exceeds any UDP payload, so no datagram is cut short.
    uint8_t buffer[70000];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n < 0)
            break;
        count++;
        WireSegment seg;
        seg.datagram.assign(buffer, buffer + n);
        // Shorter datagrams keep default fields, so crcValid stays false and they are never
        // reassembled.
        if (n >= 16) {
            seg.type = buffer[0];
            seg.ra = buffer[1];
            seg.reserved = buffer[2];
            seg.version = buffer[3];
            seg.seq = be16(buffer + 4);
            seg.msgNum = be16(buffer + 6);
            seg.length = be16(buffer + 8);
            seg.segNum = be16(buffer + 10);
            // E.g. L = 1000 needs a 1016-byte datagram; the CRC is checked only when the length
            // matches.
            seg.lengthMatches = static_cast<size_t>(n) == 16u + seg.length;
            Bytes copy = seg.datagram;
            memset(&copy[12], 0, 4);
            seg.crcValid = seg.lengthMatches && exporter::crc32Mpeg2(copy.data(), copy.size()) == be32(buffer + 12);
            seg.payload.assign(buffer + 16, buffer + n);
        }
        received.push_back(seg);
        if (seg.crcValid)
            reassemble(seg);
    }
    return count;
}

void DownstreamPeer::reassemble(const WireSegment &seg)
{
    switch (seg.type) {
    case 0: // clock
    case 1: // single
        messages.push_back(seg.payload);
        return;
    case 2: // first
        // A first segment always restarts assembly and discards any partial message, and only
        // segment number 1 opens it.
        inMessage = seg.segNum == 1;
        currentMsg = seg.msgNum;
        nextSegNum = 2;
        partial = seg.payload;
        return;
    case 3: // middle
    case 4: // last
        // A gap, another message number or a middle or last segment without a first abandons the
        // message; e.g. first segment 1 then middle segment 3 drops it, and later segments of it
        // are ignored.
        if (!inMessage || seg.msgNum != currentMsg || seg.segNum != nextSegNum) {
            inMessage = false;
            return;
        }
        partial.insert(partial.end(), seg.payload.begin(), seg.payload.end());
        nextSegNum++;
        if (seg.type == 4) {
            messages.push_back(partial);
            inMessage = false;
        }
        return;
    default:
        return;
    }
}

void DownstreamPeer::sendRequest(uint16_t port, const std::vector<uint32_t> &entries, int count, unsigned size,
                                 uint8_t type)
{
    // Filled at 32 bytes or more, then cut to size: 32 bytes hold 7 entries, and size 8 keeps only
    // the type, count and first entry.
    Bytes request(size < 32 ? 32 : size, 0);
    request[0] = type;
    // A negative count writes the number of entries; an explicit count may disagree with them and
    // is cut to one byte.
    request[3] = static_cast<uint8_t>(count < 0 ? entries.size() : static_cast<size_t>(count));
    for (size_t i = 0; i < entries.size() && 4 + 4 * i + 4 <= request.size(); i++) {
        request[4 + 4 * i] = static_cast<uint8_t>(entries[i] >> 24);
        request[5 + 4 * i] = static_cast<uint8_t>(entries[i] >> 16);
        request[6 + 4 * i] = static_cast<uint8_t>(entries[i] >> 8);
        request[7 + 4 * i] = static_cast<uint8_t>(entries[i]);
    }
    request.resize(size);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The send's result is ignored.
    sendto(requestFd, request.data(), request.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
}

void DownstreamPeer::clear()
{
    received.clear();
    messages.clear();
    // The partial bytes stay until the next first segment replaces them.
    inMessage = false;
}

} // namespace relaytest
