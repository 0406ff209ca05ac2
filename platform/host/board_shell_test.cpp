/*
 * Drives the simulated shell through the process's system() and popen() inside a BoardTest
 * fixture. Each test checks a command's effect on the board root and what the command log records.
 * The cases cover the flash save sequence, failing commands and their statuses, redirections into
 * files, scripted answers, reboot ending the process, and two forked processes working in separate
 * roots at once.
 */
#include "platform/host/board_root.h"
#include "platform/host/board_shell.h"
#include "platform/host/test_support/board_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using host::test::BoardTest;
using host::test::TemporaryBoardRoot;

// A child ended by a signal yields -1, so it never equals an expected exit status.
int exitStatus(int waitStatus)
{
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

// Reads popen's output until end of file, then stores the exit status from pclose. If popen fails,
// the marker text makes any comparison fail visibly.
std::string popenText(const char *command, int *status)
{
    FILE *p = popen(command, "r");
    if (!p)
        return "<popen failed>";
    std::string text;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        text.append(buf, n);
    *status = exitStatus(pclose(p));
    return text;
}

// The writer thread's save, command for command, as it runs on the board.
TEST_F(BoardTest, FlashSaveSequenceWritesTheFilesAndLeavesTheFlashReadOnly)
{
    // The /proc entries are created as plain files under the root, so cat of these names succeeds.
    // Without them, cat fails, as in the next test.
    board.write("/mnt/flash/ferrow.cfg", "old: 1\n");
    board.write("/proc/flash_write_enable", "");
    board.write("/proc/flash_write_disable", "");
    // Relative names in the cp command and the direct open below resolve inside /mnt/flash.
    ASSERT_EQ(chdir("/mnt/flash"), 0);

    EXPECT_EQ(system("mount -o remount,rw /mnt/flash"), 0);
    EXPECT_FALSE(host::flashReadOnly());
    EXPECT_EQ(system("cat /proc/flash_write_enable"), 0);
    EXPECT_EQ(system("cp -f ferrow.cfg ferrow.cfg.bkup > /dev/null"), 0);
    // Opened directly, not through the shell, so this write is not logged. It succeeds because the
    // flash was remounted read-write.
    int fd = open("ferrow.cfg", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "new: 2\n", 7), 7);
    close(fd);
    EXPECT_EQ(system("sync"), 0);
    EXPECT_EQ(system("mount -o remount,ro /mnt/flash"), 0);
    EXPECT_EQ(system("cat /proc/flash_write_disable"), 0);

    EXPECT_TRUE(host::flashReadOnly());
    EXPECT_EQ(board.read("/mnt/flash/ferrow.cfg"), "new: 2\n");
    EXPECT_EQ(board.read("/mnt/flash/ferrow.cfg.bkup"), "old: 1\n");
    // After the read-only remount, a direct open for writing fails.
    EXPECT_EQ(open("ferrow.cfg", O_WRONLY | O_TRUNC), -1);

    // Only the shell commands appear in the log, in order and all with status 0.
    const char *expected[] = {
        "mount -o remount,rw /mnt/flash", "cat /proc/flash_write_enable",
        "cp -f ferrow.cfg ferrow.cfg.bkup > /dev/null", "sync",
        "mount -o remount,ro /mnt/flash", "cat /proc/flash_write_disable",
    };
    auto log = host::commandLog();
    ASSERT_EQ(log.size(), std::size(expected));
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].command, expected[i]);
        EXPECT_EQ(log[i].via, "system");
        EXPECT_EQ(log[i].status, 0);
    }
}

