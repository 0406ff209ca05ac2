// Two engines chained on loopback: an exporter of our own sends to a
// relaying engine, which relays to an engine on air; segments are lost on
// each hop, stale clocks and floods come from the exporter's address, and
// the engine on air still hands out every packet once, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "e2xencap/test/relay_chain_rig.h"

namespace chaintest {
namespace {

struct ChainTest : ChainRig {
    // The exporter's stream of `count` data packets numbered from 1000, each
    // beside its period's clock, and 20 periods more of clocks to play it
    // out; before each period's main-loop steps, `beforePeriod` may act.
    template <typename F>
    void stream(uint32_t count, F beforePeriod)
    {
        exporterPeer.setNextSeq(0); // data segment i carries VRL packet 1000 + i
        for (uint32_t i = 0; i < count + 20; i++) {
            const uint32_t seq = 1000 + i;
            at((i + 1) * kPacketPeriodNs - 1, [this, seq, count] {
                send(exporter::vrlPacket(VRL_CLOCK, seq, Bytes(16, 1)));
                if (seq < 1000 + count)
                    send(exporter::vrlPacket(VRL_FM_DATA, seq, payloadFrom(kExporterBytes, seq, 300)));
            });
        }
        for (uint32_t period = 0; period < count + 20; period++) {
            beforePeriod(period);
            for (int s = 0; s < 8; s++)
                step();
        }
    }

    std::vector<uint32_t> handedOut() const
    {
        std::vector<uint32_t> out;
        for (const Handed &h : handed)
            out.push_back(h.seq);
        return out;
    }

