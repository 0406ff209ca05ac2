// The IQ scale factor for the service modes on the air, and the command
// that carries it to the DSP.
#include "core/byte_order.h"
#include "link/vrl_if.h"
#include "panel/fp_if.h"
#include "platform/host/syslog_capture.h"
#include "server/test/server_fixture.h"

namespace servertest {
namespace {

class IqScaleTest : public ServerTest {};

TEST_F(IqScaleTest, CorrectsTheConfiguredFactorForTheModesOrRefusesTheCombination)
{
    struct Case {
        const char *name;
        int16_t factor;
        int mp, ms, sec;
        bool constantRms;
        int expected;
        const char *error; // the error line, or "" for none
    };
    // Out-of-range selections are reported as (MP-1, MS, secScale-2), with only the offending axis
    // filled in, so MP12 gives 11, MP0 gives -1 and secScale 6 gives 4. MS 1 and MP7 pass the
    // range check but have no factor. With constant RMS off the raw factor comes back, but the
    // range check and a factor of 0 still refuse.
    const Case cases[] = {
        {"unity", 400, 1, 0, 2, true, 400, ""},
        {"MP2 truncates 952.5", 1000, 2, 0, 5, true, 952, ""},
        {"negative factor", -400, 3, 0, 2, true, -365, ""},
        {"MP11", 400, 11, 0, 3, true, 338, ""},
        {"MP7 has no factor", 400, 7, 0, 2, true, 0, "invalid mode selection (7, 0, 2)\n"},
        {"MP7 without constant RMS", 400, 7, 0, 2, false, 400, ""},
        {"MS1 has no factor", 400, 1, 1, 2, true, 0, "invalid mode selection (1, 1, 2)\n"},
        {"MP12 out of range", 400, 12, 0, 2, true, 0, "index exceeds max (11, 0, 0)\n"},
        {"MP12 also without constant RMS", 400, 12, 0, 2, false, 0, "index exceeds max (11, 0, 0)\n"},
        {"MS5 out of range", 400, 1, 5, 2, true, 0, "index exceeds max (0, 5, 0)\n"},
        {"scale 6 out of range", 400, 1, 0, 6, true, 0, "index exceeds max (0, 0, 4)\n"},
        {"MP0 out of range", 400, 0, 0, 2, true, 0, "index exceeds max (-1, 0, 0)\n"},
        {"MS -1 out of range", 400, 1, -1, 2, true, 0, "index exceeds max (0, -1, 0)\n"},
        {"scale 1 out of range", 400, 1, 0, 1, true, 0, "index exceeds max (0, 0, -1)\n"},
        {"factor 0", 0, 1, 0, 2, false, 0, "invalid mode selection (1, 0, 2)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        host::clearSyslog();
        // No case expects this value, so every case, the refused ones included, must overwrite the
        // panel's factor.
        server->fpIf->setIqScaleFactor(12345);
        server->config.constantRmsOutput = c.constantRms;
        EXPECT_EQ(server->computeIqScaleFactor(c.factor, c.mp, c.ms, c.sec), c.expected);
        // The panel returns the factor unsigned, and the cast restores its sign so that -365
        // compares as -365.
        EXPECT_EQ(static_cast<int16_t>(server->fpIf->getIqScaleFactor()), c.expected);
        if (*c.error)
            EXPECT_NE(syslogText().find(c.error), std::string::npos) << syslogText();
        else
            EXPECT_EQ(syslogText(), "");
    }
}

TEST_F(IqScaleTest, CommandCarriesTheFactorForTheConfiguredModes)
{
    server->config.iqScaleFactor = 1000;
    server->config.constantRmsOutput = 1;
    server->config.priSrvMode = static_cast<VRL_FM_PRI_SRV_MODE_t>(2);
    server->config.secSrvMode = static_cast<VRL_FM_SEC_SRV_MODE_t>(0);
    server->config.secScale = static_cast<VRL_FM_SEC_SCALE_t>(3);
    // With 1000 and MP2 the payload must carry 952, the same truncated value the table test
    // expects.
    packet *pkt = server->updateFerrowIqScaleFactor();
    ASSERT_NE(pkt, nullptr);
    EXPECT_EQ(pkt->getType(), static_cast<uint32_t>(VRL_SET_IQ_SCALE));
    EXPECT_EQ(pkt->getLength(), 2u);
    // The command carries the number the link expects next, not one of its own.
    EXPECT_EQ(pkt->getSeq(), server->vrlIf->getNextSeq());
    // The payload begins after a 16-byte header and holds the factor as a little-endian 16-bit
    // word.
    EXPECT_EQ(static_cast<int16_t>(loadLe16(pkt->getData() + 16)), 952);
    EXPECT_EQ(pkt->checkCrc(), 0);
    // The test owns the returned packet and hands it back to the link's pool.
    server->vrlIf->addToFreeList(pkt);
}

} // namespace
} // namespace servertest
