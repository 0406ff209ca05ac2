// An operating mode the engine cannot run, set in "ferrow.cfg": the engine
// plays nothing, raises the SYSTEM ERROR alarm and says why in syslog,
// instead of feeding a DSP that holds no image and rebooting the board a
// few seconds after every start.
#include <string>

#include "hwif/dsp_if.h"
#include "panel/fp_if.h"
#include "server/test/engine_rig.h"

namespace servertest {
namespace {

struct ModeCase {
    const char *name;
    const char *config;
    const char *reason;
};

void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

class RefusedModeTest : public EngineRig, public testing::WithParamInterface<ModeCase> {};

TEST_P(RefusedModeTest, PlaysNothingRaisesTheAlarmAndNeverReboots)
{
    extraConfig = GetParam().config;
    ASSERT_TRUE(startEngine());
    EXPECT_TRUE(server->fpIf->getAlarms() & FERROW_SYSTEM_ERROR);
    const std::string reason = std::string("ERROR in ferrowd::initFerrow(): ") + GetParam().reason;
    EXPECT_NE(syslogText().find(reason), std::string::npos) << syslogText();

    // The exporter's stream with a control packet, for three times the
    // few seconds after which the DSP's errors rebooted the board.
    turnNs = 10 * kMs;
    startStream();
    run(3 * kPacketNs);
    sendControl();
    testing::internal::CaptureStdout();
    run(18000 * kMs);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(rebootRequested);
    EXPECT_EQ(out.find("FERROW_SYSTEM_ERROR"), std::string::npos) << out;
    EXPECT_EQ(server->dsp->asyncError(), 0) << "the DSP was handed a command";
    EXPECT_EQ(server->serverState, SERVER_STATE_INIT);
    EXPECT_TRUE(played().empty());
    EXPECT_TRUE(server->fpIf->getAlarms() & FERROW_SYSTEM_ERROR);
    // Said once, at start.
    const std::string log = syslogText();
    EXPECT_EQ(log.find(reason, log.find(reason) + 1), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RefusedModeTest,
    testing::Values(ModeCase{"TransportFmWithoutRelayMode", "ferrowMode: 2\n",
                             "ferrowMode 2 only relays the stream and loads no DSP image, but e2xTransportMode is "
                             "off. The engine plays nothing until one of them is changed.\n"},
                    ModeCase{"TransportAmWithoutRelayMode", "ferrowMode: 3\n",
                             "ferrowMode 3 only relays the stream and loads no DSP image, but e2xTransportMode is "
                             "off. The engine plays nothing until one of them is changed.\n"},
                    ModeCase{"NoSuchMode", "ferrowMode: 7\n",
                             "ferrowMode 7 is no operating mode (0 FM, 1 AM, 2 TransportFM, 3 TransportAM). The "
                             "engine plays nothing until it is changed.\n"}),
    [](const testing::TestParamInfo<ModeCase> &info) { return std::string(info.param.name); });

class OperatingModeTest : public EngineRig {};

TEST_F(OperatingModeTest, ATransportModeInRelayModeIsNotRefused)
{
    extraConfig = "ferrowMode: 2\ne2xTransportMode: 1\nenableTimingRecovery: 0\n";
    ASSERT_TRUE(startEngine());
    EXPECT_FALSE(server->fpIf->getAlarms() & FERROW_SYSTEM_ERROR);
    EXPECT_EQ(syslogText().find("ferrowMode"), std::string::npos) << syslogText();
}

} // namespace
} // namespace servertest
