// The daemon's process life in child processes: the fork, the lock file,
// the redirections and the exit statuses with their messages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "platform/board/engine/engine_board.h"
#include "platform/host/test_support/board_fixture.h"
#include "server/test/daemon_run.h"

namespace servertest {
namespace {

// Each test runs the daemon through runDaemon against files on the test board, reading back the
// exit statuses, the captured output and the lock file it leaves.
class ProcessLifeTest : public host::test::BoardTest {
protected:
    void SetUp() override
    {
        // The daemon's standard input is redirected from this file; MissingConsoleInputEndsWith255
        // deletes it so that the redirection fails.
        board.write("/tmp/stdin", "");
        // An empty file, so that the flash directory exists before the daemon starts.
        board.write("/mnt/flash/.keep", "");
    }
    // whileRunning, when given, receives a pid while the daemon runs; the interrupt test sends
    // SIGINT to that pid.
    DaemonRun run(const std::function<void(pid_t)> &whileRunning = nullptr)
    {
        return runDaemon(board.file("/output.txt"), board.file("/tmp/ferrowd.lock"), whileRunning);
    }
};

// No EngineBoard is built in this test, unlike the interrupt test below; the daemon ends with 255,
// while the parent that forked it exits with 0.
TEST_F(ProcessLifeTest, ParentExitsAtOnceAndADaemonWhoseEngineCannotStartEndsWith255)
{
    DaemonRun r = run();
    EXPECT_EQ(r.parentStatus, 0);
    EXPECT_EQ(r.daemonStatus, 255);
    EXPECT_NE(r.output.find("Ferrow Server Version 4.3.2_2.4\n(type help for a list of available commands)\n"), std::string::npos) << r.output;
    // The lock file holds the daemon's pid, and nothing else.
    EXPECT_EQ(board.read("/tmp/ferrowd.lock"), std::to_string(r.daemonPid) + "\n");
    EXPECT_TRUE(r.pipeIgnored) << "a peer gone under a socket write must not end the daemon";
}

TEST_F(ProcessLifeTest, LockFileLeftByAnEarlierRunIsOverwrittenWhole)
{
    // The stale text is longer than any pid line, so the check after the run shows the file was
    // truncated, not just overwritten from its start.
    board.write("/tmp/ferrowd.lock", "1234567890123\nstale text\n");
    DaemonRun r = run();
    EXPECT_EQ(r.daemonStatus, 255);
    EXPECT_EQ(board.read("/tmp/ferrowd.lock"), std::to_string(r.daemonPid) + "\n");
}

TEST_F(ProcessLifeTest, SecondInstanceIsRefusedWhileTheLockIsHeld)
{
    // Another process holds the lock, as a running daemon does.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string lockPath = board.file("/tmp/ferrowd.lock");
    board.write("/tmp/ferrowd.lock", "4242\n");
    // The holder child takes a non-blocking lockf lock on the same file, and its byte on the pipe
    // tells the parent the lock is held before the daemon starts.
    pid_t holder = fork();
    if (holder == 0) {
        int fd = open(lockPath.c_str(), O_RDWR);
        if (fd < 0 || lockf(fd, F_TLOCK, 0) < 0)
            _exit(1);
        char c = 1;
        (void)!write(fds[1], &c, 1);
        // pause keeps the child, and so its lock, alive until the SIGKILL below.
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1);

    DaemonRun r = run();
    // Killing and reaping the holder releases its lock and leaves no zombie behind.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(r.parentStatus, 0);
    EXPECT_EQ(r.daemonStatus, 1);
    EXPECT_NE(r.output.find("Cannot lock ferrow. Ferrow is already running.\n"), std::string::npos) << r.output;
    EXPECT_EQ(board.read("/tmp/ferrowd.lock"), "4242\n") << "the running instance's lock file is not disturbed";
}

TEST_F(ProcessLifeTest, UnopenableLockFileEndsWith1)
{
    // A directory at the lock path makes opening it as a file fail.
    ASSERT_EQ(mkdir(board.file("/tmp/ferrowd.lock").c_str(), 0755), 0);
    DaemonRun r = run();
    EXPECT_EQ(r.daemonStatus, 1);
    EXPECT_NE(r.output.find("Could not open lock file\n"), std::string::npos) << r.output;
}

TEST_F(ProcessLifeTest, MissingConsoleInputEndsWith255)
{
    ASSERT_EQ(unlink(board.file("/tmp/stdin").c_str()), 0);
    DaemonRun r = run();
    EXPECT_EQ(r.daemonStatus, 255);
    EXPECT_NE(r.output.find("Could not redirect STDIN\n"), std::string::npos) << r.output;
}

TEST_F(ProcessLifeTest, InterruptShutsARunningEngineDownWithStatus0)
{
    // A real engine board with its startup modules loaded, plus a minimal config and calibration
    // on flash, so that the daemon's engine comes up and runs until it is interrupted.
    board::EngineBoardOptions options;
    options.transactionPanel = false;
    board::EngineBoard engine(options);
    ASSERT_EQ(engine.loadStartupModules(), 0);
    board.write("/mnt/flash/ferrow.cfg", "usenewserialprotocol: 0\nrequireFpInfo: 0\nconfigureEnet: 0\n");
    board.write("/mnt/flash/ferrow.cal", "vcxoOffset: 32768\n");
    ASSERT_TRUE(board.exists("/mnt/flash/vrl_fm.m0"));
    bool interrupted = false;
    // The callback gets a pid; the 500 ms wait is real time, not board time.
    DaemonRun r = run([&](pid_t pid) {
        // Give the engine time to come up, then interrupt it.
        realSleepMs(500);
        interrupted = kill(pid, SIGINT) == 0;
    });
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(r.parentStatus, 0);
    // On failure, the board's syslog, if present, is printed to show why.
    EXPECT_EQ(r.daemonStatus, 0) << (board.exists("/syslog") ? board.read("/syslog") : "");
}

} // namespace
} // namespace servertest
