/*
 * Acts as the sending end of a link in tests. It wraps payloads in packets with a little-endian
 * 16-byte header and CRC, cuts them into numbered segments with a big-endian 16-byte header, and
 * sends those as UDP datagrams to a loopback or multicast address. Segments collect in an outbox
 * that sendOutbox sends in batches, after sendSegments has applied any planned drops, swaps and
 * repeats by sequence number. Sent segments other than clock segments are kept by sequence number
 * so that serviceRequests can resend them when retransmit requests arrive on the control socket.
 * open must succeed before anything is sent.
 */
#include "tools/exporter_peer/exporter_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace exporter {

namespace {

// A packet whose first four bytes, read little-endian, equal this type is cut into a single clock
// segment that stays outside the sequence numbering.
const uint32_t kVrlClock = 12;

// Least significant byte first: 0x11223344 is stored as 44 33 22 11.
void putLe32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putBe16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void putBe32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Keeps the latest `kept` at least, dropping the older half at a time.
template <typename T> void keepLatest(std::vector<T> &records, size_t kept)
{
    // Nothing is erased until the size reaches twice kept, and then all but the last kept are
    // erased. Example: with kept 100, a size of 200 drops to 100, so erasing happens rarely rather
    // than on every push.
    if (records.size() >= 2 * kept)
        records.erase(records.begin(), records.end() - static_cast<long>(kept));
}

// What eight steps of the bitwise division do to a top byte, for each byte:
// a byte a step instead of a bit (the fuzz targets send megabytes).
const std::array<uint32_t, 256> &crc32Mpeg2Table()
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t byte = 0; byte < 256; byte++) {
            // Shifts most significant bit first: wherever the top bit is set before a shift, the
            // shifted value is XORed with the polynomial.
            uint32_t crc = byte << 24;
            for (int bit = 0; bit < 8; bit++)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
            t[byte] = crc;
        }
        return t;
    }();
    return table;
}

} // namespace

uint32_t crc32Mpeg2(const uint8_t *data, size_t n)
{
    const std::array<uint32_t, 256> &table = crc32Mpeg2Table();
    // The register starts at all ones and is returned without a final inversion, so empty input
    // gives 0xFFFFFFFF.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++)
        crc = (crc << 8) ^ table[(crc >> 24) ^ data[i]];
    return crc;
}

Bytes vrlPacket(uint32_t type, uint32_t seq, const Bytes &payload)
{
    // The header holds type, payload length, sequence and CRC, each little-endian. The CRC field
    // is zero while the CRC is computed over the whole packet and is then filled in.
    Bytes out(16 + payload.size());
    putLe32(&out[0], type);
    putLe32(&out[4], static_cast<uint32_t>(payload.size()));
    putLe32(&out[8], seq);
    putLe32(&out[12], 0);
    if (!payload.empty())
        memcpy(&out[16], payload.data(), payload.size());
    putLe32(&out[12], crc32Mpeg2(out.data(), out.size()));
    return out;
}

Bytes Segment::datagram() const
{
    // Byte 0 holds the type and byte 3 the version, followed by big-endian seq, message number,
    // payload length and segment number. The big-endian CRC at offset 12 is computed with that
    // field zero.
    Bytes out(16 + payload.size());
    out[0] = type;
    out[1] = 0;
    out[2] = 0;
    out[3] = version;
    putBe16(&out[4], seq);
    putBe16(&out[6], msgNum);
    putBe16(&out[8], static_cast<uint16_t>(payload.size()));
    putBe16(&out[10], segNum);
    putBe32(&out[12], 0);
    if (!payload.empty())
        memcpy(&out[16], payload.data(), payload.size());
    uint32_t crc = crc32Mpeg2(out.data(), out.size());
    // Inverting the CRC makes a datagram whose check fails in every bit.
    putBe32(&out[12], corruptCrc ? ~crc : crc);
    return out;
}

ExporterPeer::ExporterPeer() = default;

ExporterPeer::~ExporterPeer()
{
    if (dataSocket >= 0)
        close(dataSocket);
    if (ctrlSocket >= 0)
        close(ctrlSocket);
}

