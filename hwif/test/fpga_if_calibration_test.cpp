// VCXO calibration on the simulated board: the sweep, the line through the
// drifts, the pull range and the on-frequency DAC value written into the
// configuration, and the fits it refuses to save.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "hwif/cal_point.h"
#include "hwif/test/fpga_board_rig.h"

namespace fpga_if_test {
namespace {

using host::test::BoardTest;

class VcxoCalibration : public BoardTest {};

// The model's VCXO: 1 ppm fast at DAC 32768, pulled linearly by -5..+5 ppm
// over the DAC range, so -4 ppm at DAC 0, +6 ppm at DAC 65535 and on
// frequency at 26214.4. Its edges fall on whole 100 ns cycles, five counts
// of the phase detector, so each point of the sweep is seen to 1 ppm and
// only the line through all 64 of them is finer.
TEST_F(VcxoCalibration, MeasuresThePullRangeAndTheOnFrequencyDacValue)
{
    board::FpgaParams params;
    params.vcxoErrorPpb = 1000;
    Rig rig(params);
    rig.fpga.setReferences(0x100);
    ASSERT_EQ(rig.dev.devOpen(), 0);
    const size_t atLoad = rig.model().dacLoads().size();  // the module's own
    const std::string out = rig.calibrate();
    ASSERT_EQ(rig.dev.getDpllState(), DPLL_STOPPED) << out;

    const std::vector<board::DacLoad> loads(rig.model().dacLoads().begin() + static_cast<long>(atLoad),
                                           rig.model().dacLoads().end());
    ASSERT_GE(loads.size(), 64u + 1 + 900);
    const uint16_t first[] = {65535, 32767, 16383, 49151, 8191, 24575, 40959, 57343, 4095, 12287};
    for (size_t i = 0; i < 10; i++)
        EXPECT_EQ(loads[i].value, first[i]) << "sweep point " << i;
    EXPECT_EQ(loads[63].value, 64511);
    EXPECT_EQ(loads[64].value, 32768);  // the offset phase starts at vcxoOffset

    EXPECT_NEAR(rig.config.vcxoMinPpm, -4.0, 0.3);
    EXPECT_NEAR(rig.config.vcxoMaxPpm, 6.0, 0.3);
    EXPECT_NEAR(rig.config.vcxoOffset, 26214.4, 30.0);
    EXPECT_NE(out.find("Finished gain calibration (y="), std::string::npos);
    EXPECT_NE(out.find("  PPM Frequency deviation:  "), std::string::npos);
    char line[80];
    snprintf(line, sizeof(line), "Finished offset calibration (offset = %d)\n", rig.config.vcxoOffset);
    EXPECT_NE(out.find(line), std::string::npos);
    EXPECT_EQ(loads.size(), 64u + 1 + 900);  // nothing steers after the end
}

// A VCXO may rise or fall with its DAC; only the size of its pull range
// tells a broken board or a missing reference.
TEST_F(VcxoCalibration, KeepsTheOldValuesWhenThePullRangeIsImplausible)
{
    struct Case {
        const char *name;
        int32_t pullPpb;
    };
    const Case cases[] = {
        {"a VCXO that does not pull", 0},
        {"240 ppm end to end, rising", 120000},
        {"240 ppm end to end, falling", -120000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        board::FpgaParams params;
        params.vcxoPullPpb = c.pullPpb;
        Rig rig(params);
        rig.fpga.setReferences(0x100);
        rig.config.vcxoMinPpm = -4.5;
        rig.config.vcxoMaxPpm = 5.5;
        rig.config.vcxoOffset = 31000;
        ASSERT_EQ(rig.dev.devOpen(), 0);
        const size_t atLoad = rig.model().dacLoads().size();
        const std::string out = rig.calibrate(60 * kSecond);
        EXPECT_EQ(rig.dev.getDpllState(), DPLL_STOPPED);
        EXPECT_NE(out.find("Finished gain calibration (y="), std::string::npos);
        EXPECT_NE(out.find("ERROR in fpga_if::calibrationStep(): Calibration failed: pull range "),
                  std::string::npos)
            << out.substr(out.find("Finished gain"));
        EXPECT_EQ(out.find("Finished offset calibration"), std::string::npos);
        EXPECT_EQ(rig.config.vcxoMinPpm, -4.5);
        EXPECT_EQ(rig.config.vcxoMaxPpm, 5.5);
        EXPECT_EQ(rig.config.vcxoOffset, 31000);
        EXPECT_EQ(rig.dev.getLastDac(), 31000);  // back where the loop will start
        EXPECT_EQ(rig.model().dacLoads().size() - atLoad, 65u);
    }
}

// The sweep's points fed straight in, each drift the nearest whole count
// to 100 - 0.003 x DAC: a VCXO that falls 39.3 ppm over the DAC range.
TEST_F(VcxoCalibration, StoresThePullRangeOfAVcxoThatFallsWithItsDac)
{
    Rig rig;
    rig.fpga.setReferences(0x100);
    ASSERT_EQ(rig.dev.devOpen(), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(rig.dev.startCalibration(), 0);
    dpll_timestamp vcxo;
    dpll_timestamp ref;
    auto step = [&](int32_t error) {
        vcxo.set(error, dpll_timestamp::TYPE_VCXO, 0, 0, 0);
        ref.set(0, dpll_timestamp::TYPE_REF, 0, 0, 0);
        rig.dev.calibrationStep(&vcxo, &ref);
    };
    for (int point = 0; point < 64; point++) {
        step(0);  // sets the point's DAC value
        const double dac = rig.dev.getLastDac();
        step(0);  // settles
        step(0);  // the base error
        step(-static_cast<int32_t>(std::lround(100.0 - 0.003 * dac)));
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("+(-0.003000)*x)\n"), std::string::npos) << out;
    EXPECT_NEAR(rig.config.vcxoMinPpm, 20.0, 0.01);
    EXPECT_NEAR(rig.config.vcxoMaxPpm, -19.321, 0.01);
    EXPECT_EQ(rig.dev.getDpllState(), DPLL_CAL_OFFSET) << out;
    rig.dev.stopCalibration();
}

TEST_F(VcxoCalibration, NeedsTheExternal10MHz)
{
    Rig rig;
    ASSERT_EQ(rig.dev.devOpen(), 0);
    rig.dev.startPll(0, 0);
    ASSERT_EQ(rig.dev.getDpllState(), DPLL_ENET);
    testing::internal::CaptureStdout();
    rig.dev.startCalibration();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Starting Calibration\n"
              "External 10 MHz required for calibration is not present. Exiting calibration ...\n");
    EXPECT_EQ(rig.dev.getDpllState(), DPLL_ENET);  // the running loop goes on
}

TEST_F(VcxoCalibration, StopsOnRequest)
{
    Rig rig;
    rig.fpga.setReferences(0x100);
    ASSERT_EQ(rig.dev.devOpen(), 0);
    testing::internal::CaptureStdout();
    rig.dev.startCalibration();
    rig.run(3 * kSecond, 50 * kMs);
    rig.dev.stopCalibration();
    testing::internal::GetCapturedStdout();
    const size_t loads = rig.model().dacLoads().size();
    EXPECT_GT(loads, 0u);
    rig.run(3 * kSecond, 50 * kMs);
    EXPECT_EQ(rig.dev.getDpllState(), DPLL_STOPPED);
    EXPECT_EQ(rig.model().dacLoads().size(), loads);
}

TEST_F(VcxoCalibration, FitsALineThroughItsPoints)
{
    struct Case {
        const char *name;
        std::vector<std::pair<double, double>> points;
        double a, b;
    };
    const Case cases[] = {
        {"on drift = 100 - 0.003 DAC", {{0, 100}, {10000, 70}, {20000, 40}, {65535, 100 - 0.003 * 65535}}, 100.0,
         -0.003},
        {"no points", {}, 0.0, 0.0},
        {"one DAC value: the mean drift, no slope", {{500, 3}, {500, 5}, {500, 10}}, 6.0, 0.0},
    };
    ferrow_config config(true);
    fpga_if dev("/dev/fpga_if");
    dev.setInterfaces(&config, nullptr, nullptr, nullptr, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LinkedList points;
        for (const auto &p : c.points) {
            cal_point *point = new cal_point();
            point->dac = p.first;
            point->drift = p.second;
            points.addTail(point);
        }
        double a = -1.0, b = -1.0;
        dev.fitLine(&points, &a, &b);
        EXPECT_NEAR(a, c.a, 1e-9);
        EXPECT_NEAR(b, c.b, 1e-12);
    }
}

} // namespace
} // namespace fpga_if_test
