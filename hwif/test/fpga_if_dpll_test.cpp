// The digital PLL: the loop filter's limits and alarm, its gains from the
// settings, the pairing of timestamps, and the loop closed around the FPGA
// model's VCXO in board time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "hwif/test/fpga_board_rig.h"
#include "platform/host/syslog_capture.h"

namespace fpga_if_test {
namespace {

using host::test::BoardTest;

// Every test has its own board root: the captured output goes through
// the board's /tmp.
class DpllLoopFilter : public BoardTest {};
class DpllParameters : public BoardTest {};
class DpllTimestamps : public BoardTest {};

// The DAC value at which the model's VCXO runs on frequency: the model
// pulls it linearly by p ppb (+/-5 ppm unless said) at the DAC's ends
// around 32768, so an own error of e ppb needs 32768 - e * 32768 / p.
double onFrequencyDac(int errorPpb, int pullPpb = 5000)
{
    return 32768.0 - errorPpb * 32768.0 / pullPpb;
}

TEST_F(DpllLoopFilter, ClampsToItsLimitsAndRaisesTheUnlockedAlarm)
{
    struct Case {
        const char *name;
        double proportional;
        int error;
        uint16_t result;
        int locked;
    };
    // v = 32768 + A * e with the smoothing off (k = 1) and no integral.
    const Case cases[] = {
        {"exactly the upper limit", 1.0, 19660, 52428, 1},
        {"52428.9 above the upper limit", 0.1, 196609, 52428, 0},
        {"40000.7 truncates", 0.1, 72327, 40000, 1},
        {"exactly the lower limit", 1.0, -19661, 13107, 1},
        {"one below the lower limit", 1.0, -19662, 13107, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ferrow_config config(true);
        fp_if panel(&config, "/dev/fp_if");
        fpga_if dev("/dev/fpga_if");
        dev.setInterfaces(&config, nullptr, &panel, nullptr, nullptr);
        dpll_params params = {c.proportional, 0.0, 1.0, 52428, 13107};
        panel.setAlarm(FERROW_DIGITAL_PLL_UNLOCKED);
        EXPECT_EQ(dev.loopFilter(c.error, &params), c.result);
        EXPECT_EQ(dev.isLocked(), c.locked);
        EXPECT_EQ((panel.getAlarms() & FERROW_DIGITAL_PLL_UNLOCKED) != 0, c.locked == 0);
    }
}

TEST_F(DpllLoopFilter, AccumulatesAndSmoothsTheError)
{
    ferrow_config config(true);
    fpga_if dev("/dev/fpga_if");
    dev.setInterfaces(&config, nullptr, nullptr, nullptr, nullptr);
    // B = 0.5 on the sum, A = 2 on the error smoothed with k = 0.25.
    dpll_params params = {2.0, 0.5, 0.25, 65535, 0};
    EXPECT_EQ(dev.loopFilter(400, &params), 32768 + 200 + 200);        // f = 100, sum 400
    EXPECT_EQ(dev.loopFilter(400, &params), 32768 + 350 + 400);        // f = 175, sum 800
    EXPECT_EQ(dev.loopFilter(-1200, &params), 32230);  // f = -168.75, sum -400: 32230.5
    EXPECT_FLOAT_EQ(dev.getTimeAlignmentError(), static_cast<float>(-168.75 / 50000.0));
}

TEST_F(DpllLoopFilter, RandomTestModeStaysWithinTheLimitsAndLeavesTheAlarm)
{
    ferrow_config config(true);
    fp_if panel(&config, "/dev/fp_if");
    fpga_if dev("/dev/fpga_if");
    dev.setInterfaces(&config, nullptr, &panel, nullptr, nullptr);
    dpll_params params = {1.0, 0.0, 1.0, 40000, 30000};
    dev.setRandomDac(1, 4, 35000.0, 0.5);
    for (int i = 0; i < 200; i++) {
        const uint16_t v = dev.loopFilter(1000000, &params);
        EXPECT_GE(v, 30000);
        EXPECT_LE(v, 40000);
    }
    EXPECT_EQ(panel.getAlarms(), 0);
    dev.setRandomDac(1, 0, 35000.0, 0.5);  // averaging nothing gives the offset
    EXPECT_EQ(dev.loopFilter(0, &params), 35000);
    dev.setRandomDac(1, 1, 1.0e9, 1.0);    // beyond the limit: the limit
    EXPECT_EQ(dev.loopFilter(0, &params), 40000);
}

// The mean of n draws uniform over 65535 codes has the standard deviation
// 65535 / sqrt(12 n) (Irwin-Hall): 591.2 codes at the largest order, whose
// sum of draws must not wrap.
TEST_F(DpllLoopFilter, RandomTestModeAtTheLargestOrderAveragesAroundItsOffset)
{
    ferrow_config config(true);
    fpga_if dev("/dev/fpga_if");
    dev.setInterfaces(&config, nullptr, nullptr, nullptr, nullptr);
    dpll_params unclamped = {1.0, 0.0, 1.0, 65535, 0};
    ASSERT_EQ(dev.setRandomDac(1, fpga_if::RANDOM_DAC_MAX_ORDER, 32768.0, 1.0), 0);
    const int updates = 400;
    double sum = 0.0;
    double squares = 0.0;
    for (int i = 0; i < updates; i++) {
        const double v = dev.loopFilter(0, &unclamped);
        sum += v;
        squares += v * v;
    }
    const double mean = sum / updates;
    const double deviation = std::sqrt(squares / updates - mean * mean);
    const double expected = 65535.0 / std::sqrt(12.0 * fpga_if::RANDOM_DAC_MAX_ORDER);
    EXPECT_NEAR(mean, 32768.0, 5 * expected / std::sqrt(updates));
    EXPECT_NEAR(deviation, expected, 0.15 * expected);
}

TEST_F(DpllParameters, FollowTheSettings)
{
    ferrow_config config(true);
    fpga_if dev("/dev/fpga_if");
    dev.setInterfaces(&config, nullptr, nullptr, nullptr, nullptr);
    dpll_params p = {};
    ASSERT_EQ(dev.computeDpllParameters(&p, 0.0005, 0.5, 1.0 / 1224, 10.7666015625), 0);
    EXPECT_NEAR(p.proportional, 0.7056, 0.0001);
    EXPECT_NEAR(p.integral, 3.2768e-05, 0.0001e-05);
    EXPECT_DOUBLE_EQ(p.iir, 1.0 / 1224);
    EXPECT_EQ(p.dacUpperLimit, 52428);
    EXPECT_EQ(p.dacLowerLimit, 13107);

    struct Case {
        const char *name;
        double lowerPpm, upperPpm;
        uint16_t lower, upper;
    };
    const Case cases[] = {
        {"a limit of 0.0 means the whole range", 0.0, 3.0, 0, 0xFFFF},
        {"limits beyond the DAC range are its ends", -8.0, 8.0, 0, 0xFFFF},
        {"a limit beyond one end only", -1.0, 6.0, 26214, 0xFFFF},
        {"limits given the wrong way round", 3.0, -3.0, 13107, 52428},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        config.vcxoLowerLimit = c.lowerPpm;
        config.vcxoUpperLimit = c.upperPpm;
        ASSERT_EQ(dev.computeDpllParameters(&p, 0.03, 0.2, 0.03125, 10.7666015625), 0);
        EXPECT_EQ(p.dacLowerLimit, c.lower);
        EXPECT_EQ(p.dacUpperLimit, c.upper);
    }
}

TEST_F(DpllParameters, RefuseWhatWouldDivideByZero)
{
    struct Case {
        const char *name;
        double minPpm, maxPpm, wn;
    };
    const Case cases[] = {
        {"equal ppm limits", 5.0, 5.0, 0.03},
        {"natural frequency 0", -5.0, 5.0, 0.0},
        {"negative natural frequency", -5.0, 5.0, -0.03},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ferrow_config config(true);
        config.vcxoMinPpm = c.minPpm;
        config.vcxoMaxPpm = c.maxPpm;
        fpga_if dev("/dev/fpga_if");
        dev.setInterfaces(&config, nullptr, nullptr, nullptr, nullptr);
        dpll_params p = {1.0, 2.0, 3.0, 4, 5};
        testing::internal::CaptureStdout();
        EXPECT_EQ(dev.computeDpllParameters(&p, c.wn, 0.2, 0.03125, 10.7666015625), -1);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR in fpga_if::computeDpllParameters(): "),
                  std::string::npos);
        EXPECT_EQ(p.proportional, 1.0);  // left as it was
        EXPECT_EQ(p.integral, 2.0);
    }
}

// The dump of the timestamp lists, for what is left on them.
std::string timestampLists(fpga_if &dev)
{
    testing::internal::CaptureStdout();
    dev.printTimestampLists();
    return testing::internal::GetCapturedStdout();
}

TEST_F(DpllTimestamps, PairEqualNumbersAndKeepTheRest)
{
    ferrow_config config(true);
    fpga_if dev("/dev/fpga_if");
    dev.setInterfaces(&config, nullptr, nullptr, nullptr, nullptr);
    for (uint32_t seq : {3u, 4u, 5u})
        dev.addTimestamp(static_cast<int32_t>(1000 * seq), dpll_timestamp::TYPE_VCXO, seq, 0, 0);
    dev.addTimestamp(4, dpll_timestamp::TYPE_REF, 4, 0, 0);
    dev.matchTimestamp();
    EXPECT_EQ(timestampLists(dev), "DPLL Timestamp Lists:\n Offset 0\n  Contents of VCXO Timestamp List:\n"
                                   "Time:       3000 Seq: 3 proc time: 0x00000000_00000000\n"
                                   "Time:       5000 Seq: 5 proc time: 0x00000000_00000000\n"
                                   "  Contents of REF Timestamp List:\n");
}

TEST_F(DpllTimestamps, PairTheLaterOfTwoEqualVcxoNumbersFirst)
{
    ferrow_config config(true);
    fpga_if dev("/dev/fpga_if");
    dev.setInterfaces(&config, nullptr, nullptr, nullptr, nullptr);
    dev.addTimestamp(100, dpll_timestamp::TYPE_VCXO, 4, 1, 2);
    dev.addTimestamp(200, dpll_timestamp::TYPE_VCXO, 4, 3, 4);
    dev.addTimestamp(5, dpll_timestamp::TYPE_REF, 4, 0, 0);
    dev.matchTimestamp();
    const std::string lists = timestampLists(dev);
    EXPECT_NE(lists.find("Time:        100 Seq: 4 proc time: 0x00000001_00000002\n"), std::string::npos);
    EXPECT_EQ(lists.find("Time:        200"), std::string::npos);
}

TEST_F(DpllTimestamps, DropWhatFallsOutOfTheWindow)
{
    ferrow_config config(true);
    ASSERT_EQ(config.maxTimestampWindow, 50u);
    fpga_if dev("/dev/fpga_if");
    dev.setInterfaces(&config, nullptr, nullptr, nullptr, nullptr);
    for (uint32_t seq = 0; seq <= 60; seq += 1)
        if (seq != 59)
            dev.addTimestamp(static_cast<int32_t>(seq), dpll_timestamp::TYPE_VCXO, seq, 0, 0);
    const std::string lists = timestampLists(dev);
    EXPECT_EQ(lists.find("Seq: 9 "), std::string::npos);
    EXPECT_NE(lists.find("Seq: 10 "), std::string::npos);
    EXPECT_NE(lists.find("Seq: 60 "), std::string::npos);
}

TEST_F(DpllTimestamps, RefuseAnUnknownType)
{
    ferrow_config config(true);
    fpga_if dev("/dev/fpga_if");
    dev.setInterfaces(&config, nullptr, nullptr, nullptr, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(dev.addTimestamp(1, 3, 1, 0, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR in fpga_if::addTimestamp(): inavlid timestamp type 3\n");
}

class DpllOnTheBoard : public BoardTest {};

TEST_F(DpllOnTheBoard, StartsOnTheBestReference)
{
    struct Case {
        const char *name;
        uint16_t references;
        int state;
        uint32_t vcxoDivider;
    };
    const Case cases[] = {
        {"10 MHz and 1 PPS", 0x300, DPLL_GPS, 464399},
        {"1 PPS only", 0x200, DPLL_PPS, 5000000},
        {"none: clock packets", 0x000, DPLL_ENET, 464399},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.fpga.setReferences(c.references);
        rig.config.vcxoOffset = 30000;
        ASSERT_EQ(rig.dev.devOpen(), 0);
        rig.panel.setAlarm(FERROW_EXT_10MHZ_LOST | FERROW_DIGITAL_PLL_UNLOCKED);
        rig.dev.startPll(0, 0);
        EXPECT_EQ(rig.dev.getDpllState(), c.state);
        EXPECT_EQ(rig.dev.getLastDac(), 30000);
        EXPECT_EQ(rig.model().vcxoDivider().div, c.vcxoDivider);
        EXPECT_EQ(rig.model().reg(board::fpga::CLOCK_CONTROL) & 0x6000, 0x4000);  // the VCXO driven out
        EXPECT_EQ(rig.panel.getAlarms(), 0);
    }
}

// Edge 0 of the VCXO divider falls on the PFD start value and latches it;
// the daemon numbers the edges from 0 at every start. On Ethernet no
// reference edges are taken from the FPGA, so the VCXO edges wait for clock
// packets.
TEST_F(DpllOnTheBoard, NumbersTheVcxoEdgesFromTheStart)
{
    board::FpgaParams params;
    params.pfdAtZero = 0x7FFFFF00u;
    Rig rig(params);
    ASSERT_EQ(rig.dev.devOpen(), 0);
    const uint32_t start = static_cast<uint32_t>(rig.dev.getPfdCount()) + 5000000;  // 100 ms ahead
    rig.dev.startPll(static_cast<int>(start), static_cast<int>(start));
    ASSERT_EQ(rig.dev.getDpllState(), DPLL_ENET);
    rig.run(300 * kMs);
    const std::string lists = timestampLists(rig.dev);
    char first[80];
    snprintf(first, sizeof(first), "Time: %10d Seq: 0 ", static_cast<int>(start));
    EXPECT_NE(lists.find(first), std::string::npos) << lists;
    EXPECT_NE(lists.find(" Seq: 1 "), std::string::npos);
    EXPECT_NE(lists.find(" Seq: 2 "), std::string::npos);
    EXPECT_EQ(lists.find(" Seq: 3 "), std::string::npos);
    EXPECT_EQ(lists.substr(lists.find("  Contents of REF Timestamp List:\n")),
              "  Contents of REF Timestamp List:\n");

    // Stopped, the edges are ignored altogether.
    rig.dev.stopDpll();
    rig.run(300 * kMs);
    EXPECT_EQ(timestampLists(rig.dev), lists);
}

TEST_F(DpllOnTheBoard, StaysStoppedWithUnsoundSettings)
{
    Rig rig;
    rig.fpga.setReferences(0x100);
    rig.config.vcxoMinPpm = 2.0;
    rig.config.vcxoMaxPpm = 2.0;
    rig.config.vcxoOffset = 31000;
    ASSERT_EQ(rig.dev.devOpen(), 0);
    testing::internal::CaptureStdout();
    rig.dev.startPll(0, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR in fpga_if::startPll(): "), std::string::npos);
    EXPECT_EQ(rig.dev.getDpllState(), DPLL_STOPPED);
    EXPECT_EQ(rig.dev.getLastDac(), 31000);
    EXPECT_TRUE(rig.panel.getAlarms() & FERROW_DIGITAL_PLL_UNLOCKED);
    rig.run(2 * kSecond);
    EXPECT_EQ(rig.dev.getLastDac(), 31000);  // nothing steers it
}

// Starts the loop on the 10 MHz and checks that it settles as the loop's
// equations do for the default GPS settings (gpsDpllWn 0.03, gpsDpllDf 0.2,
// gpsDpllIIR 0.03125, limits +/-3 ppm): an independent simulation of them
// settles within 2 LSB of the on-frequency DAC value after about 900
// updates (84 s), and stays there.
void expectLocksToGps(Rig &rig, double target)
{
    const size_t atStart = rig.model().dacLoads().size();
    rig.dev.startPll(0, 0);
    ASSERT_EQ(rig.dev.getDpllState(), DPLL_GPS);
    rig.run(84 * kSecond, 50 * kMs);
    const size_t settledAt = rig.model().dacLoads().size();
    EXPECT_GE(settledAt - atStart, 880u);
    EXPECT_LE(settledAt - atStart, 920u);
    rig.run(120 * kSecond, 50 * kMs);
    const std::vector<board::DacLoad> &loads = rig.model().dacLoads();
    for (size_t i = settledAt; i < loads.size(); i++)
        ASSERT_LE(std::fabs(loads[i].value - target), 2.0) << "update " << i << " wrote " << loads[i].value;
    EXPECT_EQ(rig.dev.isLocked(), 1);
    EXPECT_EQ(rig.panel.getAlarms(), 0);
    EXPECT_EQ(rig.model().vcxoFrequencyMilliHz() / 1000, 10000000u);
}

// The model's VCXO 1 ppm fast at the DAC centre, pulled -5..+5 ppm, the GPS
// 10 MHz ideal, the default settings.
TEST_F(DpllOnTheBoard, LocksTheVcxoToGps10MHz)
{
    board::FpgaParams params;
    params.vcxoErrorPpb = 1000;
    Rig rig(params);
    rig.fpga.setReferences(0x100);
    ASSERT_EQ(rig.dev.devOpen(), 0);
    expectLocksToGps(rig, onFrequencyDac(1000));
}

// The loop's gains take their sign from the calibrated pull range: a VCXO
// that falls as its DAC rises, as one that rises, is calibrated against the
// 10 MHz and then locked to it within the same bounds.
TEST_F(DpllOnTheBoard, LocksToGps10MHzOnceCalibratedWhicheverWayTheVcxoPulls)
{
    struct Case {
        const char *name;
        int32_t pullPpb;
        double minPpm, maxPpm;
    };
    const Case cases[] = {
        {"rising with its DAC", 5000, -4.0, 6.0},
        {"falling with its DAC", -5000, 6.0, -4.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        board::FpgaParams params;
        params.vcxoErrorPpb = 1000;
        params.vcxoPullPpb = c.pullPpb;
        Rig rig(params);
        rig.fpga.setReferences(0x100);
        ASSERT_EQ(rig.dev.devOpen(), 0);
        const std::string out = rig.calibrate();
        ASSERT_EQ(rig.dev.getDpllState(), DPLL_STOPPED) << out;
        const double target = onFrequencyDac(1000, c.pullPpb);
        EXPECT_NEAR(rig.config.vcxoMinPpm, c.minPpm, 0.3);
        EXPECT_NEAR(rig.config.vcxoMaxPpm, c.maxPpm, 0.3);
        EXPECT_NEAR(rig.config.vcxoOffset, target, 30.0) << out.substr(out.find("Finished gain"));
        expectLocksToGps(rig, target);
    }
}

// 4 ppm fast needs a DAC value below the -3 ppm limit: the loop holds the
// limit and says it is unlocked for as long as it does.
TEST_F(DpllOnTheBoard, RaisesTheUnlockedAlarmWhileClamped)
{
    board::FpgaParams params;
    params.vcxoErrorPpb = 4000;
    Rig rig(params);
    rig.fpga.setReferences(0x100);
    ASSERT_EQ(rig.dev.devOpen(), 0);
    rig.dev.startPll(0, 0);
    rig.run(60 * kSecond, 50 * kMs);
    EXPECT_EQ(rig.dev.getLastDac(), 13107);
    EXPECT_EQ(rig.dev.isLocked(), 0);
    EXPECT_TRUE(rig.panel.getAlarms() & FERROW_DIGITAL_PLL_UNLOCKED);

    // With the whole DAC range allowed the loop comes inside and clears it.
    rig.config.vcxoLowerLimit = 0.0;
    rig.panel.setAlarm(FERROW_DIGITAL_PLL_UNLOCKED);
    rig.dev.startPll(0, 0);
    EXPECT_FALSE(rig.panel.getAlarms() & FERROW_DIGITAL_PLL_UNLOCKED);  // a start clears it
    // The loop overshoots below DAC 0 on its way and clamps there for a while.
    ASSERT_TRUE(rig.runUntil([&] { return rig.dev.getLastDac() == 0; }, 60 * kSecond, 50 * kMs));
    EXPECT_TRUE(rig.panel.getAlarms() & FERROW_DIGITAL_PLL_UNLOCKED);
    ASSERT_TRUE(rig.runUntil([&] { return rig.dev.isLocked() == 1; }, 60 * kSecond, 50 * kMs));
    EXPECT_FALSE(rig.panel.getAlarms() & FERROW_DIGITAL_PLL_UNLOCKED);
    rig.run(200 * kSecond, 50 * kMs);
    EXPECT_NEAR(rig.dev.getLastDac(), onFrequencyDac(4000), 2.0);
    EXPECT_EQ(rig.dev.isLocked(), 1);
    EXPECT_FALSE(rig.panel.getAlarms() & FERROW_DIGITAL_PLL_UNLOCKED);
}

// Kept as the loop was specified: losing the 10 MHz stops a GPS-locked loop
// and drives the external clock out again, but nothing raises the EXT 10MHZ
// LOST alarm (0x02); only starts clear it.
TEST_F(DpllOnTheBoard, StopsWhenTheGpsReferenceGoesWithoutTheLostAlarm)
{
    Rig rig;
    rig.fpga.setReferences(0x300);
    ASSERT_EQ(rig.dev.devOpen(), 0);
    rig.dev.startPll(0, 0);
    rig.run(2 * kSecond);

    testing::internal::CaptureStdout();
    rig.fpga.setReferences(0x100);  // 1 PPS goes, 10 MHz stays
    rig.run(100 * kMs);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Detected clock change: 10MHz on  1PPS off 0.673Hz off\n"),
              std::string::npos);
    EXPECT_EQ(rig.dev.getDpllState(), DPLL_GPS);

    const size_t updates = rig.model().dacLoads().size();
    rig.fpga.setReferences(0x000);
    rig.run(2 * kSecond);
    EXPECT_EQ(rig.dev.getDpllState(), DPLL_STOPPED);
    EXPECT_EQ(rig.model().reg(board::fpga::CLOCK_CONTROL) & 0x6000, 0x2000);
    EXPECT_EQ(rig.model().dacLoads().size(), updates);
    EXPECT_EQ(rig.panel.getAlarms() & FERROW_EXT_10MHZ_LOST, 0);
}

} // namespace
} // namespace fpga_if_test
