// Start-up synchronisation on clock packets, the Ethernet-locked loop that
// follows it, and the clock log, with an exporter that sends clock packets
// at board times of the test's choosing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <sys/stat.h>

#include "core/trace.h"
#include "hwif/test/fpga_board_rig.h"
#include "platform/host/syslog_capture.h"

namespace fpga_if_test {
namespace {

using host::test::BoardTest;

// One clock-packet period of the exporter: 2 x (464399 + 41/441) cycles of
// 10 MHz, the period of the engine's own divider, 92.88 ms.
const double kPacketPeriodNs = 92879818.6;

// The exporter: clock packets from clock count first on, one a period
// (plus offsetNs) with Gaussian arrival jitter of a fixed seed.
struct Exporter {
    Rig &rig;
    uint32_t first;
    double periodNs;
    double jitterNs;
    uint64_t startNs;
    std::mt19937 random{20261214};
    std::normal_distribution<double> jitter{0.0, 1.0};
    uint32_t sent = 0;

    Exporter(Rig &r, uint32_t firstCount, double period = kPacketPeriodNs, double jitterUs = 100.0)
        : rig(r), first(firstCount), periodNs(period), jitterNs(jitterUs * 1000.0), startNs(r.kernel.now() + kSecond)
    {
    }

    uint64_t nominalArrival(uint32_t k) const { return startNs + static_cast<uint64_t>(k * periodNs); }

    // Runs the board to the next packet's arrival and hands it over;
    // returns its clock count.
    uint32_t sendNext()
    {
        const uint64_t at = static_cast<uint64_t>(static_cast<double>(nominalArrival(sent)) + jitterNs * jitter(random));
        if (at > rig.kernel.now())
            rig.run(at - rig.kernel.now(), 20 * kMs);
        const uint32_t count = first + sent;
        rig.dev.setClockPulse(sent == 0, static_cast<int>(count));
        sent++;
        rig.holdFifo();
        return count;
    }

