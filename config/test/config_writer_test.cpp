// The configuration writer thread on the simulated board: the flash command
// sequence, the hand-over that never blocks the main loop, retries of failed
// saves, the restart gate, signals and the stop at exit.
#include "config/ferrow_config.h"
#include "config/test/config_test_support.h"
#include "platform/host/board_root.h"
#include "platform/host/board_shell.h"
#include "platform/host/syslog_capture.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/host/test_support/thread_wait.h"
#include "platform/kernel/sim_kernel.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using config_test::FlashGate;
using config_test::formattedText;

const std::vector<std::string> FLASH_SEQUENCE = {
    "mount -o remount,rw /mnt/flash",
    "cat /proc/flash_write_enable",
    "cp -f ferrow.cfg ferrow.cfg.bkup > /dev/null",
    "sync",
    "mount -o remount,ro /mnt/flash",
    "cat /proc/flash_write_disable",
};

std::vector<std::string> commands()
{
    std::vector<std::string> out;
    for (const auto &r : host::commandLog())
        out.push_back(r.command);
    return out;
}

// Waits (polling, never longer than a generous bound) until pred holds.
template <typename P> bool eventually(P pred)
{
    for (int i = 0; i < 20000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// What the main loop does with the save and restart flags in one turn;
// returns true when it would reboot now.
bool mainLoopTurn(ferrow_config &c)
{
    uint32_t flags = c.getChangeFlags();
    if (flags & CFG_CHANGE_SAVE) {
        c.writeConfigValues();
        return false;
    }
    if ((flags & CFG_CHANGE_RESTART) && c.isWriteConfigValuesDone()) {
        c.clearChangeFlags(CFG_CHANGE_RESTART);
        return true;
    }
    return false;
}

class WriterTest : public host::test::BoardTest {
protected:
    void SetUp() override
    {
        board.write("/proc/flash_write_enable", "");
        board.write("/proc/flash_write_disable", "");
        ASSERT_EQ(chdir("/mnt/flash"), 0);
    }

    // Hands a save over as the main loop does, turn after turn.
    void handOver(ferrow_config &c)
    {
        c.writeConfigValues();
        ASSERT_TRUE(eventually([&] {
            if (c.getChangeFlags() & CFG_CHANGE_SAVE)
                c.writeConfigValues();
            return (c.getChangeFlags() & CFG_CHANGE_SAVE) == 0;
        }));
    }

    std::string flashFile(const char *name) { return board.read(std::string("/mnt/flash/") + name); }
};

} // namespace

TEST_F(WriterTest, SaveRunsTheFlashSequenceAndWritesBothFiles)
{
    board.write("/mnt/flash/ferrow.cfg", "previous file\n");
    ferrow_config c(true);
    c.initialize_writeConfigValues_worker_thread();
    c.traceLevel = 3;
    c.vcxoOffset = 30001;
    handOver(c);
    c.traceLevel = 4; // after the hand-over: not in this save
    ASSERT_TRUE(eventually([&] { return c.isWriteConfigValuesDone(); }));

    EXPECT_EQ(commands(), FLASH_SEQUENCE);
    c.traceLevel = 3;
    EXPECT_EQ(flashFile("ferrow.cfg"), formattedText(c, false));
    EXPECT_EQ(flashFile("ferrow.cal"), formattedText(c, true));
    EXPECT_EQ(flashFile("ferrow.cfg.bkup"), "previous file\n");
    EXPECT_TRUE(host::flashReadOnly());
    EXPECT_FALSE(board.exists("/mnt/flash/ferrow.cfg.tmp"));
}

TEST_F(WriterTest, MissingConfigFileIsCreated)
{
    ferrow_config c(true);
    c.initialize_writeConfigValues_worker_thread();
    handOver(c);
    ASSERT_TRUE(eventually([&] { return c.isWriteConfigValuesDone(); }));
    EXPECT_EQ(commands(), FLASH_SEQUENCE);
    EXPECT_EQ(flashFile("ferrow.cfg"), formattedText(c, false));
    EXPECT_FALSE(board.exists("/mnt/flash/ferrow.cfg.bkup"));
}

TEST_F(WriterTest, WithoutTheThreadTheSaveRequestStays)
{
    ferrow_config c(true);
    c.writeConfigValues();
    EXPECT_EQ(c.getChangeFlags(), CFG_CHANGE_SAVE);
    EXPECT_TRUE(c.isWriteConfigValuesDone());
    EXPECT_TRUE(commands().empty());
}

TEST_F(WriterTest, HandOverIsRefusedWhileASaveIsPendingAndRestartWaits)
{
    FlashGate gate;
    ferrow_config c(true);
    c.initialize_writeConfigValues_worker_thread();
    c.traceLevel = 1;
    handOver(c);
    ASSERT_TRUE(gate.waitUntilEntered());

    // The writer is stuck in the middle of the save; nothing here may wait.
    // One panel write asks for a save and a restart.
    const uint8_t am[4] = {1, 0, 0, 0};
    ASSERT_EQ(c.setValue(0x023C, am, 0, 4), 1u);
    ASSERT_EQ(c.getChangeFlags(), CFG_CHANGE_RESTART | CFG_CHANGE_SAVE);
    for (int turn = 0; turn < 50; ++turn) {
        EXPECT_FALSE(mainLoopTurn(c)) << "restart during a save";
        EXPECT_TRUE(c.getChangeFlags() & CFG_CHANGE_SAVE) << "hand-over taken while a save is pending";
        EXPECT_FALSE(c.isWriteConfigValuesDone());
    }

    gate.release();
    // The next turns hand over the texts of this later moment, then reboot
    // once that save is written too.
    bool rebooted = false;
    ASSERT_TRUE(eventually([&] { return rebooted = mainLoopTurn(c); }));
    EXPECT_NE(flashFile("ferrow.cfg").find("ferrowMode:              1 "), std::string::npos);
    EXPECT_EQ(flashFile("ferrow.cfg"), formattedText(c, false));
    EXPECT_EQ(commands().size(), 2 * FLASH_SEQUENCE.size());
}

namespace {

const uint64_t kMs = 1000000ull;

// The writer's saves on a board whose time moves only by hand: the turns of
// the main loop come at the board times the test gives them, and a turn
// that hands a save over waits for the writer to end it before the board
// moves on, so every run makes the same attempts at the same times.
class SaveRetryTest : public WriterTest {
protected:
    struct Turn {
        bool handedOver;
        bool reboot;
    };

    // The writer has ended the save handed over, and its outcome is taken.
    // Taken under the writer's mutex (not through getChangeFlags), it shows
    // the writer already waiting for the next save, so the next hand-over
    // cannot find the mutex held.
    void waitForTheSave(ferrow_config &c)
    {
        const auto saveEnded = [&] { return c.isWriteConfigValuesDone() || (c.changeFlags & CFG_CHANGE_SAVE); };
        EXPECT_TRUE(host::test::waitForThread(saveEnded)) << "the writer did not end the save";
    }

    Turn turn(ferrow_config &c)
    {
        const bool saveAsked = (c.getChangeFlags() & CFG_CHANGE_SAVE) != 0;
        Turn t;
        t.reboot = mainLoopTurn(c);
        t.handedOver = saveAsked && !(c.changeFlags & CFG_CHANGE_SAVE);
        if (t.handedOver)
            waitForTheSave(c);
        return t;
    }

    // The writer started, and a first save handed over at the board's time
    // now, as soon as the new thread takes it.
    void startWithASave(ferrow_config &c)
    {
        c.initialize_writeConfigValues_worker_thread();
        ASSERT_TRUE(host::test::waitForThread([&] {
            c.writeConfigValues();
            return (c.changeFlags & CFG_CHANGE_SAVE) == 0;
        }));
        waitForTheSave(c);
    }

    // Turns every step from the board's time now until it reaches endMs;
    // the board times of the turns that handed a save over.
    std::vector<uint64_t> turnsUntil(ferrow_config &c, uint64_t endMs, uint64_t stepMs, bool *rebooted = nullptr)
    {
        std::vector<uint64_t> handOvers;
        while (kernel.now() < endMs * kMs) {
            Turn t = turn(c);
            if (t.handedOver)
                handOvers.push_back(kernel.now() / kMs);
            if (t.reboot && rebooted) {
                *rebooted = true;
                break;
            }
            kernel.advance(stepMs * kMs);
        }
        return handOvers;
    }

    std::vector<std::string> syslogMessages()
    {
        std::vector<std::string> out;
        for (const auto &e : host::syslogEntries())
            if (e.text.rfind("ERROR in ", 0) != 0)
                out.push_back(e.text);
        return out;
    }

    sim::Kernel kernel;
};

} // namespace

TEST_F(SaveRetryTest, FailingSaveIsTriedAgainAtSpacingThatDoublesUpToAMinute)
{
    const std::string previous = "traceLevel: 1\n";
    board.write("/mnt/flash/ferrow.cfg", previous);
    // The remount fails, so the flash stays read-only and no file can be
    // written.
    host::scriptCommand("mount -o remount,rw", 1);
    ferrow_config c(true);
    c.setChangeFlags(CFG_CHANGE_RESTART);
    testing::internal::CaptureStdout();
    startWithASave(c);
    kernel.advance(100 * kMs);
    bool rebooted = false;
    std::vector<uint64_t> attempts = {0};
    for (uint64_t t : turnsUntil(c, 10 * 60 * 1000, 100, &rebooted))
        attempts.push_back(t);
    testing::internal::GetCapturedStdout();

    const std::vector<uint64_t> expected = {0,      1000,   3000,   7000,   15000,  31000,
                                            63000,  123000, 183000, 243000, 303000, 363000,
                                            423000, 483000, 543000};
    EXPECT_EQ(attempts, expected);
    EXPECT_EQ(commands().size(), expected.size() * FLASH_SEQUENCE.size()) << "a save only at each attempt";
    EXPECT_FALSE(rebooted) << "the restart threw away settings that were never saved";
    EXPECT_NE(c.getChangeFlags() & CFG_CHANGE_SAVE, 0u) << "the save is still asked for";
    EXPECT_FALSE(c.isWriteConfigValuesDone());
    EXPECT_EQ(flashFile("ferrow.cfg"), previous);
}

TEST_F(SaveRetryTest, SaveThatGoesThroughEndsTheFailuresAndTheWaitingRestartFollows)
{
    host::scriptCommand("mount -o remount,rw", 1);
    ferrow_config c(true);
    c.traceLevel = 6;
    host::clearSyslog();
    testing::internal::CaptureStdout();
    startWithASave(c);
    kernel.advance(100 * kMs);
    EXPECT_EQ(turnsUntil(c, 5000, 100), (std::vector<uint64_t>{1000, 3000}));
    // A restart asked for between two attempts waits for the next, and
    // says why at once.
    c.setChangeFlags(CFG_CHANGE_RESTART);
    EXPECT_FALSE(turn(c).reboot);
    host::clearCommandScripts();
    bool rebooted = false;
    EXPECT_EQ(turnsUntil(c, 10000, 100, &rebooted), std::vector<uint64_t>{7000});
    EXPECT_TRUE(rebooted) << "the restart did not follow the save";
    EXPECT_EQ(kernel.now(), 7100 * kMs) << "in the turn after the save";
    EXPECT_EQ(flashFile("ferrow.cfg"), formattedText(c, false));
    EXPECT_TRUE(c.isWriteConfigValuesDone());

    // The next failure starts the spacing afresh.
    host::scriptCommand("mount -o remount,rw", 1);
    c.setChangeFlags(CFG_CHANGE_SAVE);
    EXPECT_EQ(turnsUntil(c, 9000, 100), (std::vector<uint64_t>{7100, 8100}));
    testing::internal::GetCapturedStdout();

    const std::vector<std::string> expected = {
        "unable to open ferrow.cfg\n",
        "unable to open ferrow.cal\n",
        "The configuration could not be saved after 1 attempt; the next is in 1 s.\n",
        "unable to open ferrow.cfg\n",
        "The configuration could not be saved after 2 attempts; the next is in 2 s.\n",
        "The configuration could not be saved after 3 attempts; the next is in 4 s.\n",
        "A restart waits until the configuration is saved, so that no setting is lost: 3 attempts failed, the "
        "next is in 2 s.\n",
        "3 more in 7 s, the last: unable to open ferrow.cal\n",
        "The configuration was saved after 3 failed attempts.\n",
        "unable to open ferrow.cfg\n",
        "unable to open ferrow.cal\n",
        "The configuration could not be saved after 1 attempt; the next is in 1 s.\n",
        "unable to open ferrow.cfg\n",
        "The configuration could not be saved after 2 attempts; the next is in 2 s.\n",
    };
    EXPECT_EQ(syslogMessages(), expected);
}

// SIGIO is blocked in the main thread while it is sent: a writer that did not
// block it would be the only thread able to take it, and would take it the
// next time it runs.
TEST_F(WriterTest, AsynchronousSignalsReachOnlyTheMainThread)
{
    static std::atomic<pthread_t> handledBy;
    static std::atomic<int> handled;
    handled = 0;
    struct sigaction sa = {}, old;
    sa.sa_handler = [](int) {
        handledBy = pthread_self();
        handled++;
    };
    sigaction(SIGIO, &sa, &old);

    // Started with SIGIO open in the main thread, so the writer cannot have
    // inherited a blocked SIGIO.
    ferrow_config c(true);
    c.initialize_writeConfigValues_worker_thread();
    handOver(c); // the writer is running and has done a save
    ASSERT_TRUE(eventually([&] { return c.isWriteConfigValuesDone(); }));
    sigset_t io, previous;
    sigemptyset(&io);
    sigaddset(&io, SIGIO);
    pthread_sigmask(SIG_BLOCK, &io, &previous);

    kill(getpid(), SIGIO);
    // The writer wakes for a whole save after the signal was sent.
    handOver(c);
    ASSERT_TRUE(eventually([&] { return c.isWriteConfigValuesDone(); }));
    EXPECT_EQ(commands().size(), 2 * FLASH_SEQUENCE.size());
    EXPECT_EQ(handled, 0) << "the writer took SIGIO";
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(eventually([&] { return handled > 0; }));
    EXPECT_TRUE(pthread_equal(handledBy.load(), pthread_self()));
    sigaction(SIGIO, &old, nullptr);
}

// The destructor waits for a pending save and writes it. (That the wait
// sleeps rather than spins is measured by config_writer_exit_bench.)
TEST_F(WriterTest, ExitWaitsForThePendingSave)
{
    std::atomic<bool> destroyed{false};
    std::atomic<bool> destroyedBeforeTheSaveEnded{false};
    FlashGate gate([&] { destroyedBeforeTheSaveEnded = destroyed.load(); });
    std::atomic<bool> destroying{false};
    struct Holder {
        explicit Holder(std::atomic<bool> &flag) : destroying(flag) {}
        ~Holder() { destroying = true; } // runs before the configuration's destructor
        std::atomic<bool> &destroying;
        ferrow_config config{true};
    };
    auto *holder = new Holder(destroying);
    ferrow_config *c = &holder->config;
    c->initialize_writeConfigValues_worker_thread();
    c->traceLevel = 9;
    handOver(*c);
    const std::string expected = formattedText(*c, false);
    ASSERT_TRUE(gate.waitUntilEntered());

    std::thread exiting([&] {
        delete holder;
        destroyed = true;
    });
    ASSERT_TRUE(eventually([&] { return destroying.load(); }));
    gate.release();
    exiting.join();
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(destroyedBeforeTheSaveEnded) << "the destructor did not wait for the save";
    EXPECT_EQ(flashFile("ferrow.cfg"), expected);
    EXPECT_EQ(commands(), FLASH_SEQUENCE);
}

TEST_F(WriterTest, StartTwiceAndStopRightAfterTheStart)
{
    for (int i = 0; i < 20; ++i) {
        ferrow_config c(true);
        c.initialize_writeConfigValues_worker_thread();
        c.initialize_writeConfigValues_worker_thread();
    }
    ferrow_config never(true);
    EXPECT_TRUE(commands().empty());
}
