// The configuration writer thread on the simulated board: the flash command
// sequence, the hand-over that never blocks the main loop, retries of failed
// saves, the restart gate, signals and the stop at exit.
#include "config/ferrow_config.h"
#include "platform/host/board_root.h"
#include "platform/host/board_shell.h"
#include "platform/host/syslog_capture.h"
#include "platform/host/test_support/board_fixture.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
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

std::string formatted(ferrow_config &c, bool calibration)
{
    std::vector<char> buf(CFG_TEXT_BUFFER_SIZE);
    if (calibration)
        c.formatCalibrationValues(buf.data(), static_cast<int>(buf.size()));
    else
        c.formatConfigValues(buf.data(), static_cast<int>(buf.size()));
    return buf.data();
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

// Holds the writer inside "cat /proc/flash_write_enable" until released.
class FlashGate {
public:
    FlashGate()
    {
        host::KernelShellHooks hooks;
        hooks.readProc = [this](const std::string &name, std::string &text) {
            text.clear();
            if (name == "flash_write_enable") {
                std::unique_lock<std::mutex> l(m_);
                entered_ = true;
                cv_.notify_all();
                cv_.wait(l, [this] { return open_; });
            }
            return name == "flash_write_enable" || name == "flash_write_disable";
        };
        host::setKernelShellHooks(hooks);
    }
    ~FlashGate()
    {
        release();
        host::setKernelShellHooks(host::KernelShellHooks());
    }
    bool waitUntilEntered()
    {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::seconds(20), [this] { return entered_; });
    }
    void release()
    {
        std::lock_guard<std::mutex> l(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool open_ = false;
};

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
    EXPECT_EQ(flashFile("ferrow.cfg"), formatted(c, false));
    EXPECT_EQ(flashFile("ferrow.cal"), formatted(c, true));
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
    EXPECT_EQ(flashFile("ferrow.cfg"), formatted(c, false));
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
    EXPECT_EQ(flashFile("ferrow.cfg"), formatted(c, false));
    EXPECT_EQ(commands().size(), 2 * FLASH_SEQUENCE.size());
}

TEST_F(WriterTest, FailedSaveIsReportedRetriedAndHoldsTheRestart)
{
    const std::string previous = "traceLevel: 1\n";
    board.write("/mnt/flash/ferrow.cfg", previous);
    // The remount fails, so the flash stays read-only and no file can be
    // written.
    host::scriptCommand("mount -o remount,rw", 1);
    ferrow_config c(true);
    c.initialize_writeConfigValues_worker_thread();
    handOver(c);
    c.setChangeFlags(CFG_CHANGE_RESTART);

    // The done test never reports a failed save as done; it asks for the
    // save again instead.
    ASSERT_TRUE(eventually([&] {
        EXPECT_FALSE(c.isWriteConfigValuesDone());
        return (c.changeFlags & CFG_CHANGE_SAVE) != 0;
    }));
    EXPECT_EQ(flashFile("ferrow.cfg"), previous);
    bool reported = false;
    for (const auto &e : host::syslogEntries())
        reported |= e.text == "unable to open ferrow.cfg\n";
    EXPECT_TRUE(reported);

    // The board recovers; a later turn saves and only then reboots.
    host::clearCommandScripts();
    bool rebooted = false;
    ASSERT_TRUE(eventually([&] { return rebooted = mainLoopTurn(c); }));
    EXPECT_EQ(flashFile("ferrow.cfg"), formatted(c, false));
}

TEST_F(WriterTest, FailureSeenThroughTheChangeFlags)
{
    host::scriptCommand("mount -o remount,rw", 1);
    ferrow_config c(true);
    c.initialize_writeConfigValues_worker_thread();
    handOver(c);
    ASSERT_TRUE(eventually([&] { return (c.getChangeFlags() & CFG_CHANGE_SAVE) != 0; }));
}

// SIGIO is blocked in the main thread while it is sent: a writer that did not
// block it would be the only thread able to take it.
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
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(handled, 0) << "the writer took SIGIO";
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(eventually([&] { return handled > 0; }));
    EXPECT_TRUE(pthread_equal(handledBy.load(), pthread_self()));
    sigaction(SIGIO, &old, nullptr);
}

// The destructor waits for a pending save, writes it, and sleeps meanwhile.
TEST_F(WriterTest, ExitWaitsForThePendingSaveWithoutSpinning)
{
    FlashGate gate;
    struct Holder {
        ferrow_config config{true};
    };
    auto *holder = new Holder;
    ferrow_config *c = &holder->config;
    c->initialize_writeConfigValues_worker_thread();
    c->traceLevel = 9;
    handOver(*c);
    const std::string expected = formatted(*c, false);
    ASSERT_TRUE(gate.waitUntilEntered());

    std::atomic<bool> destroyed{false};
    clockid_t clock;
    std::thread exiting([&] {
        delete holder;
        destroyed = true;
    });
    ASSERT_EQ(pthread_getcpuclockid(exiting.native_handle(), &clock), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    struct timespec cpu;
    ASSERT_EQ(clock_gettime(clock, &cpu), 0);
    EXPECT_FALSE(destroyed) << "the destructor did not wait for the save";
    // A polling loop would have used most of the 300 ms.
    EXPECT_LT(cpu.tv_sec * 1000 + cpu.tv_nsec / 1000000, 100);

    gate.release();
    exiting.join();
    EXPECT_TRUE(destroyed);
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
