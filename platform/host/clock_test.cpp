#include "platform/host/board_clock.h"
#include "platform/host/kernel_link.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/host/test_support/echo_device.h"
#include "platform/kernel/sim_kernel.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using host::test::BoardTest;

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000000000;

uint64_t monotonicNs()
{
    struct timespec ts;
    EXPECT_EQ(clock_gettime(CLOCK_MONOTONIC, &ts), 0);
    return uint64_t(ts.tv_sec) * kSecond + uint64_t(ts.tv_nsec);
}

int64_t realtimeUs()
{
    struct timeval tv;
    EXPECT_EQ(gettimeofday(&tv, nullptr), 0);
    return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

class ClockTest : public BoardTest {
protected:
    sim::Kernel kernel;
};

// Every way the daemon reads the time is one clock: board time, with the
// time of day an epoch ahead of it.
TEST_F(ClockTest, EveryClockOfTheProcessIsTheBoardClock)
{
    kernel.advance(1234567890);
    struct timespec mono, real, coarse;
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &mono), 0);
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &real), 0);
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse), 0);
    EXPECT_EQ(mono.tv_sec, 1);
    EXPECT_EQ(mono.tv_nsec, 234567890);
    EXPECT_EQ(coarse.tv_nsec, 234567890);
    EXPECT_EQ(real.tv_sec, host::kTestBoardEpochNs / int64_t(kSecond) + 1);
    EXPECT_EQ(real.tv_nsec, 234567890);
    EXPECT_EQ(realtimeUs(), host::kTestBoardEpochNs / 1000 + 1234567);
    time_t t = 0;
    EXPECT_EQ(time(&t), real.tv_sec);
    EXPECT_EQ(t, real.tv_sec);

    host::setBoardEpochNs(int64_t(0x7ffffff0) * int64_t(kSecond));  // near the 32-bit wrap
    EXPECT_EQ(time(nullptr), time_t(0x7ffffff0 + 1));

    // CPU-time clocks stay this machine's.
    struct timespec cpu;
    EXPECT_EQ(clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu), 0);
}

struct Wait {
    const char *what;
    uint64_t boardNs;
    std::function<int()> call;
};