TEST_F(BoardTest, CommandsFailAsOnTheBoardAndTheLogKeepsTheirStatus)
{
    struct Case {
        const char *command;
        int status;
        const char *boardFileAfter;  // must not exist afterwards
    };
    // "sync; reboot" is refused as a list, so neither command runs and the process survives with
    // status 2.
    const Case cases[] = {
        {"cp -f missing.cfg copy.cfg", 1, "/tmp/copy.cfg"},
        {"cp -f /tmp/a /mnt/flash/a", 1, "/mnt/flash/a"},  // flash still read-only
        {"cat /proc/flash_write_enable", 1, nullptr},      // no such entry on this board
        {"mount -o remount,rw /mnt/usb", 32, nullptr},
        {"insmod panelbus.o", 1, nullptr},                 // no module here
        {"frobnicate --now", 127, nullptr},
        {"sync; reboot", 2, nullptr},                      // no shell lists: nothing runs
        {"cat /tmp/a > /mnt/flash/out", 1, "/mnt/flash/out"},
    };
    board.write("/tmp/a", "a");
    ASSERT_EQ(chdir("/tmp"), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        // The exit status from system matches the status the log keeps for the same command.
        EXPECT_EQ(exitStatus(system(c.command)), c.status);
        if (c.boardFileAfter) {
            EXPECT_FALSE(board.exists(c.boardFileAfter));
        }
    }
    auto log = host::commandLog();
    ASSERT_EQ(log.size(), std::size(cases));
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].command, cases[i].command);
        EXPECT_EQ(log[i].status, cases[i].status);
    }
    // The /mnt/usb remount was rejected and the flash write was refused, so the flash is still
    // read-only.
    EXPECT_TRUE(host::flashReadOnly());
}

TEST_F(BoardTest, RedirectionsWriteIntoTheBoard)
{
    board.write("/tmp/a", "alpha\n");
    EXPECT_EQ(system("cat /tmp/a > /tmp/b"), 0);
    EXPECT_EQ(system("cat /tmp/a >> /tmp/b"), 0);
    EXPECT_EQ(board.read("/tmp/b"), "alpha\nalpha\n");
    EXPECT_NE(system("cat /tmp/none 2> /tmp/err"), 0);
    EXPECT_NE(board.read("/tmp/err").find("can't open '/tmp/none'"), std::string::npos);
    // Expects /tmp/www to be a directory in the fixture's board, so the file lands as /tmp/www/a.
    EXPECT_EQ(system("cp -f /tmp/a /tmp/www"), 0);  // into a directory
    EXPECT_EQ(board.read("/tmp/www/a"), "alpha\n");
}

TEST_F(BoardTest, ScriptedResultsReplaceTheCommandAndItsEffect)
{
    // Counted twice: the first two matching lines fail with status 1, and the third runs the real
    // ifconfig.
    host::scriptCommand("ifconfig eth0 up", 1, "", 2);
    host::scriptCommand("mount -o remount,rw", 0);
    host::scriptCommand("/sbin/ifconfig eth0", 0, "eth0 HWaddr 00:11:22:33:44:55\n");

    EXPECT_EQ(exitStatus(system("ifconfig eth0 up 10.0.0.5 netmask 255.255.255.0")), 1);
    EXPECT_EQ(exitStatus(system("ifconfig eth0 up 10.0.0.5 netmask 255.255.255.0")), 1);
    EXPECT_EQ(exitStatus(system("ifconfig eth0 up 10.0.0.5 netmask 255.255.255.0")), 0);  // used up

    EXPECT_EQ(system("mount -o remount,rw /mnt/flash"), 0);
    // The scripted remount returns 0 yet leaves the flash read-only.
    EXPECT_TRUE(host::flashReadOnly());  // scripted: no effect

    int status = -1;
    EXPECT_EQ(popenText("/sbin/ifconfig eth0", &status), "eth0 HWaddr 00:11:22:33:44:55\n");
    EXPECT_EQ(status, 0);
    host::scriptCommand("/sbin/ifconfig eth0", 3, "later script wins\n");
    EXPECT_EQ(popenText("/sbin/ifconfig eth0", &status), "later script wins\n");
    EXPECT_EQ(status, 3);

    host::clearCommandScripts();
    // After clearing, the real ifconfig answers with the simulated interface's own address.
    EXPECT_NE(popenText("/sbin/ifconfig eth0", &status).find("HWaddr 02:00:00:00:00:01"), std::string::npos);

    auto log = host::commandLog();
    // Seven commands: three ifconfig, one mount and three popen calls. log[4] is the first popen,
    // and log[5] is the popen answered by the later script with status 3.
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[4].via, "popen");
    EXPECT_EQ(log[5].status, 3);
}

