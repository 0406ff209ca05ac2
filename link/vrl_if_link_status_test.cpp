// The link's data time-out on the simulated board: the FPGA model's 50 MHz
// counter, read through the real fpga_if, measures the silence after the last
// data packet, and the main loop's poll of the link status sees it.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "hwif/test/fpga_board_rig.h"
#include "link/link_test_rig.h"

namespace {

using fpga_if_test::kNsPerCount;

const uint64_t kPeriod = 4643900;  // one packet period in 50 MHz ticks
const uint64_t kCounterWrap = 1ull << 32;
const unsigned kPeriodsBeforeData = 40;
const unsigned kPeriodsOfData = 40;

// A non-OK status the main loop saw, with the ticks since the last data packet.
using Seen = std::pair<int, uint64_t>;

struct StatusCase {
    const char *name;
    uint32_t maxMissingPkts;
    uint32_t pfdAtZero;         // where the FPGA's counter stands at board time 0
    uint32_t dataType;
    uint32_t duringSilence;     // a packet type sent every period of the silence; 0 none
    bool resetAfterData;        // a VRL_RESET right after the last data packet
    uint64_t silence;           // ticks of silence watched
    std::vector<Seen> seen;     // the restart reopens the link; a reset ends the watch
    int statusAfterSilence;
};

// The main loop's part: the board clock moves on, the FPGA's events are
// handled, and the link status is polled.
struct StatusBoard {
    fpga_if_test::Rig fpga;
    linktest::LinkRig rig;
    uint64_t ticksNow = 0;  // ticks since the board came up, as this test moved them

    explicit StatusBoard(const board::FpgaParams &params) : fpga(params)
    {
        EXPECT_EQ(fpga.dev.devOpen(), 0);
        rig.link.setFriends(&rig.cfg, &fpga.dev, &rig.panel, &rig.slave, &rig.reassembler, &rig.relay);
    }
    ~StatusBoard() { EXPECT_EQ(fpga.dev.devClose(), 0); }

