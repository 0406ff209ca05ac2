// The statistics and status texts of a server without a running engine:
// their lines, the relay mode's shorter statistics, and a buffer too small.
#include <regex>
#include <string>

#include "link/vrl_if.h"
#include "server/test/server_fixture.h"

namespace servertest {
namespace {

// The helpers read each text into a buffer of the server's full status size. statistics and status
// also check that the returned count equals the string's length.
class StatusTextTest : public ServerTest {
protected:
    std::string statistics()
    {
        char text[ferrowd::STATUS_TEXT_SIZE];
        const int n = server->printStatistics(text, sizeof text);
        EXPECT_EQ(n, static_cast<int>(strlen(text)));
        return text;
    }
    std::string status()
    {
        char text[ferrowd::STATUS_TEXT_SIZE];
        const int n = server->printStatus(text, sizeof text);
        EXPECT_EQ(n, static_cast<int>(strlen(text)));
        return text;
    }
    std::string linkStatistics()
    {
        char text[ferrowd::STATUS_TEXT_SIZE];
        server->vrlIf->printStatistics(text, sizeof text);
        return text;
    }
};

TEST_F(StatusTextTest, StatisticsEndInTheDspCountersPrintedSigned)
{
    // 4294967295 is the largest 32-bit unsigned value, and the expected block shows it as -1, so
    // the counters are printed signed.
    server->previousDspStatusCounters[DSP_STAT_CRC_ERROR] = 4294967295u;
    server->previousDspStatusCounters[DSP_STAT_CMD_SUCCESS] = 1234567;
    // The block being judged is not shown: only the last complete one.
    server->dspStatusCounters[DSP_STAT_COUNTER] = 99;
    // Each value is right-aligned in a fixed-width field after its label, as -1 and 1234567 show,
    // and the counter of 99 set above does not appear.
    const std::string dspBlock = "  FERROW DSP Statistics:\n"
                                 "    counter:                     0\n"
                                 "    messageSentCountPass:        0\n"
                                 "    messageSentCountFail:        0\n"
                                 "    messageRecvCountPass:        0\n"
                                 "    messageRecvCountFail:        0\n"
                                 "    messageRecvCountTout:        0\n"
                                 "    crcErrorCount:              -1\n"
                                 "    interruptCount:              0\n"
                                 "    messageMismatchCount:        0\n"
                                 "    commandSuccessCount:   1234567\n"
                                 "    commandFailureCount:         0\n";
    // The server's statistics are exactly the link interface's statistics followed by this block,
    // with nothing between them.
    EXPECT_EQ(statistics(), linkStatistics() + dspBlock);
}

TEST_F(StatusTextTest, InRelayModeTheStatisticsHaveNoDspBlock)
{
    // With the transport mode set to 1, only the link's statistics remain.
    server->config.e2xTransportMode = 1;
    EXPECT_EQ(statistics(), linkStatistics());
}

TEST_F(StatusTextTest, StatusNamesTheVersionTheModeAndTheState)
{
    // The date and time in the version line are matched by shape only (three-letter month,
    // space-padded day, hh:mm:ss), since the test cannot know their values.
    const std::regex version("Ferrow Server Version 4\\.3\\.2_2\\.4 \\([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} - "
                             "[0-9]{2}:[0-9]{2}:[0-9]{2}\\) Status Information:\n");
    struct Case {
        uint32_t mode;
        int state;
        const char *modeLine;
        const char *stateLine;
    };
    // Modes 0 to 3 have names, and the out-of-range mode 7 is printed with its number. States 0 to
    // 3 print as RESET, INIT, SYNC and RUN.
    const Case cases[] = {
        {0, 0, "  Ferrow operating mode        FM Mode\n", "  Server FSM State             RESET\n"},
        {1, 1, "  Ferrow operating mode        AM Mode\n", "  Server FSM State             INIT\n"},
        {2, 2, "  Ferrow operating mode        Transport FM Mode\n", "  Server FSM State             SYNC\n"},
        {3, 3, "  Ferrow operating mode        Transport AM Mode\n", "  Server FSM State             RUN\n"},
        {7, 3, "  Ferrow operating mode        INVALID OPERATING MODE (7)\n", "  Server FSM State             RUN\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.modeLine);
        server->config.ferrowMode = static_cast<ferrowMode_t>(c.mode);
        server->serverState = c.state;
        const std::string text = status();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, version)) << text;
        // The version line must open the text, not merely appear somewhere in it.
        EXPECT_EQ(m.position(0), 0);
        const std::string rest = text.substr(m.length(0));
        // rfind at position 0 tests for a prefix: the mode line and the state line must follow the
        // version line directly, then the link interface heading.
        EXPECT_EQ(rest.rfind(std::string(c.modeLine) + c.stateLine + "Exciter Link Interface Status\n", 0), 0u) << rest;
        EXPECT_NE(text.find("FPGA Interface Status:\n"), std::string::npos);
        EXPECT_NE(text.find("MPS Audio Status:"), std::string::npos);
    }
}

TEST_F(StatusTextTest, ASmallBufferTakesTheCutBeginningOfTheText)
{
    const std::string fullStatus = status();
    const std::string fullStatistics = statistics();
    // Size 1 leaves room for no text and size 2 for one character; the larger sizes cut the text
    // part-way.
    for (int size : {1, 2, 60, 100, 300}) {
        SCOPED_TRACE(size);
        // The sixteen spare bytes filled with '#' show whether anything is written at or past
        // index size.
        std::vector<char> buffer(static_cast<size_t>(size) + 16, '#');
        int n = server->printStatus(buffer.data(), size);
        EXPECT_LE(n, size - 1);
        EXPECT_EQ(buffer[static_cast<size_t>(n)], '\0');
        // Example: size 60 allows 59 characters, with the terminator at index 59 at most, and the
        // text must equal the first 59 characters of the full status.
        EXPECT_EQ(std::string(buffer.data()), fullStatus.substr(0, static_cast<size_t>(size - 1)));
        // The byte at index size stays '#', so nothing is written past the size given.
        EXPECT_EQ(buffer[static_cast<size_t>(size)], '#');

        std::fill(buffer.begin(), buffer.end(), '#');
        n = server->printStatistics(buffer.data(), size);
        EXPECT_LE(n, size - 1);
        EXPECT_EQ(std::string(buffer.data()), fullStatistics.substr(0, static_cast<size_t>(size - 1)));
        EXPECT_EQ(buffer[static_cast<size_t>(size)], '#');
    }
}

} // namespace
} // namespace servertest
