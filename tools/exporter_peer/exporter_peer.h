// A small exporter of the project's own, for tests and runs on this machine:
// it cuts VRL packets into E2X segments and sends them by UDP to an engine on
// loopback, can drop, swap and repeat chosen segments on their first
// sending, and answers the engine's retransmit requests from what it sent.
// It is written from the wire formats alone (its own header layout and its
// own CRC), so it checks the engine rather than agreeing with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace exporter {

using Bytes = std::vector<uint8_t>;

// CRC-32/MPEG-2, from its polynomial.
uint32_t crc32Mpeg2(const uint8_t *data, size_t n);

// A whole VRL packet: little-endian header (type, payload length, sequence
// number, CRC over header and payload with the CRC field 0), then payload.
Bytes vrlPacket(uint32_t type, uint32_t seq, const Bytes &payload);

enum SegmentType : uint8_t { SEG_CLOCK = 0, SEG_SINGLE = 1, SEG_FIRST = 2, SEG_MIDDLE = 3, SEG_LAST = 4 };

struct Segment {
    uint8_t type = SEG_SINGLE;
    uint8_t version = 2;
    uint16_t seq = 0;    // S
    uint16_t msgNum = 0; // M
    uint16_t segNum = 1; // N
    Bytes payload;
    bool corruptCrc = false;
    Bytes datagram() const; // header, CRC, payload as they go on the wire
};

struct RetransmitRequest {
    uint8_t type;
    std::vector<uint32_t> entries;
};

class ExporterPeer {
public:
    ExporterPeer();
    ~ExporterPeer();
    ExporterPeer(const ExporterPeer &) = delete;
    ExporterPeer &operator=(const ExporterPeer &) = delete;

    // Sends from `from` to `to`:enginePort and takes requests on a port of
    // its own on 127.0.0.1 (controlPort). Both addresses must be loopback
    // addresses, or `to` a multicast group, which is then sent on the
    // loopback interface only: nothing leaves the machine. 0, or -1 when an
    // address is refused or a socket could not be made.
    int open(uint16_t enginePort, const char *to = "127.0.0.1", const char *from = "127.0.0.1");
    uint16_t controlPort() const { return ctrlPort; }

    // Segment numbering: the next S and M to use.
    void setNextSeq(uint16_t s) { nextSeq = s; }
    void setNextMsgNum(uint16_t m) { nextMsgNum = m; }
    uint16_t getNextSeq() const { return nextSeq; }

    // Cuts a VRL packet into segments of at most maxPayload bytes and numbers
    // them; a VRL_CLOCK packet becomes one clock segment (S 0, current M).
    std::vector<Segment> cut(const Bytes &vrl, unsigned maxPayload = 1400);
    // Cuts and sends; the segments are kept for retransmission.
    int sendPacket(const Bytes &vrl, unsigned maxPayload = 1400);
    // Sends segments as given (already numbered), with the fault plan.
    int sendSegments(const std::vector<Segment> &segments);
    // One datagram of any bytes at all.
    int sendRaw(const Bytes &datagram);
    // A burst sent at once: first pieces (100 bytes each) of messages that
    // never complete, under message numbers from firstMsgNum, numbered in
    // sequence with the stream and kept for retransmission as the rest.
    int sendFirstPieceBurst(uint32_t pieces, uint16_t firstMsgNum);

    // The fault plan, applied to the first sending of a segment only.
    void dropOnce(uint16_t s) { toDrop.insert(s); }
    void swapWithNext(uint16_t s) { toSwap.insert(s); }
    void duplicate(uint16_t s) { toRepeat.insert(s); }
    // Sends a segment held back by a swap that has no next segment.
    int flushHeld();
    // As newly opened on the same sockets: numbering from 0, no fault
    // planned or segment held or kept, no record, and any request still
    // waiting read and dropped.
    void reset();
    // As another exporter that takes over on the same ports: what was held
    // back goes out first, then segments are numbered from firstSeq and
    // messages from 0, with no fault planned and nothing kept from before
    // (a drop not asked for by then counts as never asked), and any request
    // still waiting is read and dropped. The records and counts go on.
    void restart(uint16_t firstSeq);

    // Reads every request waiting, answers each from the sent segments and
    // records it; the number of requests read.
    int serviceRequests();
    // The requests read, the latest kKeptRecords at least, in order.
    const std::vector<RetransmitRequest> &requests() const { return received; }
    // Segments sent again, the latest kKeptRecords at least, in order.
    const std::vector<uint16_t> &resent() const { return resentSeqs; }
    // Over the peer's whole life: requests read, segments they asked for,
    // segments sent again, and those asked for that it no longer had.
    uint64_t requestCount() const { return requestTotal; }
    uint64_t askedCount() const { return askedTotal; }
    uint64_t resentCount() const { return resentTotal; }
    uint64_t unservedCount() const { return unservedTotal; }

    // How many data segments it has sent, counting those dropped on their
    // first sending, and not counting sendings again: the serial of the
    // latest.
    uint64_t sendings() const { return sendSerial; }
    // The segments dropped on their first sending that no request has asked
    // for yet, among the first `sentBy` sendings: so a run's end can tell a
    // drop the engine missed from one it had no time to notice. A drop whose
    // segment is forgotten (below) or whose number is sent anew can no
    // longer be asked for: it counts as never asked, at every point.
    uint64_t unaskedDrops(uint64_t sentBy = UINT64_MAX) const;

    // An engine asks only for segments within its window (it refuses one
    // numbered 512 or more past the window's reach), so the latest sendings
    // are all that retransmission can still want: older ones are forgotten,
    // and a number that came round again is never answered with the
    // segment of an earlier round. The records of a long run stay bounded.
    static constexpr size_t kKeptSegments = 4096;
    static constexpr size_t kKeptRecords = 4096;

private:
    // Segments go out in the order given, in batches: one system call for
    // all the datagrams of a sending instead of one each.
    void transmit(const Segment &seg);
    void holdBackNothing();
    int sendOutbox();
    void remember(const Segment &seg);
    void forget(uint16_t seq);
    void startAfresh(uint16_t firstSeq);

    int dataSocket = -1;
    int ctrlSocket = -1;
    uint16_t enginePort = 0;
    uint32_t engineAddress = 0; // network order
    uint16_t ctrlPort = 0;
    uint16_t nextSeq = 0;
    uint16_t nextMsgNum = 0;
    std::set<uint16_t> toDrop, toSwap, toRepeat;
    std::vector<Segment> held;
    std::vector<Bytes> outbox;
    // The segments kept for retransmission by S, each with the serial of
    // its sending, and those sendings oldest first.
    std::map<uint16_t, std::pair<uint64_t, Segment>> history;
    std::deque<std::pair<uint16_t, uint64_t>> historyOrder;
    uint64_t sendSerial = 0;
    // The drops not asked for yet, all of them kept in history, and those
    // forgotten before anyone asked.
    std::set<uint16_t> dropsNotAsked;
    uint64_t dropsForgotten = 0;
    std::vector<RetransmitRequest> received;
    std::vector<uint16_t> resentSeqs;
    uint64_t requestTotal = 0, askedTotal = 0, resentTotal = 0, unservedTotal = 0;
};

// Whether this machine lets a socket send multicast on the loopback
// interface only (an emulator may lack the option): without it the peer
// refuses multicast rather than let it out on another interface.
bool multicastStaysOnLoopback();

} // namespace exporter
