#include "engine_board.h"
#include "run_record.h"

#include "platform/host/board_clock.h"
#include "platform/host/board_root.h"
#include "platform/host/kernel_link.h"
#include "platform/host/test_support/board_fixture.h"

#include "drivers/wavepump.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using host::test::BoardTest;

constexpr uint64_t kSecond = 1000000000;

uint64_t monotonicNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * kSecond + uint64_t(ts.tv_nsec);
}

int64_t realtimeUs()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// The FPGA's 50 MHz counter as the daemon reads it, through its driver.
uint32_t pfdCount(int fpga)
{
    uint32_t count = 0;
    EXPECT_EQ(ioctl(fpga, FPGA_IOCTL_GET_PFD_COUNT, &count), 0) << strerror(errno);
    return count;
}

class EngineBoardTest : public BoardTest {
protected:
    board::EngineBoard engine;
};

// The daemon's board as its start-up leaves it: every module loads on the
// models, the panel module too, and every device node the daemon opens works.
TEST_F(EngineBoardTest, TheWholeBoardTakesTheDaemonsModulesAndDevices)
{
    ASSERT_EQ(engine.loadStartupModules(), 0) << engine.kernel().logText();
    ASSERT_EQ(system("insmod panelbus2.o"), 0) << engine.kernel().logText();
    for (const char *node : {"/dev/fpga_if", "/dev/dsp_if", "/dev/mps_audio", "/dev/fp_if"}) {
        SCOPED_TRACE(node);
        int fd = open(node, O_RDWR | O_NONBLOCK);
        EXPECT_GE(fd, 0) << strerror(errno);
        if (fd >= 0)
            close(fd);
    }
    engine.kernel().advance(kSecond);
    EXPECT_FALSE(engine.kernel().logContains("BUG:")) << engine.kernel().logText();
}

// One clock: the time of day, the monotonic clock and the FPGA's counter
// tell the same elapsed time, whatever moves the board.
TEST_F(EngineBoardTest, TheProcessClocksAndTheFpgaCounterAgree)
{
    ASSERT_EQ(engine.loadStartupModules(), 0) << engine.kernel().logText();
    int fpga = open("/dev/fpga_if", O_RDWR);
    ASSERT_GE(fpga, 0);
    engine.kernel().advance(1234000000);
    EXPECT_EQ(pfdCount(fpga), 61700000u);  // 1.234 s at 50 MHz
    EXPECT_EQ(monotonicNs(), 1234000000u);

    const uint64_t mono0 = monotonicNs();
    const int64_t real0 = realtimeUs();
    const uint32_t count0 = pfdCount(fpga);
    EXPECT_EQ(sleep(2), 0u);
    struct timeval cycle = {0, 92800};
    EXPECT_EQ(select(0, nullptr, nullptr, nullptr, &cycle), 0);
    EXPECT_EQ(monotonicNs() - mono0, 2092800000u);
    EXPECT_EQ(realtimeUs() - real0, 2092800);
    EXPECT_EQ(pfdCount(fpga) - count0, 104640000u);
    close(fpga);
}

// A run boots the whole board on the daemon's first kernel call, with its
// files, its hardware and its start-up modules, and its clocks agree on
// elapsed time at the run's rate: each read nests inside the one before it,
// so the time each tells lies within the one before.
TEST_F(BoardTest, ARunBootsTheWholeBoardAndItsClocksAgree)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("FERROW_BOARD_RATE", "10", 1);
        host::setBoardRoot(board.file("/a-run"));  // empty: the boot furnishes it
        host::setBootClock(host::BootClock::Host);
        host::setBootOnDemand(true);
        int fpga = open("/dev/fpga_if", O_RDWR);  // boots the board
        if (fpga < 0)
            _exit(2);
        struct stat st;
        if (stat("/mnt/flash/vrl_fm.m0", &st) != 0 || stat("/mnt/flash/vrl_am.m0", &st) != 0 ||
            stat("/tmp/stdout", &st) != 0 || stat("/tmp/stdin", &st) != 0 || !S_ISFIFO(st.st_mode))
            _exit(3);
        char link[80] = {};
        int linkFd = open("/proc/link_up", O_RDONLY);
        if (linkFd < 0 || read(linkFd, link, sizeof(link) - 1) <= 0 || strcmp(link, "link is up\n") != 0)
            _exit(6);
        close(linkFd);
        const uint64_t mono0 = monotonicNs();
        const uint32_t count0 = pfdCount(fpga);
        const int64_t real0 = realtimeUs();
        if (usleep(300000) != 0)
            _exit(4);
        const int64_t real = realtimeUs() - real0;
        const uint64_t counted = uint64_t(pfdCount(fpga) - count0) * 20;  // ns
        const uint64_t mono = monotonicNs() - mono0;
        if (real < 300000 || uint64_t(real) * 1000 > counted + 1000 || counted > mono + 20)
            _exit(5);
        _exit(0);
    }
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The record a run's board keeps for the tools: whole lines, one a second of
// board time, with the models' own figures.
TEST_F(EngineBoardTest, TheRunRecordIsWrittenEverySecondOfBoardTime)
{
    const std::string path = board.file("/record");
    auto read = [&] {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    {
        board::RunRecord record(engine.kernel(), engine.hardware(), path);
        engine.kernel().advance(kSecond - 1);
        EXPECT_EQ(read(), "");
        engine.kernel().advance(1);
        EXPECT_EQ(read(), "board_ns=1000000000 lag_ns=0 dsp_data=0 dsp_data_in_order=0 dsp_data_repeated=0 "
                          "dsp_data_skipped=0 dsp_last_seq=0 played=0 played_in_order=0 played_repeated=0 "
                          "played_skipped=0 played_cut=0 fifo_underruns=0 fifo_underrun_ticks=0\n");
        engine.kernel().advance(kSecond / 2);
    }
    EXPECT_EQ(read().rfind("board_ns=1500000000 ", 0), 0u) << "written once more at its end";
}

} // namespace
