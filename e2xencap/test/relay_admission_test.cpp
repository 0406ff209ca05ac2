// What the relay takes into its buffer and its main queue from any sender:
// nothing numbered far from the stream it plays out or behind what it
// released (until that stream has ended), no second packet of a type and
// number it holds, and no more than the blocks a stream spans in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "e2xencap/test/relay_rig.h"
#include "hdp/ferrow_hdp.h"
#include "link/vrl_if.h"

namespace relaytest {
namespace {

const uint32_t kFar = vrl_if::FAR_AHEAD_LIMIT;

class RelayAdmission : public RelayTest {
protected:
    uint64_t refusedFar() const { return relay.getStatistics()->refusedFar; }
};

struct FarCase {
    const char *name;
    uint32_t type;
    uint32_t offset; // from the stream's clock, modulo 2^32
    int taken;
};

TEST_F(RelayAdmission, NumbersFarFromTheStreamAreRefusedAcrossTheWrap)
{
    const uint32_t clock = 0xFFFFFF00u; // the reach crosses the wrap of the counter
    ASSERT_EQ(hand(VRL_CLOCK, clock, 16), 1);
    const FarCase cases[] = {
        {"control just inside the reach ahead", VRL_FM_CONTROL, kFar - 1, 1},
        {"control at the reach ahead", VRL_FM_CONTROL, kFar, 0},
        {"control just inside the reach behind", VRL_FM_CONTROL, 0u - (kFar - 1), 1},
        {"control at the reach behind", VRL_FM_CONTROL, 0u - kFar, 0},
        {"control half the counter away", VRL_FM_CONTROL, 0x80000000u, 0},
        {"data just inside the reach ahead", VRL_FM_DATA, kFar - 1, 1},
        {"data at the reach ahead", VRL_FM_DATA, kFar, 0},
        {"a clock at the reach ahead", VRL_CLOCK, kFar, 0},
    };
    uint32_t far = 0;
    for (const FarCase &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t held = relay.getRelayBuffer()->getCount();
        EXPECT_EQ(hand(c.type, clock + c.offset, 100), c.taken);
        EXPECT_EQ(relay.getRelayBuffer()->getCount(), held + static_cast<uint32_t>(c.taken));
        far += c.taken ? 0 : 1;
        // Kept aside in case the stream has ended; it has not.
        EXPECT_EQ(relay.getNewStream()->getCount(), far);
        EXPECT_EQ(relay.getExpectedSeq(), clock) << "a clock not taken moves nothing";
    }
    // The stream's next clock shows it goes on: what was kept aside is
    // refused.
    ASSERT_EQ(hand(VRL_CLOCK, clock + 1, 16), 1);
    EXPECT_EQ(relay.getNewStream()->getCount(), 0u);
    EXPECT_EQ(refusedFar(), far);
}

// One rule decides a new stream: a packet that does not follow the stream
// (far from it either way, or behind what it released: a restart to a low
// number, to 0, or a little behind) is kept aside; once nothing of the
// stream has been taken for as long as the play-out needs to send all it
// held, the next such packet starts the new stream with what was kept,
// after the old stream's remains have gone out. Until then a live stream
// keeps it out.
TEST_F(RelayAdmission, AStreamStartingAgainAnywhereIsTakenWholeOnceTheOldOneHasPlayedOut)
{
    // With the default depth of 5 the play-out sends all it held within
    // 142.8 ms and five blocks of 92.8 ms after the last packet taken.
    const uint64_t playedOut = (142800 + 5 * 92800) * 1000ull;
    const uint32_t base = 2000;
    for (uint32_t restart : {600000u, 3u, 0u, base + 22 - 100}) {
        SCOPED_TRACE(restart);
        peer.clear();
        ASSERT_EQ(hand(VRL_CLOCK, base, 16), 1);
        // The stream lives on for 2 s, and the packets of the other are
        // refused at each of its clocks.
        for (uint32_t i = 1; i <= 22; i++) {
            kernel.advance(92800 * 1000);
            // Once a release makes a number behind the stream stale.
            if (i > 7) {
                EXPECT_EQ(hand(VRL_FM_DATA, restart, 100), 0);
            }
            ASSERT_EQ(hand(VRL_CLOCK, base + i, 16), 1);
            relay.processE2XPackets(base + i);
            EXPECT_EQ(hand(VRL_FM_DATA, base + i + 2, 100), 1);
        }
        EXPECT_EQ(relay.getNewStream()->getCount(), 0u);
        // The stream stops; the other starts at once and is kept up to the
        // play-out time.
        EXPECT_EQ(hand(VRL_CLOCK, restart, 16), 0);
        EXPECT_EQ(hand(VRL_FM_DATA, restart + 2, 100), 0);
        kernel.advance(playedOut);
        EXPECT_EQ(hand(VRL_CLOCK, restart + 1, 16), 0);
        EXPECT_EQ(relay.getNewStream()->getCount(), 3u);
        // Just after it, the next one starts the stream with all three; the
        // old stream's data ahead of its clock went out first.
        kernel.advance(1000);
        EXPECT_EQ(hand(VRL_FM_DATA, restart + 3, 100), 1);
        EXPECT_EQ(relay.getNewStream()->getCount(), 0u);
        EXPECT_EQ(relay.getRelayBuffer()->getCount(), 4u);
        EXPECT_EQ(relay.getExpectedSeq(), restart + 1);
        run(600 * kMs);
        bool lastOldDataOut = false;
        for (const Bytes &p : peer.packets())
            lastOldDataOut = lastOldDataOut || (vrlType(p) == VRL_FM_DATA && vrlSeq(p) == base + 24);
        EXPECT_TRUE(lastOldDataOut);
        relay.flushRelayBuffer();
        relay.resetSequenceState();
    }
}

// When the stream has ended, what was kept aside beside the one that goes
// on is refused: the newest clock sets the stream.
TEST_F(RelayAdmission, AfterALapseTheStreamThatGoesOnIsTheOneFollowed)
{
    ASSERT_EQ(hand(VRL_CLOCK, 2000, 16), 1);
    ASSERT_EQ(hand(VRL_FM_DATA, 2002, 100), 1);
    kernel.advance(100 * kMs);
    EXPECT_EQ(hand(VRL_CLOCK, 900000, 16), 0);
    // The new stream's clocks are kept aside up to the sixth, 656.8 ms
    // after the old stream's last packet, past the 606.8 ms of its play-out.
    for (uint32_t clock = 5000; clock <= 5005; clock++) {
        kernel.advance(92800 * 1000);
        EXPECT_EQ(hand(VRL_CLOCK, clock, 16), clock == 5005 ? 1 : 0) << clock;
    }
    EXPECT_EQ(relay.getExpectedSeq(), 5005u);
    EXPECT_EQ(relay.getRelayBuffer()->getCount(), 6u);
    EXPECT_EQ(refusedFar(), 1u);
    run(100 * kMs);
    ASSERT_EQ(peer.packets().size(), 2u) << "the old stream's remains went out";
    EXPECT_EQ(vrlSeq(peer.packets()[1]), 2002u);
}

// Nothing released yet is nothing to be stale against, and a release is a
// number like any other, 0 included: a stream numbered in the upper half of
// the counter is relayed from the start; once a group is released, what lies
// behind it is stale, up to exactly half the counter, across the wrap too.
TEST_F(RelayAdmission, WhatLiesBehindTheReleaseIsStaleWhereverItIs)
{
    for (uint32_t first : {0x90000000u, 0xFFFFFFFEu}) {
        SCOPED_TRACE(first);
        peer.clear();
        ASSERT_EQ(hand(VRL_CLOCK, first, 16), 1);
        ASSERT_EQ(hand(VRL_FM_DATA, first, 100), 1);
        ASSERT_EQ(hand(VRL_FM_DATA, first + 2, 100), 1);
        ASSERT_EQ(hand(VRL_CLOCK, first + 7, 16), 1);
        EXPECT_EQ(relay.processE2XPackets(first + 7), 0);
        EXPECT_EQ(relay.getLastReleasedSeq(), first + 2);
        EXPECT_EQ(hand(VRL_FM_DATA, first + 1, 100), 0) << "behind the release: stale";
        EXPECT_EQ(hand(VRL_CLOCK, first + 1, 16), 0) << "a clock behind it too";
        EXPECT_EQ(hand(VRL_FM_DATA, first + 2, 101), 1) << "the release's own number is not stale";
        run(600 * kMs);
        std::vector<std::pair<uint32_t, size_t>> data;
        for (const Bytes &p : peer.packets())
            if (vrlType(p) == VRL_FM_DATA)
                data.emplace_back(vrlSeq(p), p.size());
        EXPECT_EQ(data, (std::vector<std::pair<uint32_t, size_t>>{{first, 116}, {first + 2, 116}, {first + 2, 117}}));
        relay.flushRelayBuffer();
        relay.resetSequenceState();
    }
}

TEST_F(RelayAdmission, ASecondPacketOfATypeAndNumberIsACopyWhateverItsBytes)
{
    ASSERT_EQ(hand(VRL_CLOCK, 50, 16), 1);
    const Bytes data = vrlBytes(VRL_FM_DATA, 51, 1724);
    Bytes otherBody = payloadFor(VRL_FM_DATA, 51, 1724);
    otherBody[100] ^= 0x40;
    const Bytes other = exporter::vrlPacket(VRL_FM_DATA, 51, otherBody);
    EXPECT_EQ(relay.addNewE2XPacket(makePacket(data)), 1);
    for (int i = 0; i < 2000; i++)
        EXPECT_EQ(relay.addNewE2XPacket(makePacket(data)), 0);
    EXPECT_EQ(relay.addNewE2XPacket(makePacket(other)), 0) << "same number, other bytes";
    EXPECT_EQ(hand(VRL_FM_DATA, 51, 30), 0) << "same number, other length";
    EXPECT_EQ(relay.addNewE2XPacket(makePacket(vrlBytes(VRL_FM_CONTROL, 51, 1724))), 1) << "same number, other type";
    EXPECT_EQ(hand(VRL_FM_DATA, 52, 1724), 1) << "same type, next number";
    EXPECT_EQ(hand(VRL_CLOCK, 50, 16), 0);
    EXPECT_EQ(relay.getRelayBuffer()->getCount(), 4u);
    EXPECT_EQ(relay.getStatistics()->refusedDuplicates, 2003u);
}

// Full, the buffer gives up what the play-out needs last, and only for a
// packet it needs sooner.
TEST_F(RelayAdmission, AFullBufferGivesUpWhatLiesFurthestAheadForWhatThePlayOutNeedsSooner)
{
    // At the defaults: the span of 10 blocks, each 3480 bytes at 300000
    // bit/s with a clock and a control packet, 96 and 116 bytes with their
    // records.
    ASSERT_EQ(relay.relayBufferRoom(), 10u * (3480 + 96 + 116));
    ASSERT_EQ(hand(VRL_CLOCK, 1000, 16), 1);
    // Packets of 1724 bytes and a header, each counted with 64 more,
    // numbered ahead of the stream: 20 fit beside the clock.
    for (uint32_t i = 0; i < 20; i++)
        ASSERT_EQ(hand(VRL_FM_CONTROL, 1100 + i, 1724), 1);
    EXPECT_EQ(relay.getRelayBufferBytes(), 32u + 64 + 20 * (1740 + 64));
    EXPECT_EQ(hand(VRL_FM_CONTROL, 1120, 1724), 0) << "furthest ahead of all: refused";
    EXPECT_EQ(hand(VRL_AM_CONTROL, 1119, 1724), 0) << "no further ahead than the last: refused";
    EXPECT_EQ(relay.getStatistics()->refusedNoRoom, 2u);
    // The stream's own packet pushes out the one furthest ahead.
    EXPECT_EQ(hand(VRL_FM_DATA, 1001, 1724), 1);
    const packet *tail = static_cast<const packet *>(relay.getRelayBuffer()->getTail());
    EXPECT_EQ(tail->getSeq(), 1118u);
    EXPECT_EQ(relay.getStatistics()->refusedNoRoom, 3u);
    EXPECT_LE(relay.getRelayBufferBytes(), relay.relayBufferRoom());
    EXPECT_EQ(relay.getRelayBuffer()->getCount(), 21u);

    // An empty buffer takes a packet larger than its room: it still goes out.
    relay.flushRelayBuffer();
    EXPECT_EQ(relay.getRelayBufferBytes(), 0u);
    EXPECT_EQ(hand(VRL_FM_DATA, 1002, 60000), 1);
    EXPECT_EQ(hand(VRL_FM_DATA, 1003, 100), 0);
}

// Over HDP no bandwidth governs the link: the relay holds the span in
// packets of the largest an HDP frame carries, whatever maxBandwidth says;
// over E2X the same bandwidth bounds it.
TEST_F(RelayAdmission, AnHdpRelayHoldsWhatItCarriesWhateverTheBandwidth)
{
    cfg.maxBandwidth = 1000;
    cfg.mainBandwidth = 1000;
    for (protocol_enum protocol : {PROTOCOL_UDP, PROTOCOL_E2X}) {
        SCOPED_TRACE(protocol);
        cfg.transportProtocol = protocol;
        const bool hdp = protocol != PROTOCOL_E2X;
        // The clock's group, the five behind it and data four blocks ahead,
        // each the largest packet an HDP frame carries, with its clock.
        int taken = 0;
        for (uint32_t g = 0; g < 10; g++) {
            taken += hand(VRL_FM_DATA, 500 + g, HDP_MAX_PAYLOAD);
            if (g < 6)
                taken += hand(VRL_CLOCK, 500 + g, 16);
        }
        EXPECT_EQ(taken, hdp ? 16 : 1);
        EXPECT_LE(relay.getRelayBufferBytes(), hdp ? relay.relayBufferRoom() : VRL_HEADER_SIZE + HDP_MAX_PAYLOAD + 64);
        relay.flushRelayBuffer();
        relay.resetSequenceState();
    }
}

// The main queue drains at the main budget; a flood of distinct packets
// fills it no further than the span at the larger bandwidth's block, so a
// packet handed after it goes out within that many bytes at the main budget.
TEST_F(RelayAdmission, TheMainQueueHoldsTheSpanOfBlocksWhateverArrives)
{
    cfg.ctrlPktInsertionRate = 0;
    const e2x_scheduler *shaper = relay.getScheduler();
    relay.sendE2XPacket(makePacket(vrlBytes(VRL_CLOCK, 99, 16)));
    const uint64_t room = shaper->mainQueueRoom();
    ASSERT_EQ(room, 10u * 3480);
    for (uint32_t i = 0; i < 2000; i++) {
        relay.sendE2XPacket(makePacket(vrlBytes(VRL_FM_DATA, 100 + i, 1724)));
        ASSERT_LE(shaper->getMainQueueBytes(), room) << i;
    }
    // Two segments of 870 bytes, 934 each with their overhead, per packet:
    // 18 packets fit.
    EXPECT_EQ(shaper->getMainQueue()->getCount(), 36u);
    EXPECT_EQ(relay.getStatistics()->refusedNoRoom, 2000u - 18);
    // A packet handed now goes out within the cycles that clear the room
    // at 1740 bytes each, and one more.
    const Bytes last = vrlBytes(VRL_FM_DATA, 5000, 1724);
    const uint32_t cycles = static_cast<uint32_t>(room / 1740) + 1;
    for (uint32_t clock = 1; clock <= cycles; clock++) {
        kernel.advance(92800 * 1000);
        relay.sendE2XPacket(makePacket(vrlBytes(VRL_CLOCK, 200 + clock, 16)));
        if (clock == 1)
            relay.sendE2XPacket(makePacket(last));
        run(92800 * 1000, 4 * kMs);
    }
    run(200 * kMs);
    EXPECT_NE(std::find(peer.packets().begin(), peer.packets().end(), last), peer.packets().end());
}

} // namespace
} // namespace relaytest