    static std::vector<uint32_t> numbered(uint32_t from, uint32_t count)
    {
        std::vector<uint32_t> out;
        for (uint32_t seq = from; seq < from + count; seq++)
            out.push_back(seq);
        return out;
    }
};

TEST_F(ChainTest, TheEngineOnAirPlaysEveryPacketOnceInOrderDespiteLossOnBothHops)
{
    exporterPeer.dropOnce(5);
    exporterPeer.dropOnce(17);
    stream(40, [this](uint32_t period) {
        // On the second hop: the next clock segment and the data segment
        // behind it are corrupted.
        if (period == 12 || period == 25)
            relay().getDestinations()->setDropCount(2);
    });

    EXPECT_EQ(handedOut(), numbered(1000, 40));
    EXPECT_EQ(exporterPeer.resent(), (std::vector<uint16_t>{5, 17}));
    EXPECT_GE(relay().getStatistics()->retransmitCount, 2u);
    EXPECT_GE(airEngine.reassembler.getRetransmissions(), 2u);
}

// A clock segment numbered far behind the stream, sent from the exporter's
// address with valid checks: the relay does not take the clock, and it must
// then move nothing, least of all flush what the relay holds.
struct StaleClockTest : ChainTest {
    void streamWithStaleClocks(uint32_t firstPeriod, uint32_t periods)
    {
        stream(40, [&](uint32_t period) {
            if (period >= firstPeriod && period < firstPeriod + periods)
                exporterPeer.sendSegments(exporterPeer.cut(exporter::vrlPacket(VRL_CLOCK, 500, Bytes(16, 1))));
        });
    }
};

TEST_F(StaleClockTest, OneStaleClockCostsTheEngineOnAirNothing)
{
    streamWithStaleClocks(20, 1);
    EXPECT_EQ(handedOut(), numbered(1000, 40));
}

TEST_F(StaleClockTest, AStaleClockEveryPeriodFor20PeriodsCostsTheEngineOnAirNothing)
{
    streamWithStaleClocks(10, 20);
    EXPECT_EQ(handedOut(), numbered(1000, 40));
}

// Floods from the exporter's address with valid checks, into the relaying
// engine's acceptance: control packets numbered far ahead, and one data
// packet replayed over and over. The relay holds no more than its buffer
// time, real groups are filed in a few steps, and the engine on air still
// plays every number once, in order.
TEST_F(ChainTest, FloodsLeaveTheRelayItsBufferTimeAndTheEngineOnAirEveryPacket)
{
    e2x_transport &r = relay();
    const e2x_scheduler *shaper = r.getScheduler();
    uint32_t afterControlFlood = 0;
    uint64_t mostQueued = 0;
    stream(40, [&](uint32_t period) {
        if (period == 15) {
            for (uint32_t i = 0; i < 5000; i++)
                relayEngine.feed(VRL_FM_CONTROL, 1000000 + i, 36);
            afterControlFlood = r.getRelayBuffer()->getCount();
            // Kept aside no longer than the stream's next clock.
            EXPECT_LE(r.getNewStreamBytes(), r.relayBufferRoom());
        }
        if (period == 25) {
            for (uint32_t i = 0; i < 2000; i++)
                relayEngine.feed(VRL_FM_DATA, 1026, 1724);
        }
        mostQueued = std::max(mostQueued, shaper->getMainQueueBytes());
        EXPECT_LE(r.getRelayBufferBytes(), r.relayBufferRoom()) << period;
        if (period == 16) {
            EXPECT_EQ(r.getNewStream()->getCount(), 0u);
        }
    });
    // The stream's five groups in the buffer and the one ahead of its clock.
    EXPECT_LE(afterControlFlood, 12u);
    EXPECT_EQ(r.getStatistics()->refusedFar, 5000u);
    // The replayed packet came a period before the stream's own 1026, which
    // is refused as its copy like the other 1999.
    EXPECT_EQ(r.getStatistics()->refusedDuplicates, 2000u);
    EXPECT_LE(mostQueued, 2u * (870 + 64)) << "one packet of the replays";
    EXPECT_EQ(handedOut(), numbered(1000, 40));
}

// Forged packets beside the stream numbered where it stands: at or just
// behind its newest data, which runs two periods ahead of its clock. A
// second packet of a type and number the relay holds is a copy whatever its
// bytes: each flood costs a packet a number at most, and every real data
// packet reaches the engine on air with its own bytes.
struct CopyFlood {
    const char *name;
    uint32_t type;
    uint32_t offset; // from the period's clock
    unsigned payload;
};
void PrintTo(const CopyFlood &c, std::ostream *os) { *os << c.name; }

class CopyFloodTest : public ChainRig, public testing::WithParamInterface<CopyFlood> {};

TEST_P(CopyFloodTest, CostsTheStreamNothing)
{
    const CopyFlood f = GetParam();
    airEngine.link.setSequenceCheck(0); // each loss counts alone
    Stream s;
    s.dataBytes = [](uint32_t) { return 1596u; };
    const uint64_t start = kernel.now() + 1;
    for (uint32_t k = 5; k < 35; k++) {
        const uint32_t seq = s.firstClock + k + f.offset;
        // 400 a period, once the period's own packets are in.
        at(start + k * kPacketPeriodNs + 30 * kMs, [this, f, seq] {
            testing::internal::CaptureStdout();
            for (uint32_t i = 0; i < 400; i++)
                relayEngine.link.handlePacket(
                    packetOf(exporter::vrlPacket(f.type, seq, payloadFrom(kForgedBytes, seq, f.payload, i + 1))));
            testing::internal::GetCapturedStdout();
        });
    }
    uint64_t mostHeld = 0;
    afterStep = [this, &mostHeld] { mostHeld = std::max(mostHeld, relay().getRelayBufferBytes()); };
    runUntil(schedule(s, start) + 3000 * kMs);
    EXPECT_EQ(lost(s), 0u);
    EXPECT_EQ(handedFrom(kForgedBytes), 0u);
    EXPECT_GE(relay().getStatistics()->refusedDuplicates, 30u * 399);
    EXPECT_LE(mostHeld, relay().relayBufferRoom());
}

INSTANTIATE_TEST_SUITE_P(Floods, CopyFloodTest,
                         testing::Values(CopyFlood{"ControlOneAheadOfTheClock", VRL_FM_CONTROL, 1, 36},
                                         CopyFlood{"DataAtTheClocksNumber", VRL_FM_DATA, 0, 1596},
                                         CopyFlood{"DataOneBehindTheNewest", VRL_FM_DATA, 1, 1596}),
                         [](const testing::TestParamInfo<CopyFlood> &i) { return std::string(i.param.name); });

} // namespace
} // namespace chaintest
