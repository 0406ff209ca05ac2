// The relay end to end on loopback: packets handed to the relay transport
// reach a downstream peer of our own as E2X segments that reassemble byte
// for byte, in play-out order, within the shaper's budget, and are sent
// again on request.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "e2xencap/test/relay_rig.h"
#include "link/e2x_segment.h"

namespace relaytest {
namespace {

// One play-out group: the number passed to processE2XPackets as its release point, and the packets
// handed over for it.
struct Group {
    uint32_t seq;
    std::vector<Bytes> packets; // in the order handed over
};

class RelayPlayout : public RelayTest {
protected:
    // Hands each group over (data first, then clock, then control) and
    // releases on its clock, one block of board time apart.
    void play(const std::vector<Group> &groups)
    {
        // 92800 * 1000 ns is one 92.8 ms block, run in 4 ms steps, so the relay's cycles and
        // timeouts turn between groups.
        for (const Group &g : groups) {
            for (const Bytes &b : g.packets)
                relay.addNewE2XPacket(makePacket(b));
            relay.processE2XPackets(g.seq);
            run(92800 * 1000, 4 * kMs);
        }
        // The clock stops: the relay plays the rest out by itself.
        run(3000 * kMs, 10 * kMs);
    }

    // Returns got.size() when want is absent, which the ASSERT_LT checks turn into a failure.
    static size_t position(const std::vector<Bytes> &got, const Bytes &want)
    {
        return static_cast<size_t>(std::find(got.begin(), got.end(), want) - got.begin());
    }
};

TEST_F(RelayPlayout, EveryPacketReassemblesByteForByteClockFirstPerGroup)
{
    cfg.ctrlPktInsertionRate = 0;
    // seq % 6 picks the size, e.g. seq 100 gives 100 % 6 = 4 and a 0-byte payload. 1724 plus the
    // 16-byte header is exactly two 870-byte segments, and 2600 spans more.
    const unsigned sizes[] = {100, 1724, 2600, 40, 0, 1000};
    std::vector<Group> groups;
    // Thirty groups with a clock and data each, plus control at 103, 113 and 123: 63 packets
    // expected on the wire.
    for (uint32_t seq = 100; seq < 130; seq++) {
        Group g{seq, {}};
        g.packets.push_back(vrlBytes(VRL_FM_DATA, seq, sizes[seq % 6]));
        g.packets.push_back(vrlBytes(VRL_CLOCK, seq, 16));
        if (seq % 10 == 3)
            g.packets.push_back(vrlBytes(VRL_FM_CONTROL, seq, 36));
        groups.push_back(g);
    }
    play(groups);

    const std::vector<Bytes> &got = peer.packets();
    // Every segment on the wire must have a matching length, a valid CRC, version 2 and zeroed ra
    // and reserved fields.
    for (const WireSegment &s : peer.segments()) {
        EXPECT_TRUE(s.lengthMatches);
        EXPECT_TRUE(s.crcValid);
        EXPECT_EQ(s.version, 2);
        EXPECT_EQ(s.ra, 0);
        EXPECT_EQ(s.reserved, 0);
    }
    size_t expectedCount = 0;
    for (const Group &g : groups) {
        size_t clockAt = position(got, g.packets[1]);
        size_t dataAt = position(got, g.packets[0]);
        ASSERT_LT(clockAt, got.size()) << g.seq;
        ASSERT_LT(dataAt, got.size()) << g.seq;
        // Data is handed over before its clock, yet the clock must reach the peer first, and a
        // control packet must come after its group's data.
        EXPECT_LT(clockAt, dataAt) << g.seq;
        expectedCount += g.packets.size();
        if (g.packets.size() == 3) {
            size_t controlAt = position(got, g.packets[2]);
            ASSERT_LT(controlAt, got.size()) << g.seq;
            EXPECT_LT(dataAt, controlAt) << g.seq;
        }
    }
    EXPECT_EQ(got.size(), expectedCount) << "nothing more, nothing twice";
    for (const Bytes &p : got)
        EXPECT_TRUE(vrlCrcValid(p));
    // Clocks and data each keep their order.
    uint32_t lastClock = 0, lastData = 0;
    for (const Bytes &p : got) {
        // The reference is chosen before control packets are skipped, so clocks and data keep
        // separate running maxima, each of which must strictly rise.
        uint32_t &last = vrlType(p) == VRL_CLOCK ? lastClock : lastData;
        if (vrlType(p) == VRL_FM_CONTROL)
            continue;
        EXPECT_GT(vrlSeq(p), last);
        last = vrlSeq(p);
    }
    EXPECT_EQ(relay.getStatistics()->packetCount, 60u);
}

// A payload of 4 * 870 - 16 = 3464 bytes gives a 3480-byte packet, four 870-byte segments a block.
// Only two leave per cycle, so the backlog grows by two each block.
TEST_F(RelayPlayout, AtTheDefaultBandwidthsTwoMainSegmentsLeaveInACycle)
{
    cfg.ctrlPktInsertionRate = 0;
    std::vector<Group> groups;
    for (uint32_t seq = 200; seq < 212; seq++) {
        // Four segments of 870 bytes a block: twice the main budget.
        groups.push_back(Group{seq, {vrlBytes(VRL_FM_DATA, seq, 4 * 870 - 16), vrlBytes(VRL_CLOCK, seq, 16)}});
    }
    for (const Group &g : groups) {
        for (const Bytes &b : g.packets)
            relay.addNewE2XPacket(makePacket(b));
        relay.processE2XPackets(g.seq);
        run(92800 * 1000, 2 * kMs);
    }
    // Between two clock segments on the wire at most two main segments of
    // 870 bytes, and exactly two once a backlog has built.
    std::vector<int> perCycle;
    // -1 until the first clock segment, so main segments before it count toward no cycle. Each
    // later clock closes the previous cycle's count.
    int count = -1;
    for (const WireSegment &s : peer.segments()) {
        if (s.type == E2X_SEG_CLOCK) {
            if (count >= 0)
                perCycle.push_back(count);
            count = 0;
            continue;
        }
        EXPECT_EQ(s.length, 870);
        if (count >= 0)
            count++;
    }
    ASSERT_GE(perCycle.size(), 6u);
    for (size_t i = 0; i < perCycle.size(); i++)
        EXPECT_LE(perCycle[i], 2) << i;
    // By the last counted cycle the backlog is there, so that cycle must be full.
    EXPECT_EQ(perCycle.back(), 2);
}

TEST_F(RelayPlayout, TheControlPacketReturnsAfterTheInsertionRateWithTheNextNumber)
{
    // The control packet handed with group 50 must come back renumbered. Control 51 must be
    // followed by data 50 + 4 * 1 = 54, and control 52 by data 58.
    cfg.ctrlPktInsertionRate = 3;
    std::vector<Group> groups;
    for (uint32_t seq = 50; seq < 60; seq++) {
        Group g{seq, {vrlBytes(VRL_CLOCK, seq, 16), vrlBytes(VRL_FM_DATA, seq, 200)}};
        if (seq == 50)
            g.packets.push_back(vrlBytes(VRL_FM_CONTROL, seq, 36));
        groups.push_back(g);
    }
    play(groups);
    const std::vector<Bytes> &got = peer.packets();
    std::vector<uint32_t> controls;
    for (size_t i = 0; i < got.size(); i++) {
        if (vrlType(got[i]) != VRL_FM_CONTROL)
            continue;
        controls.push_back(vrlSeq(got[i]));
        EXPECT_TRUE(vrlCrcValid(got[i]));
        // Same content, renumbered.
        Bytes body(got[i].begin() + 16, got[i].end());
        EXPECT_EQ(body, payloadFor(VRL_FM_CONTROL, 50, 36));
        if (vrlSeq(got[i]) > 50) {
            // Once four clocks have gone since the last sending, ahead of
            // the next packet handed over: the data packet of that group.
            ASSERT_LT(i + 1, got.size());
            EXPECT_EQ(vrlType(got[i + 1]), VRL_FM_DATA);
            EXPECT_EQ(vrlSeq(got[i + 1]), 50u + 4 * (vrlSeq(got[i]) - 50));
        }
    }
    // The next repeat would fall ahead of data 62, past the last group (59), so exactly three are
    // seen.
    EXPECT_EQ(controls, (std::vector<uint32_t>{50, 51, 52}));
}

TEST_F(RelayPlayout, AGroupWithoutAClockGetsAZeroedOneWhenInsertionIsOn)
{
    // Each pass puts a 64-byte packet filled with 0xa5 into the pool first. The zero check on the
    // inserted clock's body then tells fresh zeros from reused pool bytes.
    for (int insert : {1, 0}) {
        SCOPED_TRACE(insert);
        cfg.insertClockPackets = insert;
        peer.clear();
        // Stale pool bytes must not reach the wire.
        packet *old = new packet(64);
        memset(old->getData(), 0xa5, 64);
        old->addSortedSize(&pool);
        const uint32_t base = insert ? 300 : 400;
        // Group base has a clock and group base + 1 has none. Releasing at base + 6 lets both out,
        // since the release trails by five (see the depth test: 115 releases 110).
        hand(VRL_CLOCK, base, 16);
        hand(VRL_FM_DATA, base, 100);
        hand(VRL_FM_DATA, base + 1, 100);
        relay.processE2XPackets(base + 6);
        run(600 * kMs);
        const std::vector<Bytes> &got = peer.packets();
        // With insertion: two clocks and two data packets; without: one clock and two data
        // packets.
        ASSERT_EQ(got.size(), insert ? 4u : 3u);
        std::vector<Bytes> clocks;
        for (const Bytes &p : got)
            if (vrlType(p) == VRL_CLOCK)
                clocks.push_back(p);
        ASSERT_EQ(clocks.size(), insert ? 2u : 1u);
        if (insert) {
            const Bytes &clock = clocks[1];
            EXPECT_EQ(vrlSeq(clock), base + 1);
            EXPECT_EQ(clock.size(), 32u);
            EXPECT_TRUE(vrlCrcValid(clock));
            EXPECT_EQ(Bytes(clock.begin() + 16, clock.end()), Bytes(16, 0));
            // The inserted clock leads its group's data.
            EXPECT_EQ(vrlSeq(got.back()), base + 1);
        }
        // Empties the pool, the stale packet included, so the next pass starts from nothing.
        pool.deleteAll();
    }
}

TEST_F(RelayPlayout, ARequestIsAnsweredWithTheSameBytesOnceIn20Ms)
{
    // A depth of 2, which the 2100 ms step further down exceeds.
    cfg.retransmitBufferDepth = 2;
    hand(VRL_CLOCK, 10, 16);
    // Two 870-byte data segments, released by 15 (15 - 5 = 10).
    hand(VRL_FM_DATA, 10, 1724);
    relay.processE2XPackets(15);
    run(600 * kMs);
    std::map<uint16_t, Bytes> sent;
    for (const WireSegment &s : peer.segments())
        if (s.type != E2X_SEG_CLOCK)
            sent[s.seq] = s.datagram;
    ASSERT_EQ(sent.size(), 2u);
    const uint16_t first = sent.begin()->first;
    const uint16_t second = std::next(sent.begin())->first;

    peer.clear();
    // Asked in reverse order; the resends follow the request's order, second then first.
    peer.sendRequest(masterPort, {second, first});
    for (int i = 0; i < 1000 && peer.segments().size() < 2; i++)
        run(kMs, kMs);
    ASSERT_EQ(peer.segments().size(), 2u);
    EXPECT_EQ(peer.segments()[0].datagram, sent[second]);
    EXPECT_EQ(peer.segments()[1].datagram, sent[first]);
    EXPECT_EQ(relay.getStatistics()->retransmitCount, 2u);

    // Asked again within 20 ms of its sending: refused; later: sent.
    peer.clear();
    peer.sendRequest(masterPort, {first});
    // 10 ms in 1 ms steps, then 600 ms more, so any resend had ample time to arrive.
    run(10 * kMs, kMs);
    run(600 * kMs);
    EXPECT_EQ(peer.segments().size(), 0u);
    peer.sendRequest(masterPort, {first});
    run(600 * kMs);
    ASSERT_EQ(peer.segments().size(), 1u);
    EXPECT_EQ(peer.segments()[0].datagram, sent[first]);

    // Older than the buffer's depth: forgotten once something new is sent.
    kernel.advance(2100 * kMs);
    hand(VRL_CLOCK, 11, 16);
    hand(VRL_FM_DATA, 11, 100);
    relay.processE2XPackets(16);
    run(600 * kMs);
    peer.clear();
    peer.sendRequest(masterPort, {first, second});
    run(600 * kMs);
    EXPECT_EQ(peer.segments().size(), 0u);
    EXPECT_EQ(relay.getStatistics()->retransmitCount, 3u);
}

struct RequestCase {
    const char *name;
    std::vector<uint32_t> entries;
    // count is the request's count byte, size its datagram length, enabled the value of
    // enableDataPktRetx, and retransmitted the resends expected.
    int count;
    unsigned size;
    int enabled;
    uint64_t retransmitted;
};

TEST_F(RelayPlayout, RequestsAreReadAsTheirCountByteAndSizeAllow)
{
    // Four data packets of 1721–1724 bytes, two segments each, released by 18 (13 = 18 - 5): eight
    // data segments buffered.
    hand(VRL_CLOCK, 10, 16);
    for (unsigned i = 0; i < 4; i++)
        hand(VRL_FM_DATA, 10 + i, 1724 - i);
    relay.processE2XPackets(18);
    run(3000 * kMs);
    std::vector<uint32_t> all;
    for (const WireSegment &s : peer.segments())
        if (s.type != E2X_SEG_CLOCK)
            all.push_back(s.seq);
    ASSERT_EQ(all.size(), 8u);
    const std::vector<uint32_t> six(all.begin(), all.begin() + 6);
    // A 32-byte request reads as written. 31 bytes gets nothing, and 40 bytes is read as its first
    // 32. Count 200 is cut to the six entries. An entry 65536 above a buffered number is not
    // wrapped onto it.
    const RequestCase cases[] = {
        {"count 3", {all[0], all[1], all[2]}, 3, 32, 1, 3},
        {"count 0", {all[0]}, 0, 32, 1, 0},
        {"count above six is cut to six", six, 200, 32, 1, 6},
        {"31 bytes", {all[0]}, 1, 31, 1, 0},
        {"40 bytes: its first 32", {all[0]}, 1, 40, 1, 1},
        {"retransmission disabled", {all[0]}, 1, 32, 0, 0},
        {"beyond 16 bits", {all[0] + 65536}, 1, 32, 1, 0},
    };
    for (const RequestCase &c : cases) {
        cfg.enableDataPktRetx = c.enabled;
        const uint64_t before = relay.getStatistics()->retransmitCount;
        peer.clear();
        peer.sendRequest(masterPort, c.entries, c.count, c.size, 7);
        runCycles(1000 * kMs);
        EXPECT_EQ(relay.getStatistics()->retransmitCount - before, c.retransmitted) << c.name;
        size_t resent = 0;
        for (const WireSegment &s : peer.segments())
            resent += s.type != E2X_SEG_CLOCK ? 1 : 0;
        EXPECT_EQ(resent, c.retransmitted) << c.name;
    }
}

TEST_F(RelayPlayout, ReleasesFollowTheDepthAndAHeadNewerThanTheClockFlushes)
{
    // Data 110–116 with no clock. Release at 115 frees 110 and leaves six filed, and 116 frees 111
    // and leaves five: the release point trails the argument by five.
    for (uint32_t seq = 110; seq <= 116; seq++)
        hand(VRL_FM_DATA, seq, 10);
    EXPECT_EQ(relay.processE2XPackets(115), 0);
    EXPECT_EQ(relay.getRelayBuffer()->getCount(), 6u);
    EXPECT_EQ(relay.getLastReleasedSeq(), 110u);
    EXPECT_EQ(relay.processE2XPackets(116), 0);
    EXPECT_EQ(relay.getRelayBuffer()->getCount(), 5u);
    EXPECT_EQ(relay.getLastReleasedSeq(), 111u);

    // Stale data and clocks are not filed; other kinds are; the release
    // number itself is not stale.
    hand(VRL_FM_DATA, 110, 10);
    hand(VRL_CLOCK, 110, 16);
    EXPECT_EQ(relay.getRelayBuffer()->getCount(), 5u);
    hand(VRL_FM_CONTROL, 110, 36);
    EXPECT_EQ(relay.getRelayBuffer()->getCount(), 6u);
    hand(VRL_FM_DATA, 111, 10);
    EXPECT_EQ(relay.getRelayBuffer()->getCount(), 7u);
    // A low number beside a live stream is behind it like any other. What
    // is behind is kept aside, not filed, in case the stream has ended.
    hand(VRL_FM_DATA, 5, 10);
    EXPECT_EQ(relay.getRelayBuffer()->getCount(), 7u);
    EXPECT_EQ(relay.getNewStream()->getCount(), 3u);

    // The flush empties both.
    const uint32_t pooled = pool.getCount();
    // 4 lies below everything buffered, so the call returns -1. The pool grows by 7 filed + 3 kept
    // aside = 10.
    EXPECT_EQ(relay.processE2XPackets(4), -1);
    EXPECT_EQ(relay.getRelayBuffer()->getCount(), 0u);
    EXPECT_EQ(relay.getNewStream()->getCount(), 0u);
    EXPECT_EQ(pool.getCount(), pooled + 10);
}

TEST_F(RelayPlayout, ThePlayOutStepsByItselfAfter142800MicrosecondsWithoutAClock)
{
    // handleTimeout returns 1 both without a clock and when it stepped, and 0 when it waited.
    EXPECT_EQ(relay.handleTimeout(), 1) << "no clock yet";
    hand(VRL_CLOCK, 40, 16);
    EXPECT_EQ(relay.getExpectedSeq(), 40u);
    // The first step comes just past 142800 µs after the clock: 0 at exactly that time, 1 one
    // microsecond later. The next steps come 92800 µs apart: 0 at 92799, 1 at 92801.
    kernel.advance(142800 * 1000);
    EXPECT_EQ(relay.handleTimeout(), 0);
    kernel.advance(1000);
    EXPECT_EQ(relay.handleTimeout(), 1);
    EXPECT_EQ(relay.getExpectedSeq(), 41u);
    kernel.advance(92799 * 1000);
    EXPECT_EQ(relay.handleTimeout(), 0);
    kernel.advance(2000);
    EXPECT_EQ(relay.handleTimeout(), 1);
    EXPECT_EQ(relay.getExpectedSeq(), 42u);
    // Forgets the clock: expected goes back to 0 and handleTimeout reports 1 as before any clock.
    relay.resetSequenceState();
    EXPECT_EQ(relay.handleTimeout(), 1);
    EXPECT_EQ(relay.getExpectedSeq(), 0u);
    // A clock numbered 0 is a clock like any other.
    hand(VRL_CLOCK, 0, 16);
    kernel.advance(142801 * 1000);
    EXPECT_EQ(relay.handleTimeout(), 1);
    EXPECT_EQ(relay.getExpectedSeq(), 1u);
}

TEST_F(RelayPlayout, AShortControlPacketGoesOutWithItsMissingBytesZeroed)
{
    // Payloads of 20 and 0 bytes are both padded to 36, so each goes out as 16 + 36 = 52 bytes
    // with a valid CRC.
    for (unsigned payload : {20u, 0u}) {
        SCOPED_TRACE(payload);
        peer.clear();
        const Bytes control = vrlBytes(VRL_FM_CONTROL, 600 + payload, payload);
        relay.sendE2XPacket(makePacket(control));
        run(600 * kMs);
        ASSERT_EQ(peer.packets().size(), 1u);
        const Bytes &got = peer.packets()[0];
        ASSERT_EQ(got.size(), 52u);
        EXPECT_TRUE(vrlCrcValid(got));
        Bytes body = payloadFor(VRL_FM_CONTROL, 600 + payload, payload);
        body.resize(36, 0);
        EXPECT_EQ(Bytes(got.begin() + 16, got.end()), body);
    }
}

TEST_F(RelayPlayout, AResetPacketGoesOutAtOnceAndStatisticsFollowTheProtocol)
{
    hand(VRL_RESET, 500, 0);
    // A reset packet is not filed in the relay buffer; it is already waiting when the peer drains.
    EXPECT_EQ(relay.getRelayBuffer()->getCount(), 0u);
    peer.drain();
    ASSERT_EQ(peer.packets().size(), 1u);
    EXPECT_EQ(vrlType(peer.packets()[0]), VRL_RESET);
    char text[512];
    // Gives a positive length with the fixture's own protocol setting, but 0 once
    // transportProtocol is PROTOCOL_UDP.
    EXPECT_GT(relay.printStatistics(text, sizeof(text)), 0);
    cfg.transportProtocol = PROTOCOL_UDP;
    EXPECT_EQ(relay.printStatistics(text, sizeof(text)), 0);
}

} // namespace
} // namespace relaytest