// Returns -1 for an address that does not parse, a destination that is neither 127.x.x.x nor
// multicast, a source outside 127.x.x.x, or any socket or bind failure. Sockets already created
// stay open until the destructor closes them.
int ExporterPeer::open(uint16_t port, const char *to, const char *from)
{
    in_addr toAddr, fromAddr;
    if (inet_aton(to, &toAddr) == 0 || inet_aton(from, &fromAddr) == 0)
        return -1;
    const uint32_t toHost = ntohl(toAddr.s_addr);
    const bool toLoopback = (toHost >> 24) == 127;
    const bool toGroup = (toHost >> 28) == 0xE;
    if ((!toLoopback && !toGroup) || (ntohl(fromAddr.s_addr) >> 24) != 127)
        return -1;
    enginePort = port;
    engineAddress = toAddr.s_addr;
    dataSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ctrlSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (dataSocket < 0 || ctrlSocket < 0)
        return -1;
    sockaddr_in source = loopback(0);
    source.sin_addr = fromAddr;
    if (bind(dataSocket, reinterpret_cast<sockaddr *>(&source), sizeof(source)) < 0)
        return -1;
    // For a group address, the data socket sends through the loopback interface with loopback
    // delivery on and a TTL of 0.
    if (toGroup) {
        ip_mreqn lo;
        memset(&lo, 0, sizeof(lo));
        lo.imr_address.s_addr = htonl(INADDR_LOOPBACK);
        if (setsockopt(dataSocket, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof(lo)) < 0)
            return -1;
        unsigned char ttl = 0, loop = 1;
        setsockopt(dataSocket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
        setsockopt(dataSocket, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    }
    sockaddr_in local = loopback(0);
    if (bind(ctrlSocket, reinterpret_cast<sockaddr *>(&local), sizeof(local)) < 0)
        return -1;
    // The control socket was bound to port 0, so the port the system chose is read back into
    // ctrlPort.
    socklen_t len = sizeof(local);
    getsockname(ctrlSocket, reinterpret_cast<sockaddr *>(&local), &len);
    ctrlPort = ntohs(local.sin_port);
    // Non-blocking, so the receive loops in serviceRequests and startAfresh end once no datagram
    // is waiting.
    fcntl(ctrlSocket, F_SETFL, fcntl(ctrlSocket, F_GETFL, 0) | O_NONBLOCK);
    return 0;
}

std::vector<Segment> ExporterPeer::cut(const Bytes &vrl, unsigned maxPayload)
{
    std::vector<Segment> out;
    uint32_t type = vrl.size() >= 4 ? (vrl[0] | (vrl[1] << 8) | (vrl[2] << 16) | (static_cast<uint32_t>(vrl[3]) << 24)) : 0;
    // A clock packet becomes one segment with seq 0, and neither counter advances.
    if (type == kVrlClock) {
        Segment s;
        s.type = SEG_CLOCK;
        s.seq = 0;
        s.msgNum = nextMsgNum;
        s.segNum = 1;
        s.payload = vrl;
        out.push_back(s);
        return out;
    }
    if (maxPayload == 0)
        maxPayload = 1;
    // Example: 250 bytes with maxPayload 100 give FIRST (100), MIDDLE (100) and LAST (50), with
    // consecutive seqs and segment numbers 1 to 3. An empty packet still gives one SINGLE segment.
    const size_t pieces = vrl.empty() ? 1 : (vrl.size() + maxPayload - 1) / maxPayload;
    for (size_t i = 0; i < pieces; i++) {
        Segment s;
        s.type = pieces == 1 ? SEG_SINGLE : i == 0 ? SEG_FIRST : i + 1 == pieces ? SEG_LAST : SEG_MIDDLE;
        s.seq = nextSeq++;
        s.msgNum = nextMsgNum;
        s.segNum = static_cast<uint16_t>(i + 1);
        const size_t from = i * maxPayload;
        const size_t n = std::min<size_t>(maxPayload, vrl.size() - from);
        s.payload.assign(vrl.begin() + static_cast<long>(from), vrl.begin() + static_cast<long>(from + n));
        out.push_back(s);
    }
    nextMsgNum++;
    return out;
}

int ExporterPeer::sendPacket(const Bytes &vrl, unsigned maxPayload) { return sendSegments(cut(vrl, maxPayload)); }

void ExporterPeer::transmit(const Segment &seg) { outbox.push_back(seg.datagram()); }

// A segment is remembered before any plan applies, so a dropped or held one can still be resent on
// request. A swapped segment is held and goes out right after the next transmitted one, reversing
// their order. Each planned number is used once, because erase removes it. Nothing reaches the
// wire before sendOutbox.
int ExporterPeer::sendSegments(const std::vector<Segment> &segments)
{
    for (const Segment &seg : segments) {
        if (seg.type != SEG_CLOCK)
            remember(seg);
        if (toDrop.erase(seg.seq) && seg.type != SEG_CLOCK) {
            dropsNotAsked.insert(seg.seq);
            continue;
        }
        if (toSwap.erase(seg.seq) && seg.type != SEG_CLOCK) {
            held.push_back(seg);
            continue;
        }
        transmit(seg);
        if (toRepeat.erase(seg.seq) && seg.type != SEG_CLOCK)
            transmit(seg);
        holdBackNothing();
    }
    return sendOutbox();
}

void ExporterPeer::remember(const Segment &seg)
{
    // Sending a seq again first forgets it, so an earlier drop of that number stops waiting for a
    // request.
    forget(seg.seq);
    history[seg.seq] = std::make_pair(++sendSerial, seg);
    historyOrder.emplace_back(seg.seq, sendSerial);
    // An old entry leaves history only if its serial still matches; otherwise a later send of the
    // same seq has replaced it and must stay.
    while (historyOrder.size() > kKeptSegments) {
        const auto oldest = historyOrder.front();
        historyOrder.pop_front();
        auto it = history.find(oldest.first);
        if (it != history.end() && it->second.first == oldest.second) {
            history.erase(it);
            forget(oldest.first);
        }
    }
}

// The segment numbered seq is no longer kept, or is sent anew: a request for
// the number now gets another segment or none, so a drop of it that no
// request asked for by now counts as never asked.
void ExporterPeer::forget(uint16_t seq) { dropsForgotten += dropsNotAsked.erase(seq); }

uint64_t ExporterPeer::unaskedDrops(uint64_t sentBy) const
{
    // Counts the drops already forgotten, plus each waiting drop whose kept segment has a serial
    // no later than sentBy.
    uint64_t n = dropsForgotten;
    for (uint16_t seq : dropsNotAsked) {
        const auto it = history.find(seq);
        n += it != history.end() && it->second.first <= sentBy;
    }
    return n;
}

void ExporterPeer::holdBackNothing()
{
    for (const Segment &seg : held)
        transmit(seg);
    held.clear();
}

int ExporterPeer::flushHeld()
{
    holdBackNothing();
    return sendOutbox();
}

// Each datagram that cannot go is counted as a failed sending and the rest
// still go, as they would one by one.
int ExporterPeer::sendOutbox()
{
    // Up to 512 datagrams go per sendmmsg call. When a call sends none, the first datagram of that
    // batch is skipped and the result becomes -1; a partial send resumes at the first unsent
    // datagram. The outbox is emptied in every case.
    int result = 0;
    sockaddr_in to = loopback(enginePort);
    to.sin_addr.s_addr = engineAddress;
    constexpr size_t kBatch = 512;
    std::vector<mmsghdr> msgs(std::min(outbox.size(), kBatch));
    std::vector<iovec> iovs(msgs.size());
    size_t next = 0;
    while (next < outbox.size()) {
        const size_t n = std::min(outbox.size() - next, kBatch);
        for (size_t i = 0; i < n; i++) {
            iovs[i].iov_base = outbox[next + i].data();
            iovs[i].iov_len = outbox[next + i].size();
            msgs[i] = mmsghdr{};
            msgs[i].msg_hdr.msg_name = &to;
            msgs[i].msg_hdr.msg_namelen = sizeof(to);
            msgs[i].msg_hdr.msg_iov = &iovs[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = sendmmsg(dataSocket, msgs.data(), static_cast<unsigned>(n), 0);
        if (sent <= 0) {
            result = -1;
            next++;
            continue;
        }
        for (int i = 0; i < sent; i++)
            if (msgs[i].msg_len != outbox[next + i].size())
                result = -1;
        next += static_cast<size_t>(sent);
    }
    outbox.clear();
    return result;
}

int ExporterPeer::sendFirstPieceBurst(uint32_t pieces, uint16_t firstMsgNum)
{
    // Each message gets a single FIRST segment of 100 bytes with no LAST after it. Seqs continue
    // from nextSeq and wrap through the 16-bit cast, while nextMsgNum is left unchanged.
    std::vector<Segment> burst(pieces);
    for (uint32_t k = 0; k < pieces; k++) {
        burst[k].type = SEG_FIRST;
        burst[k].seq = static_cast<uint16_t>(nextSeq + k);
        burst[k].msgNum = static_cast<uint16_t>(firstMsgNum + k);
        burst[k].segNum = 1;
        burst[k].payload = Bytes(100, 0x5A);
    }
    nextSeq = static_cast<uint16_t>(nextSeq + pieces);
    return sendSegments(burst);
}

int ExporterPeer::sendRaw(const Bytes &datagram)
{
    outbox.push_back(datagram);
    return sendOutbox();
}

int ExporterPeer::serviceRequests()
{
    int count = 0;
    uint8_t buf[64];
    // Reads until recv fails, which on this non-blocking socket includes the case of no datagram
    // left.
    for (;;) {
        ssize_t n = recv(ctrlSocket, buf, sizeof(buf), 0);
        if (n < 0)
            break;
        if (n != 32)
            continue;
        RetransmitRequest req;
        req.type = buf[0];
        // Byte 3 gives the entry count, capped at 6, and the big-endian 32-bit entries start at
        // byte 4.
        unsigned entries = buf[3] > 6 ? 6 : buf[3];
        for (unsigned i = 0; i < entries; i++) {
            const uint8_t *p = buf + 4 + 4 * i;
            req.entries.push_back((static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
        }
        received.push_back(req);
        keepLatest(received, kKeptRecords);
        requestTotal++;
        count++;
        for (uint32_t s : req.entries) {
            askedTotal++;
            if (s <= 0xFFFFu)
                dropsNotAsked.erase(static_cast<uint16_t>(s));
            // A value above 0xFFFF, or a seq no longer kept, is counted as unserved.
            auto it = s <= 0xFFFFu ? history.find(static_cast<uint16_t>(s)) : history.end();
            if (it == history.end()) {
                unservedTotal++;
                continue;
            }
            transmit(it->second.second);
            resentSeqs.push_back(static_cast<uint16_t>(s));
            keepLatest(resentSeqs, kKeptRecords);
            resentTotal++;
        }
    }
    // Resends go out together after every request has been read; the return value counts requests,
    // not resends.
    sendOutbox();
    return count;
}

// Numbering from firstSeq and from message 0, nothing planned, held or kept,
// and no request waiting.
void ExporterPeer::startAfresh(uint16_t firstSeq)
{
    uint8_t scrap[64];
    while (recv(ctrlSocket, scrap, sizeof(scrap), 0) >= 0) {
    }
    nextSeq = firstSeq;
    nextMsgNum = 0;
    toDrop.clear();
    toSwap.clear();
    toRepeat.clear();
    held.clear();
    outbox.clear();
    // Each kept seq is forgotten before history is cleared, so its waiting drop moves into the
    // forgotten count.
    for (const auto &kept : history)
        forget(kept.first);
    history.clear();
    historyOrder.clear();
}

// Unlike restart, this also discards held segments unsent and zeroes the serial, the drop counts,
// the records and the totals.
void ExporterPeer::reset()
{
    startAfresh(0);
    sendSerial = 0;
    dropsNotAsked.clear();
    dropsForgotten = 0;
    received.clear();
    resentSeqs.clear();
    requestTotal = askedTotal = resentTotal = unservedTotal = 0;
}

void ExporterPeer::restart(uint16_t firstSeq)
{
    // Held segments go out under the old numbering before it starts afresh.
    flushHeld();
    startAfresh(firstSeq);
}

// True when a fresh UDP socket accepts the loopback interface for multicast sending, the same
// setting open needs for a group address.
bool multicastStaysOnLoopback()
{
    int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ip_mreqn lo;
    memset(&lo, 0, sizeof(lo));
    lo.imr_address.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof(lo)) == 0;
    close(s);
    return ok;
}

} // namespace exporter
