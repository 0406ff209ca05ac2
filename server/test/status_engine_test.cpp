// The texts and pages of a running engine: the counters move as the
// exporter's packets flow, and the main loop rewrites the pages.
#include <cstdlib>
#include <string>

#include "server/test/engine_rig.h"

namespace servertest {
namespace {

class StatusEngineTest : public EngineRig {
protected:
    std::string statistics()
    {
        char text[ferrowd::STATUS_TEXT_SIZE];
        server->printStatistics(text, sizeof text);
        return text;
    }
    // The number after the label in the text; -1 when the label is missing.
    static long valueAfter(const std::string &text, const std::string &label)
    {
        const size_t at = text.find(label);
        if (at == std::string::npos)
            return -1;
        return strtol(text.c_str() + at + label.size(), nullptr, 10);
    }
};

TEST_F(StatusEngineTest, TheCountersMoveAsPacketsFlow)
{
    ASSERT_TRUE(startEngine());
    startOnStream();
    const std::string before = statistics();
    const long handledBefore = valueAfter(before, "Handled Packets:");
    const long successBefore = valueAfter(before, "commandSuccessCount:");
    ASSERT_GT(handledBefore, 0) << before;

    run(20 * kPacketNs);
    const std::string after = statistics();
    EXPECT_GE(valueAfter(after, "Handled Packets:"), handledBefore + 30) << after;
    EXPECT_GT(valueAfter(after, "commandSuccessCount:"), successBefore) << after;

    char status[ferrowd::STATUS_TEXT_SIZE];
    server->printStatus(status, sizeof status);
    EXPECT_NE(std::string(status).find("  Server FSM State             RUN\n"), std::string::npos) << status;
}

TEST_F(StatusEngineTest, TheMainLoopRewritesThePagesEvery200Turns)
{
    ASSERT_TRUE(startEngine());
    for (int turn = 0; turn < 199; turn++)
        server->runTurn();
    EXPECT_FALSE(board.exists("/tmp/www/status.html"));
    server->runTurn();
    ASSERT_TRUE(board.exists("/tmp/www/status.html"));
    EXPECT_NE(board.read("/tmp/www/status.html").find("Server FSM State             INIT"), std::string::npos);
    EXPECT_NE(board.read("/tmp/www/alarms.html").find("<TITLE>Ferrow Alarms</TITLE>"), std::string::npos);
}

} // namespace
} // namespace servertest
