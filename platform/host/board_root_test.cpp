/*
 * Tests that the daemon's ordinary file calls, made with board paths, land under the board root,
 * and that the flash refuses writes while it is read-only. Most tests use the BoardTest fixture
 * and check results through its board helpers, which address files by board path. The flash tests
 * run each write from one table twice, once read-only and once remounted. Several calls change
 * process-wide state (the working directory, the flash flag or the root), and the tests put that
 * state back before they end.
 */
#include "platform/host/board_root.h"
#include "platform/host/test_support/board_fixture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using host::test::BoardTest;

TEST_F(BoardTest, AbsolutePathsOfTheDaemonLandUnderTheRoot)
{
    int fd = open("/tmp/ferrowd.lock", O_RDWR | O_CREAT, 0640);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(write(fd, "1234\n", 5), 5);
    // The lock succeeds on the descriptor that open returned for the board path.
    ASSERT_EQ(lockf(fd, F_TLOCK, 0), 0);
    close(fd);
    EXPECT_EQ(board.read("/tmp/ferrowd.lock"), "1234\n");

    FILE *log = fopen("/tmp/dsplog.txt", "a");
    ASSERT_NE(log, nullptr);
    fputs("dsp says hello\n", log);
    fclose(log);
    EXPECT_EQ(board.read("/tmp/dsplog.txt"), "dsp says hello\n");

    board.write("/proc/link_up", "eth0: link is up\n");
    struct stat st;
    EXPECT_EQ(stat("/proc/link_up", &st), 0);
    EXPECT_EQ(access("/proc/link_up", R_OK), 0);
    // A name that is not in the board's /proc is reported as missing.
    EXPECT_EQ(access("/proc/link_down", F_OK), -1);

    EXPECT_EQ(mkdir("/tmp/www/sub", 0755), 0);
    DIR *d = opendir("/tmp/www");
    ASSERT_NE(d, nullptr);
    closedir(d);
    EXPECT_TRUE(board.exists("/tmp/www/sub"));
    // Both names are board paths, so the file moves within the root.
    EXPECT_EQ(rename("/tmp/dsplog.txt", "/tmp/www/sub/moved.txt"), 0);
    EXPECT_EQ(board.read("/tmp/www/sub/moved.txt"), "dsp says hello\n");
    EXPECT_EQ(unlink("/tmp/www/sub/moved.txt"), 0);
    EXPECT_FALSE(board.exists("/tmp/www/sub/moved.txt"));
}

// A test after a board's test runs in the same process: its paths land in
// the board it had before, not in the removed one.
TEST(TemporaryBoard, GoneTheBoardIsTheOneBefore)
{
    const std::string before = host::boardRoot();
    {
        // Nested boards: destroying the inner one makes the outer one the root again, and file
        // calls then land in the outer board.
        host::test::TemporaryBoardRoot outer;
        {
            host::test::TemporaryBoardRoot inner;
            EXPECT_EQ(host::boardRoot(), inner.path());
        }
        EXPECT_EQ(host::boardRoot(), outer.path());
        FILE *f = fopen("/tmp/after-the-inner-board.txt", "w");
        ASSERT_NE(f, nullptr) << strerror(errno);
        fclose(f);
        EXPECT_TRUE(outer.exists("/tmp/after-the-inner-board.txt"));
    }
    EXPECT_EQ(host::boardRoot(), before);
    // As the test framework makes a file to capture a test's output in.
    char name[] = "/tmp/after-the-boards.XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);
    EXPECT_EQ(unlink(name), 0);
}

