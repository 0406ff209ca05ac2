// Every bound the relay takes from its configuration admits, with room to
// spare, every stream that configuration admits: data of the largest size
// the budget allows, sent well ahead of its clock, peaks that average
// within the budget, the control packets the relay inserts, at any buffer
// depth, with the main bandwidth up to the maximum, and over HDP whatever
// the E2X settings say. Each stream runs at its bound with a flood beside
// it, forged packets numbered ahead of it in its reach, which the bound is
// for: the relay holds no more than its bounds and the stream loses nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "e2xencap/test/relay_chain_rig.h"
#include "hdp/ferrow_hdp.h"

namespace chaintest {
namespace {

struct BoundCase {
    const char *name;
    int maxBandwidth;
    int mainBandwidth;
    int depth;
    int insertionRate;
    bool overHdp;       // the relay sends on as HDP frames by UDP
    bool exporterOnHdp; // the exporter sends HDP frames (data beside its clock)
    uint32_t lead;      // over E2X, data numbered this far ahead of its clock
    std::function<unsigned(uint32_t)> dataBytes;
    unsigned lost; // packets the onward HDP link drops while it comes up
};
void PrintTo(const BoundCase &c, std::ostream *os) { *os << c.name; }

class HonestAtItsBound : public ChainRig, public testing::WithParamInterface<BoundCase> {};

TEST_P(HonestAtItsBound, LosesNothingBesideAFlood)
{
    const BoundCase &c = GetParam();
    e2xCfg.maxBandwidth = c.maxBandwidth;
    e2xCfg.mainBandwidth = c.mainBandwidth;
    e2xCfg.packetBufferDepth = c.depth;
    e2xCfg.ctrlPktInsertionRate = c.insertionRate;
    if (c.overHdp)
        relayOverHdp();
    airEngine.link.setSequenceCheck(0); // each loss counts alone
    Stream s;
    s.dataPackets = 60;
    s.lead = c.lead;
    s.overHdp = c.exporterOnHdp;
    s.dataBytes = c.dataBytes;
    const uint64_t start = kernel.now() + 1;
    // The flood: 40 control packets a period of 1500 bytes, numbered 100 to
    // 500 ahead of the clock, from the exporter's address with valid checks.
    uint32_t forged = 0;
    for (uint32_t k = 5; k < 40; k++) {
        at(start + k * kPacketPeriodNs + 30 * kMs, [this, k, &forged] {
            testing::internal::CaptureStdout();
            for (uint32_t i = 0; i < 40; i++, forged++) {
                const uint32_t seq = 1000 + k + 100 + forged % 400;
                relayEngine.link.handlePacket(
                    packetOf(exporter::vrlPacket(VRL_FM_CONTROL, seq, payloadFrom(kForgedBytes, seq, 1500))));
            }
            testing::internal::GetCapturedStdout();
        });
    }
    const e2x_scheduler *shaper = relay().getScheduler();
    uint64_t mostHeld = 0, mostQueued = 0;
    bool heldWithin = true, queuedWithin = true;
    afterStep = [&] {
        mostHeld = std::max(mostHeld, relay().getRelayBufferBytes());
        mostQueued = std::max(mostQueued, shaper->getMainQueueBytes());
        heldWithin = heldWithin && relay().getRelayBufferBytes() <= relay().relayBufferRoom();
        queuedWithin = queuedWithin && shaper->getMainQueueBytes() <= shaper->mainQueueRoom();
    };
    runUntil(schedule(s, start) + 3000 * kMs);
    EXPECT_EQ(lost(s), c.lost);
    EXPECT_TRUE(heldWithin) << mostHeld;
    EXPECT_TRUE(queuedWithin) << mostQueued;
    EXPECT_GT(mostHeld, relay().relayBufferRoom() / 2) << "the flood filled the buffer";
}

unsigned largestForMainBudget(int mainBandwidth)
{
    // The payload whose two segments, with their overhead, take one cycle's
    // main budget exactly.
    return static_cast<unsigned>(e2x_scheduler::bytesPerCycle(mainBandwidth)) - 2 * 64 - VRL_HEADER_SIZE;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HonestAtItsBound,
    testing::Values(
        BoundCase{"LargestDataFourBlocksAheadAtMainEqualToMax", 300000, 300000, 5, 16, false, false, 4,
                  [](uint32_t) { return largestForMainBudget(300000); }, 0},
        BoundCase{"LargestDataTwoAheadAt600000", 600000, 600000, 5, 16, false, false, 2,
                  [](uint32_t) { return largestForMainBudget(600000); }, 0},
        BoundCase{"LargestDataFourAheadAtDepth0MainEqualToMax", 300000, 300000, 0, 16, false, false, 4,
                  [](uint32_t) { return largestForMainBudget(300000); }, 0},
        BoundCase{"LargestDataWithTheInsertedControlAtDepth0", 300000, 150000, 0, 16, false, false, 2,
                  [](uint32_t) { return largestForMainBudget(150000); }, 0},
        // Twice the main budget for 5 blocks in 20, 806 bytes otherwise:
        // 1474.5 bytes a block on average, under the 1740 of the budget.
        BoundCase{"PeaksThatAverageWithinTheBudget", 300000, 150000, 5, 16, false, false, 2,
                  [](uint32_t seq) { return (seq - 1002) % 20 < 5 ? 3480u : 806u; }, 0},
        BoundCase{"PeaksThatAverageWithinTheBudgetAtDepth0", 300000, 150000, 0, 16, false, false, 2,
                  [](uint32_t seq) { return (seq - 1002) % 20 < 5 ? 3480u : 806u; }, 0},
        // The link coming up drops the first data packet.
        BoundCase{"HdpRelayOf8000ByteData", 300000, 150000, 5, 16, true, true, 0, [](uint32_t) { return 8000u; }, 1},
        BoundCase{"HdpRelayOfTheLargestFrame", 300000, 150000, 5, 16, true, true, 0,
                  [](uint32_t) { return HDP_MAX_PAYLOAD; }, 1},
        BoundCase{"HdpRelayOfTheLargestFrameTwoAheadFromE2x", 300000, 150000, 5, 16, true, false, 2,
                  [](uint32_t) { return HDP_MAX_PAYLOAD; }, 0}),
    [](const testing::TestParamInfo<BoundCase> &i) { return std::string(i.param.name); });

} // namespace
} // namespace chaintest
