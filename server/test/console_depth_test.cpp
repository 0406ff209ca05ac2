// The console's buffer-depth commands on a server without a running
// engine: the FPGA path is empty, so whatever is counted waits in the
// reorder buffer.
#include <string>

#include "link/vrl_if.h"
#include "server/test/server_fixture.h"

namespace servertest {
namespace {

class ConsoleDepthTest : public ServerTest {
protected:
    std::string consoleLine(const char *line)
    {
        testing::internal::CaptureStdout();
        server->runConsoleLine(line);
        return testing::internal::GetCapturedStdout();
    }
};

// Four data packets wait in sequence. The reorder buffer counts an FM
// packet as 69120 samples and an AM one as 2160 per interpolation factor;
// the figure is in packets of the FPGA path, 69120 samples in FM and 4320
// per factor in AM.
TEST_F(ConsoleDepthTest, IbdCountsEachWaitingSampleOnceInPacketsOfTheMode)
{
    struct Case {
        const char *name;
        ferrowMode_t mode;
        int factor;
        uint32_t type;
        const char *line;
    };
    const Case cases[] = {
        {"FM", FERROW_MODE_FM, 4, VRL_FM_DATA,
         "Instantaneous buffer depth: FPGA         0 VRL    276480    276480 4.000000 packet\n"},
        {"AM, factor 4", FERROW_MODE_AM, 4, VRL_AM_DATA,
         "Instantaneous buffer depth: FPGA         0 VRL     34560     34560 2.000000 packet\n"},
        {"AM, factor 1", FERROW_MODE_AM, 1, VRL_AM_DATA,
         "Instantaneous buffer depth: FPGA         0 VRL      8640      8640 2.000000 packet\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.reset(new ferrowd());
        server->config.ferrowMode = c.mode;
        server->config.amInterpolationFactor = c.factor;
        ASSERT_NO_FATAL_FAILURE(openSequenceAt(100));
        for (uint32_t seq = 100; seq < 104; seq++)
            arrive(c.type, seq);
        EXPECT_EQ(consoleLine("ibd"), c.line);
    }
}

TEST_F(ConsoleDepthTest, BdAnswersTheIntervalItStores)
{
    struct Case {
        const char *line;
        unsigned stored;
        const char *answer;
    };
    const Case cases[] = {
        {"bd 50", 50, "Displaying buffer depth every 50 packets\n"},
        {"bd -5", 0, "Displaying buffer depth every 0 packets\n"},
        {"bd 0", 0, "Displaying buffer depth every 0 packets\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(consoleLine(c.line), c.answer);
        EXPECT_EQ(server->vrlIf->getBufferDepthInterval(), c.stored);
    }
}

} // namespace
} // namespace servertest