TEST_F(BoardTest, RelativePathsFollowTheWorkingDirectoryInTheBoard)
{
    board.write("/mnt/flash/ferrow.cfg", "traceLevel: 3\n");
    // chdir takes a board path, so the relative fopen that follows is resolved from the flash
    // directory inside the root.
    ASSERT_EQ(chdir("/mnt/flash"), 0);
    FILE *f = fopen("ferrow.cfg", "r");
    ASSERT_NE(f, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
    fclose(f);
    EXPECT_STREQ(line, "traceLevel: 3\n");
}

TEST_F(BoardTest, MachineDevicesAndPathsAlreadyInTheRootStayAsTheyAre)
{
    int fd = open("/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    close(fd);

    board.write("/tmp/x", "x");
    // A path already under the root is not prefixed a second time, and opening it directly works.
    EXPECT_EQ(host::boardPath(board.file("/tmp/x")), board.file("/tmp/x"));
    FILE *f = fopen(board.file("/tmp/x").c_str(), "r");
    ASSERT_NE(f, nullptr);
    fclose(f);
}

// gtest captures standard output through mkstemp, fopen and remove of a
// "/tmp" name: all three must agree on where that name lives.
TEST_F(BoardTest, TemporaryFilesMadeByNameAreFoundAgainByThatName)
{
    testing::internal::CaptureStdout();
    printf("captured inside a board\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "captured inside a board\n");

    char tmpl[] = "/tmp/made.XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    // mkstemp rewrote tmpl with the name it made; that name is a board path, found under the root.
    EXPECT_TRUE(board.exists(tmpl));
    EXPECT_EQ(remove(tmpl), 0);
}

// One way of writing to the flash; attempt returns whether the write went through.
struct FlashWrite {
    const char *name;
    bool (*attempt)();
};

const FlashWrite flashWrites[] = {
    {"open for writing", [] {
         int fd = open("/mnt/flash/ferrow.cfg", O_WRONLY);
         if (fd >= 0)
             close(fd);
         return fd >= 0;
     }},
    {"open creating", [] {
         int fd = open("/mnt/flash/new.cfg", O_RDONLY | O_CREAT, 0644);
         if (fd >= 0)
             close(fd);
         return fd >= 0;
     }},
    {"fopen w, relative from the flash", [] {
         // Leaves the working directory in the flash; the loop changes back to "/" after each
         // attempt.
         if (chdir("/mnt/flash") != 0)
             return false;
         FILE *f = fopen("ferrow.cal", "w");
         if (f)
             fclose(f);
         return f != nullptr;
     }},
    {"fopen r+", [] {
         FILE *f = fopen("/mnt/flash/ferrow.cfg", "r+");
         if (f)
             fclose(f);
         return f != nullptr;
     }},
    {"unlink", [] { return unlink("/mnt/flash/ferrow.cfg") == 0; }},
    {"rename into the flash", [] { return rename("/tmp/t", "/mnt/flash/t") == 0; }},
    {"mkdir", [] { return mkdir("/mnt/flash/d", 0755) == 0; }},
    {"access for writing", [] { return access("/mnt/flash/ferrow.cfg", W_OK) == 0; }},
};

TEST_F(BoardTest, ReadOnlyFlashRefusesEveryWriteAndAllowsThemWhenRemounted)
{
    for (bool readOnly : {true, false}) {
        for (const auto &w : flashWrites) {
            SCOPED_TRACE(std::string(w.name) + (readOnly ? " read-only" : " read-write"));
            // Written again before each attempt because a successful unlink in the read-write pass
            // removes it.
            board.write("/mnt/flash/ferrow.cfg", "a: 1\n");
            board.write("/tmp/t", "t");
            host::setFlashReadOnly(readOnly);
            // Cleared so that any EROFS seen afterwards comes from this attempt.
            errno = 0;
            bool done = w.attempt();
            EXPECT_EQ(done, !readOnly);
            if (readOnly) {
                EXPECT_EQ(errno, EROFS);
            }
            EXPECT_EQ(chdir("/"), 0);
        }
    }
}

TEST_F(BoardTest, ReadOnlyFlashStillReadsAndLeavesTheRestWritable)
{
    board.write("/mnt/flash/ferrow.cfg", "a: 1\n");
    // A board starts with its flash read-only.
    ASSERT_TRUE(host::flashReadOnly());
    FILE *f = fopen("/mnt/flash/ferrow.cfg", "r");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // The normalised path leaves the flash at "..", so the write is allowed and lands in /mnt.
    f = fopen("/mnt/flash/../elsewhere.txt", "w");  // leaves the flash
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(board.exists("/mnt/elsewhere.txt"));
    f = fopen("/tmp/www/status.html", "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
}

TEST(BoardRoot, RootOfSlashIsTheMachinesOwnFileSystem)
{
    // setBoardRoot changes the whole process, so the earlier root is put back; setting it again
    // also makes the flash read-only.
    std::string previous = host::boardRoot();
    host::setBoardRoot("/");
    EXPECT_EQ(host::boardPath("/mnt/flash/ferrow.cfg"), "/mnt/flash/ferrow.cfg");
    host::setBoardRoot(previous);
}

} // namespace
