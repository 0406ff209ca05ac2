// The main loop's turn: change flags, the every-200-turns work, the link
// status, and the signals acted on at the top of a turn.
#include <csignal>

#include "link/vrl_if.h"
#include "panel/fp_if.h"
#include "platform/host/board_shell.h"
#include "server/test/server_fixture.h"

namespace servertest {
namespace {

class MainLoopTest : public ServerTest {
protected:
    int countCommands(const std::string &command)
    {
        int n = 0;
        for (const auto &r : host::commandLog())
            n += r.command == command;
        return n;
    }
};

TEST_F(MainLoopTest, ControlChangeQueuesAControlPacketOfTheOperatingMode)
{
    struct Case {
        ferrowMode_t mode;
        uint32_t queued; // 0: nothing
    };
    const Case cases[] = {{FERROW_MODE_FM, VRL_FM_CONTROL},
                          {FERROW_MODE_AM, VRL_AM_CONTROL},
                          {FERROW_MODE_TRANSPORT_FM, 0},
                          {FERROW_MODE_TRANSPORT_AM, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        server->serverState = SERVER_STATE_RESET;
        server->config.ferrowMode = c.mode;
        server->config.setChangeFlags(CFG_CHANGE_CONTROL);
        EXPECT_TRUE(server->runTurn());
        EXPECT_EQ(server->config.getChangeFlags() & CFG_CHANGE_CONTROL, 0u);
        auto queued = drainReorderBuffer();
        if (c.queued) {
            ASSERT_EQ(queued.size(), 1u);
            EXPECT_EQ(queued[0].first, c.queued);
        } else {
            EXPECT_TRUE(queued.empty());
        }
    }
}

TEST_F(MainLoopTest, NetworkChangeRestartsTheLinkOnce)
{
    server->config.configureEnet = 1;
    server->serverState = SERVER_STATE_INIT;
    server->config.setChangeFlags(CFG_CHANGE_NETWORK);
    EXPECT_TRUE(server->runTurn());
    EXPECT_EQ(countCommands("ifconfig eth0 down"), 1);
    EXPECT_EQ(server->config.getChangeFlags() & CFG_CHANGE_NETWORK, 0u);
    EXPECT_TRUE(server->runTurn());
    EXPECT_EQ(countCommands("ifconfig eth0 down"), 1);
}

TEST_F(MainLoopTest, RestartFlagRebootsOnlyOnceNoSaveIsPending)
{
    server->config.setChangeFlags(CFG_CHANGE_RESTART | CFG_CHANGE_SAVE);
    EXPECT_TRUE(server->runTurn()) << "no reboot in the turn a save is handed over";
    EXPECT_NE(server->config.getChangeFlags() & CFG_CHANGE_RESTART, 0u);

    server->config.clearChangeFlags(CFG_CHANGE_SAVE);
    EXPECT_FALSE(server->runTurn());
    EXPECT_EQ(server->config.getChangeFlags() & CFG_CHANGE_RESTART, 0u);
}

TEST_F(MainLoopTest, NetworkSetUpIsRetriedInResetOnTurn200AndEvery200th)
{
    server->config.configureEnet = 1;
    server->config.ferrowIp = ip_addr_t{10, 0, 0, 5};
    server->config.netmask = ip_addr_t{255, 255, 255, 0};
    host::scriptCommand("ifconfig eth0 up", 1);
    server->serverState = SERVER_STATE_RESET;
    for (int turn = 1; turn <= 600; turn++) {
        ASSERT_TRUE(server->runTurn());
        if (turn == 199 || turn == 200 || turn == 399 || turn == 400 || turn == 600) {
            SCOPED_TRACE(turn);
            EXPECT_EQ(countCommands("ifconfig eth0 down"), turn / 200);
        }
    }
    EXPECT_EQ(server->serverState, SERVER_STATE_RESET);
    EXPECT_TRUE(server->fpIf->getAlarms() & FERROW_NETWORK_MISCONFIG);
}

TEST_F(MainLoopTest, ResetPacketFromTheExporterEndsTheLoopForAReboot)
{
    server->serverState = SERVER_STATE_INIT;
    EXPECT_TRUE(server->runTurn());
    arrive(VRL_RESET, 5);
    EXPECT_FALSE(server->runTurn());
}

TEST_F(MainLoopTest, InterruptIsActedOnAtTheTopOfATurnAndEndsTheProcessWith0)
{
    EXPECT_EXIT(
        {
            sigIntHandler(SIGINT);
            server->runTurn();
            _exit(3);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(MainLoopTest, RebootRunsTheShellsRebootAfterTheOrderlyShutdown)
{
    EXPECT_EXIT(server->rebootBoard(), testing::ExitedWithCode(host::kRebootExitStatus), "");
    ASSERT_FALSE(host::commandLog().empty());
    EXPECT_EQ(host::commandLog().back().command, "reboot");
}

} // namespace
} // namespace servertest
