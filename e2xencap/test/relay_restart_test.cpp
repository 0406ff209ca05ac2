// An exporter that restarts its numbering, far ahead, a little behind, to a
// low number or to 0, at once or after a pause: the relay plays the old
// stream out to its last packet and follows the new one from its first, as
// soon as the new one's clock allows. Numbers forged beside a live stream,
// far from it, low or behind it, never take its place.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "e2xencap/test/relay_chain_rig.h"

namespace chaintest {
namespace {

struct Restart {
    const char *name;
    uint32_t firstClock; // of the new numbering; the old one's next would be 1040
    uint64_t pauseMs;
};
void PrintTo(const Restart &c, std::ostream *os) { *os << c.name; }

class RestartTest : public ChainRig, public testing::WithParamInterface<Restart> {};

TEST_P(RestartTest, CostsNeitherStreamAPacket)
{
    const Restart &r = GetParam();
    // Each stream's losses count alone, and the engine on air follows any
    // numbering.
    airEngine.link.setSequenceCheck(0);
    Stream old;
    old.tail = 0;
    Stream renumbered;
    renumbered.firstClock = r.firstClock;
    renumbered.dataPackets = 30;
    renumbered.source = kRenumberedBytes;
    const uint64_t start = kernel.now() + 1;
    const uint64_t restart = start + old.periods() * kPacketPeriodNs + r.pauseMs * kMs;
    schedule(old, start);
    runUntil(schedule(renumbered, restart) + 3000 * kMs);
    EXPECT_EQ(lost(old), 0u);
    EXPECT_EQ(lost(renumbered), 0u);
    // The new stream's first data packet leaves when its clock has reached
    // the depth past it, and its cycle comes: as if it had been the stream
    // from the start.
    uint64_t first = UINT64_MAX;
    for (const Handed &h : handed)
        if (h.source == kRenumberedBytes)
            first = std::min(first, h.at);
    ASSERT_NE(first, UINT64_MAX);
    const uint32_t depth = static_cast<uint32_t>(e2xCfg.packetBufferDepth);
    EXPECT_LT(first - restart, (renumbered.lead + depth + 2) * kPacketPeriodNs);
}

INSTANTIATE_TEST_SUITE_P(Numberings, RestartTest,
                         testing::Values(Restart{"FarAhead", 1040 + 600000, 0},
                                         Restart{"FarAheadAfter300Ms", 1040 + 600000, 300},
                                         Restart{"FarAheadAfter700Ms", 1040 + 600000, 700},
                                         Restart{"Behind", 1040 - 100, 0}, Restart{"BehindAfter300Ms", 1040 - 100, 300},
                                         Restart{"BehindAfter700Ms", 1040 - 100, 700}, Restart{"ToALowNumber", 3, 0},
                                         Restart{"ToALowNumberAfter300Ms", 3, 300}, Restart{"ToZero", 0, 0},
                                         Restart{"ToZeroAfter700Ms", 0, 700}),
                         [](const testing::TestParamInfo<Restart> &i) { return std::string(i.param.name); });

// Each period, from the exporter's address with valid checks: a clock and a
// data packet far ahead, a low number and 0, and numbers a hundred behind
// the stream. The stream goes on whole; nothing forged gets through, and
// what was kept aside never outlives the stream's next clock.
class ForgedNumbers : public ChainRig {};

TEST_F(ForgedNumbers, BesideALiveStreamNeverTakeItsPlace)
{
    airEngine.link.setSequenceCheck(0);
    Stream s;
    const uint64_t start = kernel.now() + 1;
    // From the stream's first release on, so a hundred behind is behind it.
    for (uint32_t k = 6; k < 40; k++) {
        const uint32_t clock = s.firstClock + k;
        at(start + k * kPacketPeriodNs + 30 * kMs, [this, clock] {
            for (uint32_t seq : {clock + 600000, 3u, 0u, clock - 100}) {
                relayEngine.link.handlePacket(packetOf(exporter::vrlPacket(VRL_CLOCK, seq, {})));
                relayEngine.link.handlePacket(
                    packetOf(exporter::vrlPacket(VRL_FM_DATA, seq + 2, payloadFrom(kForgedBytes, seq + 2, 300))));
            }
        });
    }
    uint64_t mostKept = 0;
    afterStep = [this, &mostKept] { mostKept = std::max<uint64_t>(mostKept, relay().getNewStream()->getCount()); };
    runUntil(schedule(s, start) + 3000 * kMs);
    EXPECT_EQ(lost(s), 0u);
    EXPECT_EQ(handedFrom(kForgedBytes), 0u);
    EXPECT_LE(mostKept, 8u) << "a period's forgeries at most";
    EXPECT_EQ(relay().getStatistics()->refusedFar, 34u * 6);
}

} // namespace
} // namespace chaintest