// The shell sets up a command's redirections before the command runs, so a
// scripted command's output goes where the command line sends it.
TEST_F(BoardTest, ScriptedOutputFollowsTheCommandsRedirections)
{
    host::scriptCommand("cat /proc/flash_write_enable", 0, "scripted\n");
    int status = -1;
    // The scripted text goes to /tmp/out, so nothing reaches popen's pipe.
    EXPECT_EQ(popenText("cat /proc/flash_write_enable > /tmp/out", &status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(board.read("/tmp/out"), "scripted\n");
    EXPECT_EQ(popenText("cat /proc/flash_write_enable > /dev/null", &status), "");
    // 2>&1 only adds the empty stderr to stdout, so the scripted text still reaches the pipe.
    EXPECT_EQ(popenText("cat /proc/flash_write_enable 2>&1", &status), "scripted\n");
}

TEST_F(BoardTest, RebootEndsTheProcessWithItsOwnStatusAfterRecordingIt)
{
    // EXPECT_EXIT runs the command in a child process. The parent then reads the log the child
    // wrote just before ending.
    EXPECT_EXIT(system("reboot"), testing::ExitedWithCode(host::kRebootExitStatus), "");
    auto log = host::commandLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].command, "reboot");
}

// Two boards at once, each in its own process, each writing the same board
// paths: neither sees the other's files, commands or flash state.
TEST(BoardRoots, TwoProcessesRunInParallelInTwoRoots)
{
    TemporaryBoardRoot a(false), b(false);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t children[2];
    const TemporaryBoardRoot *roots[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        children[i] = fork();
        ASSERT_GE(children[i], 0);
        if (children[i] == 0) {
            roots[i]->activate();
            char c;
            close(go[1]);
            // read returns 0 only once every write end is closed. Each child closes its own copy,
            // and the parent closes its copy after forking both, so the two children start
            // together.
            if (read(go[0], &c, 1) != 0)  // both start when the pipe closes
                _exit(10);
            std::string name = i == 0 ? "a" : "b";
            for (int k = 0; k < 50; ++k) {
                FILE *f = fopen("/tmp/who", "w");
                if (!f)
                    _exit(11);
                fputs(name.c_str(), f);
                fclose(f);
                std::string cmd = "cp -f /tmp/who /tmp/who." + name;
                if (system(cmd.c_str()) != 0)
                    _exit(12);
            }
            if (i == 0 && system("mount -o remount,rw /mnt/flash") != 0)
                _exit(13);
            // Child 0 remounted its flash read-write, and child 1 left its flash read-only. Each
            // checks only its own root.
            _exit(host::flashReadOnly() == (i == 1) ? 0 : 14);
        }
    }
    close(go[0]);
    close(go[1]);
    for (pid_t child : children) {
        int status;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(exitStatus(status), 0);
    }
    EXPECT_EQ(a.read("/tmp/who"), "a");
    EXPECT_EQ(b.read("/tmp/who"), "b");
    EXPECT_TRUE(a.exists("/tmp/who.a"));
    EXPECT_FALSE(a.exists("/tmp/who.b"));
    EXPECT_TRUE(b.exists("/tmp/who.b"));
    EXPECT_FALSE(b.exists("/tmp/who.a"));
    // Each root's log holds only its own process's commands.
    EXPECT_EQ(a.read("/commands.log").find("who.b"), std::string::npos);
    EXPECT_EQ(b.read("/commands.log").find("who.a"), std::string::npos);
    std::string logA = a.read("/commands.log");
    // In root a: 50 cp commands plus the mount make 51 records.
    EXPECT_EQ(std::count(logA.begin(), logA.end(), '\n'), 51);
}

} // namespace