    void waitUntil(uint64_t ticks)
    {
        fpga.run((ticks - ticksNow) * kNsPerCount);
        ticksNow = ticks;
    }
};

board::FpgaParams counterAt(uint32_t pfdAtZero)
{
    board::FpgaParams params;
    params.pfdAtZero = pfdAtZero;
    return params;
}

const uint32_t kWrapMidSilence = static_cast<uint32_t>(kCounterWrap - (kPeriodsBeforeData + kPeriodsOfData + 10) * kPeriod);

class LinkStatus : public host::test::BoardTest {};

TEST_F(LinkStatus, DataTimeOutRestartsTheLinkOnceAfterTheAllowedSilence)
{
    const StatusCase cases[] = {
        {"default 32: one tick past 32 periods", 32, 0, VRL_FM_DATA, 0, false, 96 * kPeriod,
         {{LINK_STATUS_RESTART, 32 * kPeriod + 1}}, LINK_STATUS_OK},
        {"one period allowed", 1, 0, VRL_FM_DATA, 0, false, 40 * kPeriod,
         {{LINK_STATUS_RESTART, kPeriod + 1}}, LINK_STATUS_OK},
        {"AM data counts as data", 32, 0, VRL_AM_DATA, 0, false, 96 * kPeriod,
         {{LINK_STATUS_RESTART, 32 * kPeriod + 1}}, LINK_STATUS_OK},
        {"control packets do not hold the time-out off", 32, 0, VRL_FM_DATA, VRL_FM_CONTROL, false, 96 * kPeriod,
         {{LINK_STATUS_RESTART, 32 * kPeriod + 1}}, LINK_STATUS_OK},
        {"the counter wraps during the silence", 32, kWrapMidSilence, VRL_FM_DATA, 0, false, 96 * kPeriod,
         {{LINK_STATUS_RESTART, 32 * kPeriod + 1}}, LINK_STATUS_OK},
        {"1000 periods: longer than the counter's wrap", 1000, 0, VRL_FM_DATA, 0, false, 1100 * kPeriod,
         {{LINK_STATUS_RESTART, 1000 * kPeriod + 1}}, LINK_STATUS_OK},
        {"0 switches the time-out off", 0, 0, VRL_FM_DATA, 0, false, 1100 * kPeriod, {}, LINK_STATUS_OK},
        {"a reset wins over the time-out", 32, 0, VRL_FM_DATA, 0, true, 96 * kPeriod,
         {{LINK_STATUS_RESET, 0}}, LINK_STATUS_RESET},
        {"a reset wins with the time-out off", 0, 0, VRL_FM_DATA, 0, true, 96 * kPeriod,
         {{LINK_STATUS_RESET, 0}}, LINK_STATUS_RESET},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.name);
        StatusBoard b(counterAt(c.pfdAtZero));
        b.rig.cfg.maxMissingPkts = c.maxMissingPkts;
        uint32_t seq = 1;

        // No data yet: nothing to miss, however long the wait.
        for (unsigned i = 1; i <= kPeriodsBeforeData; i++) {
            b.waitUntil(i * kPeriod);
            ASSERT_EQ(b.rig.link.getLinkStatus(), LINK_STATUS_OK) << "before any data, period " << i;
        }

        // Data every period keeps the link up; each poll comes exactly one
        // period after the packet before, which is not more than the time-out.
        uint64_t lastData = 0;
        for (unsigned i = 0; i < kPeriodsOfData; i++) {
            ASSERT_EQ(b.rig.feed(c.dataType, seq++), 0);
            lastData = b.ticksNow;
            b.waitUntil(lastData + kPeriod);
            ASSERT_EQ(b.rig.link.getLinkStatus(), LINK_STATUS_OK) << "data period " << i;
        }
        ASSERT_EQ(b.rig.feed(c.dataType, seq++), 0);
        lastData = b.ticksNow;
        if (c.resetAfterData) {
            ASSERT_EQ(b.rig.feed(VRL_RESET, seq++), 0);
        }

        // The silence, polled every period and on both sides of the time-out.
        std::set<uint64_t> polls;
        for (uint64_t t = 0; t <= c.silence; t += kPeriod)
            polls.insert(t);
        const uint64_t timeOut = static_cast<uint64_t>(c.maxMissingPkts) * kPeriod;
        polls.insert({timeOut, timeOut + 1});
        std::vector<Seen> seen;
        for (uint64_t t : polls) {
            b.waitUntil(lastData + t);
            if (c.duringSilence != 0 && t % kPeriod == 0 && t != 0)
                b.rig.feed(c.duringSilence, seq++);
            const int status = b.rig.link.getLinkStatus();
            if (status == LINK_STATUS_OK)
                continue;
            seen.push_back({status, b.ticksNow - lastData});
            if (status == LINK_STATUS_RESET)
                break;
            // The network set-up that a restart runs opens the link again.
            testing::internal::CaptureStdout();
            b.rig.link.open();
            testing::internal::GetCapturedStdout();
        }
        EXPECT_EQ(seen, c.seen);
        b.waitUntil(lastData + c.silence);
        EXPECT_EQ(b.rig.link.getLinkStatus(), c.statusAfterSilence);
    }
}

// Data that the engine refused is no data it has: a full buffer that no
// one takes from (a forger's far numbers once filled it, say) refuses the
// stream, and the time-out restarts the link all the same, whereas the same
// stream taken and handed out holds it off.
TEST_F(LinkStatus, DataRefusedByAFullBufferDoesNotHoldTheTimeOutOff)
{
    for (bool handedOut : {false, true}) {
        SCOPED_TRACE(handedOut ? "handed out" : "refused");
        StatusBoard b(counterAt(0));
        uint32_t seq = 1;
        for (; seq <= vrl_if::REORDER_BUFFER_CAP; seq++)
            ASSERT_EQ(b.rig.feed(VRL_FM_DATA, seq), 0);
        if (handedOut)
            b.rig.drain();
        const uint64_t filled = b.ticksNow;
        std::vector<Seen> seen;
        for (unsigned i = 1; i <= 40 && seen.empty(); i++) {
            b.waitUntil(filled + i * kPeriod);
            b.rig.feed(VRL_FM_DATA, seq++);
            if (handedOut)
                b.rig.drain();
            b.waitUntil(filled + i * kPeriod + 1);
            const int status = b.rig.link.getLinkStatus();
            if (status != LINK_STATUS_OK)
                seen.push_back({status, b.ticksNow - filled});
        }
        if (handedOut) {
            EXPECT_EQ(seen, std::vector<Seen>{});
            EXPECT_EQ(b.rig.stats().overflowDrops, 0u);
        } else {
            EXPECT_EQ(seen, (std::vector<Seen>{{LINK_STATUS_RESTART, 32 * kPeriod + 1}}));
            EXPECT_EQ(b.rig.stats().overflowDrops, 32u);
        }
    }
}

} // namespace
