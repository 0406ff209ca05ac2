#include "platform/host/board_files.h"
#include "platform/host/board_root.h"
#include "platform/host/real_libc.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/kernel/sim_kernel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

using host::test::BoardTest;

std::string readFile(const std::string &path)
{
    std::string text;
    int fd = __real_open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return "<missing>";
    char buf[4096];
    ssize_t n;
    while ((n = __real_read(fd, buf, sizeof(buf))) > 0)
        text.append(buf, size_t(n));
    __real_close(fd);
    return text;
}

// The flash's DSP images are S-records that GNU objcopy reads back into the
// build's stand-in image.
TEST_F(BoardTest, AFreshBoardHasTheDspImagesInItsFlash)
{
    for (const char *mode : {"fm", "am"}) {
        const std::string image = std::string("/mnt/flash/vrl_") + mode + ".m0";
        SCOPED_TRACE(image);
        ASSERT_TRUE(board.exists(image));
        const std::string text = board.read(image);
        EXPECT_EQ(text.rfind("S0", 0), 0u);
        EXPECT_NE(text.find("\nS3"), std::string::npos);
        const std::string binary = board.file(std::string("/tmp/vrl_") + mode + ".bin");
        const std::string command = "objcopy -I srec -O binary " + board.file(image) + " " + binary;
        ASSERT_EQ(__real_system(command.c_str()), 0) << command;
        const std::string decoded = readFile(binary);
        EXPECT_EQ(decoded, readFile(host::boardImageDirectory() + "/vrl_" + mode + ".bin"));
        EXPECT_NE(decoded.find(std::string("stand-in image vrl_") + mode), std::string::npos);
        EXPECT_GT(decoded.size(), 3900u);  // more than one of the loader's blocks
    }
}

TEST_F(BoardTest, AFreshBoardHasItsConsoleOutputAndLinkFiles)
{
    struct stat st;
    ASSERT_EQ(__real_stat(board.file("/tmp/stdin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(__real_stat(board.file("/tmp/stdout").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // The console FIFO is held open: an empty console reads as nothing yet,
    // not as its end, and a line written to it arrives.
    int in = open("/tmp/stdin", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(in, 0);
    char line[81];
    EXPECT_EQ(read(in, line, sizeof(line)), -1);
    EXPECT_EQ(errno, EAGAIN);
    board.write("/tmp/stdin", "status\n");
    EXPECT_EQ(read(in, line, sizeof(line)), 7);
    close(in);

    EXPECT_EQ(board.read("/proc/link_up"), "link is up\n");
    ASSERT_EQ(system("ifconfig eth0 down"), 0);
    EXPECT_EQ(board.read("/proc/link_up"), "link is down\n");
    ASSERT_EQ(system("ifconfig eth0 up 10.0.0.5 netmask 255.255.255.0"), 0);
    EXPECT_EQ(board.read("/proc/link_up"), "link is up\n");
}

// Syslog lines land in the board's syslog file with board time, from this
// process and from a daemon in a child alike.
TEST_F(BoardTest, SyslogIsAppendedToTheBoardsFileWithBoardTime)
{
    sim::Kernel kernel;
    kernel.advance(2500000000u);
    syslog(LOG_INFO, "ERROR in %s::%s(): \n", "ferrowd", "main");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kernel.advance(1000);
        syslog(LOG_ERR, "from the child %d", 7);
        _exit(0);
    }
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_EQ(board.read("/syslog"), "    2.500000 info: ERROR in ferrowd::main(): \n"
                                     "    2.500001 err: from the child 7\n");
}

// A long run's syslog file moves aside at 64 MB, as a syslog daemon
// rotates, instead of filling the disk; the line that found it full starts
// the new file.
TEST_F(BoardTest, AFullSyslogFileMovesAsideAndANewOneStarts)
{
    sim::Kernel kernel;
    const std::string path = host::boardPath("/syslog");
    int fd = __real_open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(64) << 20), 0);
    __real_close(fd);

    syslog(LOG_ERR, "after the turn");
    struct stat old;
    ASSERT_EQ(stat((path + ".0").c_str(), &old), 0);
    EXPECT_EQ(old.st_size, off_t(64) << 20);
    EXPECT_EQ(board.read("/syslog"), "    0.000000 err: after the turn\n");
}

} // namespace