// The daemon's timers (a 5 s hold-off, 20 ms spacing, a 92.8 ms cycle) and
// every way to wait: each ends exactly at its time-out in board time and
// takes no real time.
TEST_F(ClockTest, SleepsAndTimeOutsRunOutExactlyInBoardTime)
{
    ASSERT_EQ(kernel.insmod("hostecho.o"), 0);
    int dev = open("/dev/fpga_if", O_RDWR);  // never readable unless written
    ASSERT_GE(dev, 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const Wait waits[] = {
        {"sleep 5 s", 5 * kSecond, [] { return int(sleep(5)); }},
        {"usleep 20 ms", 20 * kMs, [] { return usleep(20000); }},
        {"nanosleep 92.8 ms", 92800000,
         [] {
             struct timespec ts = {0, 92800000};
             return nanosleep(&ts, nullptr);
         }},
        {"select over nothing 5 s", 5 * kSecond,
         [] {
             struct timeval tv = {5, 0};
             return select(0, nullptr, nullptr, nullptr, &tv);
         }},
        {"select over a device 92.8 ms", 92800000,
         [dev] {
             fd_set r;
             FD_ZERO(&r);
             FD_SET(dev, &r);
             struct timeval tv = {0, 92800};
             return select(dev + 1, &r, nullptr, nullptr, &tv);
         }},
        {"select over a pipe 20 ms", 20 * kMs,
         [&pipeFds] {
             fd_set r;
             FD_ZERO(&r);
             FD_SET(pipeFds[0], &r);
             struct timeval tv = {0, 20000};
             return select(pipeFds[0] + 1, &r, nullptr, nullptr, &tv);
         }},
        {"poll over a pipe and a device 5 s", 5 * kSecond,
         [&pipeFds, dev] {
             struct pollfd p[2] = {{pipeFds[0], POLLIN, 0}, {dev, POLLIN, 0}};
             return poll(p, 2, 5000);
         }},
        {"std::this_thread::sleep_for 92.8 ms", 92800000,
         [] {
             std::this_thread::sleep_for(std::chrono::microseconds(92800));
             return 0;
         }},
    };
    for (const auto &w : waits) {
        SCOPED_TRACE(w.what);
        const uint64_t before = kernel.now();
        EXPECT_EQ(w.call(), 0);
        EXPECT_EQ(kernel.now() - before, w.boardNs);
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(dev);
}

// A main loop that never blocks, at a cost per select turn: its timers fire
// at the same board times on every run.
std::vector<uint64_t> runMainLoop(sim::Kernel &kernel)
{
    host::setTurnCostNs(100000);  // 100 us a turn
    std::vector<uint64_t> fired;
    const uint64_t start = monotonicNs();
    uint64_t nextCycle = start + 92800000, nextSpacing = start + 20 * kMs;
    const uint64_t holdOffEnd = start + 5 * kSecond;
    for (;;) {
        struct timeval zero = {0, 0};
        select(0, nullptr, nullptr, nullptr, &zero);
        const uint64_t now = monotonicNs();
        if (now >= nextCycle) {
            fired.push_back(now - start);
            nextCycle += 92800000;
        }
        if (now >= nextSpacing)
            nextSpacing += 20 * kMs;
        if (now >= holdOffEnd)
            break;
    }
    fired.push_back(kernel.now());
    host::setTurnCostNs(0);
    return fired;
}

TEST_F(BoardTest, AMainLoopThatNeverBlocksMovesTimeByItsTurnCost)
{
    std::vector<uint64_t> first, second;
    {
        sim::Kernel kernel;
        first = runMainLoop(kernel);
    }
    {
        sim::Kernel kernel;
        second = runMainLoop(kernel);
    }
    EXPECT_EQ(first, second);
    ASSERT_EQ(first.size(), 54u);  // 53 cycles of 92.8 ms in 5 s, then the end
    for (size_t i = 0; i < 53; ++i)
        EXPECT_EQ(first[i], uint64_t(i + 1) * 92800000u) << i;  // each a whole number of turns
    EXPECT_EQ(first.back(), 5 * kSecond);

    // Without a cost the clock stands still while the loop turns.
    sim::Kernel kernel;
    for (int i = 0; i < 1000; ++i) {
        struct timeval zero = {0, 0};
        select(0, nullptr, nullptr, nullptr, &zero);
    }
    EXPECT_EQ(kernel.now(), 0u);
}

// A wait ends at the event that makes a device ready, and a signal the
// kernel raises ends a sleep early with the time still to sleep.
TEST_F(ClockTest, AWaitEndsAtTheEventAndASignalEndsASleep)
{
    ASSERT_EQ(kernel.insmod("hostecho.o"), 0);
    int dev = open("/dev/fpga_if", O_RDWR);
    ASSERT_GE(dev, 0);
    struct sigaction sa{}, old{};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGIO, &sa, &old), 0);
    ASSERT_EQ(fcntl(dev, F_SETOWN, getpid()), 0);
    ASSERT_EQ(fcntl(dev, F_SETFL, O_ASYNC), 0);

    ASSERT_EQ(ioctl(dev, ECHO_IOCTL_RAISE_LATER, 3), 0);  // 3 jiffies: 30 ms
    struct timespec req = {2, 0}, rem = {0, 0};
    const uint64_t before = kernel.now();
    EXPECT_EQ(nanosleep(&req, &rem), -1);
    EXPECT_EQ(errno, EINTR);
    const uint64_t slept = kernel.now() - before;
    EXPECT_EQ(slept, 30 * kMs);
    EXPECT_EQ(uint64_t(rem.tv_sec) * kSecond + uint64_t(rem.tv_nsec), 2 * kSecond - slept);

    ASSERT_EQ(ioctl(dev, ECHO_IOCTL_RAISE_LATER, 1), 0);
    EXPECT_EQ(sleep(3), 3u);  // the unslept seconds, rounded up
    ASSERT_EQ(ioctl(dev, ECHO_IOCTL_RAISE_LATER, 1), 0);
    EXPECT_EQ(usleep(500000), -1);
    EXPECT_EQ(errno, EINTR);

    struct timespec bad = {0, 1000000000};
    EXPECT_EQ(nanosleep(&bad, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    close(dev);
    sigaction(SIGIO, &old, nullptr);
}

// A test that made no board has no board clock: the machine's stands in.
TEST_F(BoardTest, WithoutABoardTheMachinesClockStandsIn)
{
    const int64_t machine = int64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    EXPECT_LT(std::llabs(realtimeUs() - machine), 60 * 1000000ll);
    uint64_t ns = 0;
    EXPECT_FALSE(host::boardTimeNs(&ns));
}

// A run's board follows the host's clock at the run's rate: a sleep of
// 400 ms of board time at rate 20 ends after at least 20 ms of host time,
// and the process's clocks all moved by the board's time.
TEST_F(BoardTest, ARunsBoardFollowsTheHostClockAtItsRate)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("FERROW_BOARD_RATE", "20", 1);
        host::setBootClock(host::BootClock::Host);
        host::setBootOnDemand(true);
        // Booted, and caught up with the host's clock after the boot's work,
        // as a process that looks at its descriptors between turns.
        monotonicNs();
        sim::Kernel *booted = sim::Kernel::current();
        while (booted && booted->hostClockLagNs() > kMs) {
            booted->looked();
            booted->deliver();
        }
        const auto host0 = std::chrono::steady_clock::now();
        const uint64_t board0 = monotonicNs();
        const int64_t real0 = realtimeUs();
        if (usleep(400000) != 0)
            _exit(2);
        const uint64_t board = monotonicNs() - board0;
        const int64_t real = realtimeUs() - real0;
        const auto hostNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - host0).count();
        if (board < 400 * kMs || hostNs < 20000000)
            _exit(3);
        sim::Kernel *k = sim::Kernel::current();
        if (!k || host::runClockRate() != 20.0 || !host::followsHostClock(k))
            _exit(4);
        if (real < 400000)  // the time of day moved with the board clock
            _exit(5);
        _exit(0);
    }
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
