// The main loop's turn: change flags, the every-200-turns work, the link
// status, and the signals acted on at the top of a turn.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "link/vrl_if.h"
#include "core/byte_order.h"
#include "panel/ferrow_status.h"
#include "panel/fp_if.h"
#include "panel/new_fp_if.h"
#include "platform/host/board_shell.h"
#include "platform/host/syslog_capture.h"
#include "platform/host/test_support/thread_wait.h"
#include "platform/kernel/sim_kernel.h"
#include "server/test/server_fixture.h"

namespace servertest {
namespace {

// Drives single turns of the engine's main loop through runTurn, whose result says whether the
// loop goes on: false means it ends for a reboot. Effects are read back through the host's command
// log, the syslog capture, the reorder buffer and the panel. A turn acts on change flags set on
// the configuration and clears them. It retries network set-up while the state is RESET, and a
// save handed to the writer thread holds back a restart. Tests that end the process run inside
// EXPECT_EXIT, so only the child process exits.
class MainLoopTest : public ServerTest {
protected:
    // Counts exact matches of one shell command in the host's log, adding 1 for each match.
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
    // The transport modes queue no control packet, yet the change flag is cleared for them too.
    const Case cases[] = {{FERROW_MODE_FM, VRL_FM_CONTROL},
                          {FERROW_MODE_AM, VRL_AM_CONTROL},
                          {FERROW_MODE_TRANSPORT_FM, 0},
                          {FERROW_MODE_TRANSPORT_AM, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // Each case starts again from RESET, so one case's state cannot carry into the next.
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
    // The flag is already cleared by now, so this second turn must not take eth0 down again.
    EXPECT_TRUE(server->runTurn());
    EXPECT_EQ(countCommands("ifconfig eth0 down"), 1);
}

TEST_F(MainLoopTest, RestartFlagRebootsOnlyOnceNoSaveIsPending)
{
    // A pending save holds the restart back: the turn still returns true and leaves the restart
    // flag set.
    server->config.setChangeFlags(CFG_CHANGE_RESTART | CFG_CHANGE_SAVE);
    EXPECT_TRUE(server->runTurn()) << "no reboot in the turn a save is handed over";
    EXPECT_NE(server->config.getChangeFlags() & CFG_CHANGE_RESTART, 0u);

    // Once no save is pending, the next turn ends the loop and clears the restart flag.
    server->config.clearChangeFlags(CFG_CHANGE_SAVE);
    EXPECT_FALSE(server->runTurn());
    EXPECT_EQ(server->config.getChangeFlags() & CFG_CHANGE_RESTART, 0u);
}

TEST_F(MainLoopTest, NetworkSetUpIsRetriedInResetOnTurn200AndEvery200th)
{
    server->config.configureEnet = 1;
    server->config.ferrowIp = ip_addr_t{10, 0, 0, 5};
    server->config.netmask = ip_addr_t{255, 255, 255, 0};
    // A status of 1 for bringing eth0 up makes every set-up attempt fail, so the engine stays in
    // RESET and keeps retrying.
    host::scriptCommand("ifconfig eth0 up", 1);
    server->serverState = SERVER_STATE_RESET;
    for (int turn = 1; turn <= 600; turn++) {
        ASSERT_TRUE(server->runTurn());
        // turn / 200 gives the expected count: 0 at turn 199, 1 at turns 200 and 399, 2 at turn
        // 400 and 3 at turn 600. So the first retry comes on turn 200, and there is none on turn
        // 1.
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
    // A reset packet from the exporter, numbered 5, makes the next turn end the loop.
    arrive(VRL_RESET, 5);
    EXPECT_FALSE(server->runTurn());
}

TEST_F(MainLoopTest, InterruptIsActedOnAtTheTopOfATurnAndEndsTheProcessWith0)
{
    // The turn acts on the signal, not the handler: runTurn must exit the child with status 0. If
    // runTurn returned instead, _exit(3) would make the expected status fail.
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
    // The shell's reboot ends the child with kRebootExitStatus. The command log read afterwards in
    // the parent must then show reboot as its last entry.
    EXPECT_EXIT(server->rebootBoard(), testing::ExitedWithCode(host::kRebootExitStatus), "");
    ASSERT_FALSE(host::commandLog().empty());
    EXPECT_EQ(host::commandLog().back().command, "reboot");
}

TEST_F(MainLoopTest, RebootWaitsForASaveHandedToTheWriter)
{
    EXPECT_EXIT(
        {
            server->config.initialize_writeConfigValues_worker_thread();
            server->config.traceLevel = 7;
            // Hand a save over, as the main loop does, until the writer takes it.
            for (int i = 0; i < 1000 && !(i && !(server->config.getChangeFlags() & CFG_CHANGE_SAVE)); i++) {
                // The condition lets the first pass always hand the save over. The loop then stops
                // once the writer has cleared the save flag, after at most 1000 passes 1 ms apart.
                server->config.writeConfigValues();
                usleep(1000);
            }
            server->rebootBoard();
        },
        testing::ExitedWithCode(host::kRebootExitStatus), "");
    // Keeps only the flash check and the reboot, in the order the shell ran them, so the first and
    // last entries show that the save ended before the board went down.
    std::vector<std::string> order;
    for (const auto &r : host::commandLog())
        if (r.command == "cat /proc/flash_write_disable" || r.command == "reboot")
            order.push_back(r.command);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), "cat /proc/flash_write_disable") << "the save ends before the board goes down";
    EXPECT_EQ(order.back(), "reboot");
    // The saved file holds the value handed over.
    const std::string saved = board.read("/mnt/flash/ferrow.cfg");
    // The leading newline ties the key to the start of a line.
    const size_t at = saved.find("\ntraceLevel:");
    ASSERT_NE(at, std::string::npos);
    // Takes the text after that newline up to the next newline, leaving both out.
    const std::string line = saved.substr(at + 1, saved.find('\n', at + 1) - at - 1);
    // Drops everything from '#' on, then requires the first '7' to be the first digit on the line.
    // So the saved value starts with 7, rather than a 7 turning up somewhere later on the line.
    EXPECT_EQ(line.substr(0, line.find('#')).find_first_of("7"), line.find_first_of("0123456789")) << line;
}

// A panel write that asks for a save and a restart, on a flash whose remount
// fails: a minute of the main loop in board time, then the flash recovers.
// A turn that hands a save over waits (in real time, which does not move
// the board's) for the writer to end it, so every run is the same.
TEST_F(MainLoopTest, RestartWaitsForAFailingSaveWhichIsTriedAtGrowingSpacing)
{
    // The simulated kernel supplies board time, which the turns advance by hand. ms converts a
    // board millisecond into the kernel's units, 1000000 of them.
    sim::Kernel kernel;
    const uint64_t ms = 1000000;
    ferrow_config &config = server->config;
    // Taken under the writer's mutex, the outcome shows the writer idle.
    auto saveEnded = [&] { return config.isWriteConfigValuesDone() || (config.changeFlags & CFG_CHANGE_SAVE); };
    // The configuration's reports, told apart from the rest by their head.
    auto configReports = [] {
        // Each syslog entry that begins with the head is followed by its message. The index steps
        // past the message so it is not read as a head, and the loop bound leaves out a final head
        // that has no message.
        std::vector<std::string> out;
        const auto log = host::syslogEntries();
        for (size_t i = 0; i + 1 < log.size(); i++)
            if (log[i].text.rfind("ERROR in config::", 0) == 0)
                out.push_back(log[++i].text);
        return out;
    };
    // The engine stays in RESET, off the network: eth0 does not come up.
    config.configureEnet = 1;
    config.ferrowIp = ip_addr_t{10, 0, 0, 5};
    config.netmask = ip_addr_t{255, 255, 255, 0};
    host::scriptCommand("ifconfig eth0 up", 1);

    // A first save, which goes through, once the new thread takes it.
    config.initialize_writeConfigValues_worker_thread();
    // The first call may come before the writer thread waits for work, so the save is handed over
    // again until the flag clears. After that the writer must also finish before the remounts are
    // counted.
    ASSERT_TRUE(host::test::waitForThread([&] {
        config.writeConfigValues();
        return (config.changeFlags & CFG_CHANGE_SAVE) == 0;
    }));
    ASSERT_TRUE(host::test::waitForThread(saveEnded));
    // Remounts from this first save are subtracted later, so only the failing attempts are
    // counted.
    const int savesBefore = countCommands("mount -o remount,rw /mnt/flash");

    // From here on the remount fails, so every save attempt fails.
    host::scriptCommand("mount -o remount,rw", 1);
    const uint8_t am[4] = {1, 0, 0, 0};
    // The panel write must return 1 and raise both the save and the restart flag.
    ASSERT_EQ(config.setValue(0x023C, am, 0, 4), 1u);
    ASSERT_EQ(config.getChangeFlags() & (CFG_CHANGE_SAVE | CFG_CHANGE_RESTART), CFG_CHANGE_SAVE | CFG_CHANGE_RESTART);
    host::clearSyslog();
    const uint64_t start = kernel.now();

    // Turns of 10 ms; the board times of the turns that handed a save over.
    bool rebooted = false;
    // Runs 10 ms turns until endMs of board time has passed, stopping early if a turn ends the
    // loop. It records the board millisecond of each turn in which the save flag went from set to
    // clear. That turn then waits in real time for the writer, so the outcome is in place before
    // board time moves on.
    auto turnsUntil = [&](uint64_t endMs) {
        std::vector<uint64_t> handOvers;
        while (kernel.now() - start < endMs * ms) {
            const bool saveAsked = (config.getChangeFlags() & CFG_CHANGE_SAVE) != 0;
            if (!server->runTurn()) {
                rebooted = true;
                break;
            }
            if (saveAsked && !(config.changeFlags & CFG_CHANGE_SAVE)) {
                handOvers.push_back((kernel.now() - start) / ms);
                EXPECT_TRUE(host::test::waitForThread(saveEnded));
            }
            kernel.advance(10 * ms);
        }
        return handOvers;
    };
    testing::internal::CaptureStdout();
    // The spacing between attempts doubles: 1, 2, 4, 8 and 16 s after the first, giving 1000,
    // 3000, 7000, 15000 and 31000 ms. A seventh attempt would fall at 63000 ms, past the minute,
    // so six remounts are counted.
    EXPECT_EQ(turnsUntil(60000), (std::vector<uint64_t>{0, 1000, 3000, 7000, 15000, 31000}));
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(rebooted) << "the restart threw away settings that were never saved";
    EXPECT_EQ(countCommands("mount -o remount,rw /mnt/flash") - savesBefore, 6);

    const std::string waits = "ERROR in config::writeConfigValues(): A restart waits until the configuration is "
                              "saved, so that no setting is lost: 1 attempt failed, the next is in 1 s.\n";
    EXPECT_NE(console.find(waits), std::string::npos) << console;
    // Only the first attempt logs both files, and only the first three failures are reported one
    // by one. Later repeats are counted instead, and those counts appear only when a save finally
    // succeeds.
    const std::vector<std::string> expected = {
        "unable to open ferrow.cfg\n",
        "unable to open ferrow.cal\n",
        "The configuration could not be saved after 1 attempt; the next is in 1 s.\n",
        "A restart waits until the configuration is saved, so that no setting is lost: 1 attempt failed, the next "
        "is in 1 s.\n",
        "unable to open ferrow.cfg\n",
        "The configuration could not be saved after 2 attempts; the next is in 2 s.\n",
        "The configuration could not be saved after 3 attempts; the next is in 4 s.\n",
    };
    EXPECT_EQ(configReports(), expected);

    // The flash takes the next attempt, and the restart follows it.
    host::clearCommandScripts();
    host::scriptCommand("ifconfig eth0 up", 1);
    host::clearSyslog();
    testing::internal::CaptureStdout();
    // The save handed over at 63000 ms succeeds. The next turn, at 63010 ms, returns false and
    // breaks before the clock advances, which is why the elapsed time is 63010 ms.
    EXPECT_EQ(turnsUntil(70000), std::vector<uint64_t>{63000});
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(rebooted);
    EXPECT_EQ(kernel.now() - start, 63010 * ms) << "in the turn after the save";
    EXPECT_NE(board.read("/mnt/flash/ferrow.cfg").find("\nferrowMode:              1 "), std::string::npos);
    // On success, the held-back repeats of each message over the 63 s are summed, and the success
    // report follows.
    const std::vector<std::string> recovered = {
        "9 more in 63 s, the last: unable to open ferrow.cal\n",
        "3 more in 63 s, the last: The configuration could not be saved after 6 attempts; the next is in 32 s.\n",
        "The configuration was saved after 6 failed attempts.\n",
    };
    EXPECT_EQ(configReports(), recovered);
    EXPECT_EQ(server->serverState, SERVER_STATE_RESET);
}

TEST_F(MainLoopTest, EachTurnCopiesTheEngineIntoTheTransactionProtocolsStatusObject)
{
    // A protocol version above 1 marks the transaction-protocol panel, so the cast to new_fp_if
    // reaches its status object.
    ASSERT_GT(server->fpIf->getProtocolVersion(), 1u) << "the transaction protocol is the default panel";
    ferrow_status *status = static_cast<new_fp_if *>(server->fpIf)->getStatus();
    server->serverState = SERVER_STATE_SYNC;
    EXPECT_TRUE(server->runTurn()); // opens the link, which clears its statistics
    // Two clocks of 24 and 40 bytes arrive, so the statistics must show 2 packets and 24 + 40 = 64
    // bytes.
    arrive(VRL_CLOCK, 7, 24);
    arrive(VRL_CLOCK, 8, 40);
    EXPECT_TRUE(server->runTurn());

    uint8_t state = 0xff;
    ASSERT_EQ(status->getValue(STATUS_CHANNEL_SERVER_STATE, &state, 0, 1), 1u);
    EXPECT_EQ(state, SERVER_STATE_SYNC);
    uint8_t rxPackets[4] = {};
    ASSERT_EQ(status->getValue(0x0110, rxPackets, 0, 4), 4u);
    EXPECT_EQ(loadLe32(rxPackets), 2u) << "the link statistics are copied in";
    // Channel images are little-endian, floats included.
    uint8_t rxBytesImage[4] = {};
    ASSERT_EQ(status->getValue(0x0111, rxBytesImage, 0, 4), 4u);
    const uint32_t rxBytesBits = loadLe32(rxBytesImage);
    float rxBytes = -1;
    // memcpy reinterprets the 32-bit image as a float without casting between pointer types.
    memcpy(&rxBytes, &rxBytesBits, sizeof(rxBytes));
    EXPECT_EQ(rxBytes, 64.0f);

    // A further turn in RUN shows that the state is copied on every turn, not just once.
    server->serverState = SERVER_STATE_RUN;
    EXPECT_TRUE(server->runTurn());
    ASSERT_EQ(status->getValue(STATUS_CHANNEL_SERVER_STATE, &state, 0, 1), 1u);
    EXPECT_EQ(state, SERVER_STATE_RUN);
}

} // namespace
} // namespace servertest