    // Sends until the loop has started or limit packets have gone; the
    // number of packets sent.
    uint32_t sendUntilStarted(uint32_t limit)
    {
        int seq = 0;
        while (sent < limit) {
            sendNext();
            if (rig.dev.getFirstSeqNumber(&seq))
                break;
        }
        return sent;
    }
};

uint32_t pfdStartRegister(Rig &rig)
{
    return (static_cast<uint32_t>(rig.model().reg(board::fpga::PFD_START_HIGH)) << 16) | rig.model().reg(board::fpga::PFD_START_LOW);
}

class StartupSync : public BoardTest {};

TEST_F(StartupSync, StartsAtThe129thClockPacket)
{
    Rig rig;
    ASSERT_EQ(rig.dev.devOpen(), 0);
    rig.dev.startSync();
    Exporter exporter(rig, 867);
    int first = -1;

    EXPECT_EQ(exporter.sendUntilStarted(128), 128u);
    EXPECT_EQ(rig.dev.getFirstSeqNumber(&first), 0);
    EXPECT_EQ(rig.dev.getDpllState(), DPLL_STARTUP_SYNC);

    const uint32_t count = exporter.sendNext();  // the 129th
    EXPECT_EQ(rig.dev.getFirstSeqNumber(&first), 1);
    EXPECT_EQ(rig.dev.getSyncStatus(), 1);
    EXPECT_EQ(rig.dev.getDpllState(), DPLL_ENET);
    // Started at clock count 995 + 5 = 1000: FM plays from 1000 - 5 + 4.
    EXPECT_EQ(rig.dev.getSeqOffset(), static_cast<int>(count + 5));
    EXPECT_EQ(first, 999);
    rig.config.ferrowMode = FERROW_MODE_AM;
    rig.dev.getFirstSeqNumber(&first);
    EXPECT_EQ(first, 989);
    rig.config.ferrowMode = FERROW_MODE_FM;

    // The PFD starts at the fitted arrival of clock count 1000: within a
    // few jitters of when it comes without jitter.
    const int64_t expected = static_cast<int64_t>(exporter.nominalArrival(1000 - 867) / kNsPerCount);
    EXPECT_NEAR(static_cast<double>(static_cast<int32_t>(pfdStartRegister(rig) - static_cast<uint32_t>(expected))),
                0.0, 3 * 5000.0);
}

TEST_F(StartupSync, GivesUpAtThe1025thWhenNoWindowPasses)
{
    Rig rig;
    ASSERT_EQ(rig.dev.devOpen(), 0);
    rig.dev.startSync();
    // 6 ms longer than a clock-packet period: every window's slope is
    // beyond syncMaxSlopeError (5 ms).
    Exporter exporter(rig, 5000, kPacketPeriodNs + 6 * kMs);
    testing::internal::CaptureStdout();
    EXPECT_EQ(exporter.sendUntilStarted(1024), 1024u);
    EXPECT_EQ(rig.dev.getSyncStatus(), 0);
    const uint32_t count = exporter.sendNext();  // the 1025th
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR in fpga_if::setClockPulse(): Sync giving up ... starting arbitrarily\n"),
              std::string::npos);
    int first = 0;
    EXPECT_EQ(rig.dev.getFirstSeqNumber(&first), 1);
    EXPECT_EQ(rig.dev.getSyncStatus(), 2);
    EXPECT_EQ(rig.dev.getSeqOffset(), static_cast<int>(count + 10));
    EXPECT_EQ(first, static_cast<int>(count + 10 - 5 + 4));
    EXPECT_EQ(rig.dev.getDpllState(), DPLL_ENET);
    // Ten nominal periods (46439000 counts) after the packet's arrival.
    const uint32_t arrival = static_cast<uint32_t>(rig.dev.getPfdCount());
    EXPECT_NEAR(static_cast<double>(static_cast<int32_t>(pfdStartRegister(rig) - arrival)), 46439000.0, 100.0);
}

// Kept as the start-up was specified: in AM a start needs a lead of 32/3
// clock periods, so with the default startupPacketDelay of 5 the
// synchronisation converges but never starts, and a give-up (10 periods
// ahead) does not start it either; a delay of 11 does.
TEST_F(StartupSync, AmStartsOnlyWithAStartupDelayOfElevenPeriods)
{
    struct Case {
        unsigned delay;
        bool starts;
    };
    for (const Case c : {Case{5, false}, Case{11, true}}) {
        SCOPED_TRACE(c.delay);
        Rig rig;
        rig.config.ferrowMode = FERROW_MODE_AM;
        rig.config.amNData2Clk = 2;
        rig.config.startupPacketDelay = c.delay;
        ASSERT_EQ(rig.dev.devOpen(), 0);
        rig.dev.startSync();
        Exporter exporter(rig, 100, kPacketPeriodNs / 2);
        testing::internal::CaptureStdout();
        const uint32_t sent = exporter.sendUntilStarted(c.starts ? 200 : 1100);
        const std::string out = testing::internal::GetCapturedStdout();
        int first = 0;
        EXPECT_EQ(rig.dev.getFirstSeqNumber(&first), c.starts ? 1 : 0);
        if (c.starts) {
            EXPECT_EQ(sent, 129u);
            EXPECT_EQ(rig.dev.getDpllState(), DPLL_ENET);
        } else {
            EXPECT_EQ(rig.dev.getDpllState(), DPLL_STARTUP_SYNC);
            EXPECT_NE(out.find("Starting in the past: skipping current "), std::string::npos);
            EXPECT_NE(out.find("Sync giving up ... starting arbitrarily\n"), std::string::npos);
        }
    }
}

// The model's VCXO 1 ppm fast, the exporter's clock ideal: once locked to
// the clock packets the loop pulls the DAC down, towards the value that
// puts the VCXO on frequency (26214), and stays inside its limits. The
// Ethernet loop is slow (about 1.2e5 updates to settle): three minutes
// show its direction only.
TEST_F(StartupSync, EthernetLoopPullsAFastVcxoDown)
{
    board::FpgaParams params;
    params.vcxoErrorPpb = 1000;
    Rig rig(params);
    ASSERT_EQ(rig.dev.devOpen(), 0);
    rig.dev.startSync();
    Exporter exporter(rig, 40000);
    ASSERT_EQ(exporter.sendUntilStarted(200), 129u);
    ASSERT_EQ(rig.dev.getDpllState(), DPLL_ENET);

    std::vector<uint16_t> dac;
    for (int minute = 0; minute < 3; minute++) {
        while (exporter.sent < 129 + (minute + 1) * 646u)
            exporter.sendNext();
        dac.push_back(rig.dev.getLastDac());
    }
    EXPECT_LT(dac[0], 32768);
    EXPECT_LT(dac[1], dac[0]);
    EXPECT_LT(dac[2], dac[1]);
    EXPECT_GT(dac[2], 26214 - 2000);
    EXPECT_EQ(rig.dev.isLocked(), 1);
    EXPECT_EQ(rig.panel.getAlarms(), 0);
    // About one loop update per clock packet.
    EXPECT_GT(rig.model().dacLoads().size(), 3 * 646u - 20);
}

TEST_F(StartupSync, DropsAPacketFarFromTheBurstLineFromTheLoop)
{
    Rig rig;
    ASSERT_EQ(rig.dev.devOpen(), 0);
    rig.dev.startSync();
    Exporter exporter(rig, 1, kPacketPeriodNs, 10.0);
    ASSERT_EQ(exporter.sendUntilStarted(200), 129u);
    while (exporter.sent < 129 + 520)  // a burst fit of 512 points stands
        exporter.sendNext();

    struct Case {
        const char *name;
        double lateNs;
        bool used;
    };
    const Case cases[] = {
        // syncMaxClockJitter (90 ms) either side; the fit's own error here
        // is a few hundred counts.
        {"4490000 counts late is used", 4490000.0 * kNsPerCount, true},
        {"4510000 counts late is dropped", 4510000.0 * kNsPerCount, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rig.run(static_cast<uint64_t>(exporter.nominalArrival(exporter.sent) + c.lateNs) - rig.kernel.now(), 20 * kMs);
        testing::internal::CaptureStdout();
        globalTraceLevel = 1;
        rig.dev.setClockPulse(0, static_cast<int>(exporter.first + exporter.sent));
        globalTraceLevel = 0;
        const std::string out = testing::internal::GetCapturedStdout();
        exporter.sent++;
        EXPECT_EQ(out.find("discarding clock packet\n") == std::string::npos, c.used);
        exporter.sendNext();
    }
}

class ClockLog : public BoardTest {};

TEST_F(ClockLog, HoldsTheLastPacketsOldestFirst)
{
    Rig rig;
    ASSERT_EQ(rig.dev.devOpen(), 0);
    ASSERT_EQ(rig.dev.writeClockLog(), 0);
    EXPECT_EQ(board.read("/tmp/clocklog.txt"), "");  // before any clock packet

    rig.dev.startSync();
    Exporter exporter(rig, 70, kPacketPeriodNs, 0.0);
    // The time base's wraps so far (this process may have run other boards).
    const uint64_t wraps = rig.dev.getPfdCount() & ~0xFFFFFFFFull;
    std::string packets;
    for (int i = 0; i < 3; i++) {
        const uint32_t count = exporter.sendNext();
        char line[64];
        snprintf(line, sizeof(line), "%u, %llu\n", count,
                 static_cast<unsigned long long>(wraps + exporter.nominalArrival(static_cast<uint32_t>(i)) / kNsPerCount));
        packets += line;
    }
    ASSERT_EQ(rig.dev.writeClockLog(), 0);
    std::string expected;
    for (int i = 0; i < 4093; i++)
        expected += "0, 0\n";
    const std::string text = board.read("/tmp/clocklog.txt");
    EXPECT_TRUE(text == expected + packets) << "ends in: " << text.substr(text.size() > 200 ? text.size() - 200 : 0)
                                            << "\nexpected: " << packets;
}

TEST_F(ClockLog, BoundsItsSize)
{
    struct Case {
        const char *name;
        unsigned size;
        size_t lines;
        bool reported;
    };
    const Case cases[] = {
        {"no entries: nothing logged", 0, 0, false},
        {"two entries keep the last two", 2, 2, false},
        {"beyond 65536 entries", 0xFFFFFFFFu, 65536, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ferrow_config config(true);
        config.clockLogSize = c.size;
        fpga_if dev("/dev/fpga_if");
        dev.setInterfaces(&config, nullptr, nullptr, nullptr, nullptr);
        testing::internal::CaptureStdout();
        for (uint32_t i = 1; i <= 3; i++)
            dev.logClock(i, 1000 * i);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(dev.writeClockLog(), 0);
        const std::string text = board.read("/tmp/clocklog.txt");
        size_t lines = 0;
        for (char ch : text)
            lines += ch == '\n';
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(out.find("ERROR in fpga_if::logClock(): ") != std::string::npos, c.reported);
        if (c.size == 2) {
            EXPECT_EQ(text, "2, 2000\n3, 3000\n");
        }
    }
}

TEST_F(ClockLog, ReportsAFileItCannotWrite)
{
    ferrow_config config(true);
    fpga_if dev("/dev/fpga_if");
    dev.setInterfaces(&config, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(mkdir(board.file("/tmp/clocklog.txt").c_str(), 0755), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(dev.writeClockLog(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR in fpga_if::writeClockLog(): Cannot open /tmp/clocklog.txt for writing.\n");
}

} // namespace
} // namespace fpga_if_test
