// A board whose clock follows the host's, as in a run of the daemon.
#include "platform/kernel/tests/ktest_fixture.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace ktest {
namespace {

TEST(HostClock, BoardTimeFollowsTheHostAndSleepsTakeRealTime)
{
    sim::KernelOptions opts;
    opts.followHostClock = true;
    sim::Kernel k(opts);
    LineDevice device(k.board());
    ASSERT_EQ(k.insmod("ktest.o"), 0);
    k.mknod("/dev/ktest", static_cast<unsigned>(k.majorOf(KTEST_DEVICE_NAME)), 0);
    const int fd = k.open("/dev/ktest");

    // A board behind the host's clock (the set-up took host time) catches
    // up first; from a board that keeps up a sleep takes its time.
    while (k.hostClockLagNs() > 100000)
        k.deliver();
    const auto start = std::chrono::steady_clock::now();
    std::vector<int> masks;
    EXPECT_EQ(k.pollWait({fd}, &masks, 20000000), 0);   // 20 ms, nothing wakes it
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::microseconds(19900));
    EXPECT_GE(k.now(), 20000000u);

    // A device event a little ahead wakes the sleeper when its time comes
    // (or has come already when the host is slow: the up is kept).
    k.board().schedule(k.now() + 5000000, [&] { k.board().raise(KTEST_LINE_UP); });
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_DOWN, 0), 0);

    // Another thread's signal ends a sleep that nothing on the board would end.
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        k.setSignalPending(100, true);   // the main thread's process
    });
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_WAIT_EVENT, 0), -ERESTARTSYS);
    other.join();
}

void hostSleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A board that fell behind the host's clock does a bounded stretch of its
// work an entry, however dense its events, and shows how far behind it is;
// the entries that follow catch it up.
TEST(HostClock, AnEntryCatchesUpABoundedStretchAndTheLagShows)
{
    sim::KernelOptions opts;
    opts.followHostClock = true;
    opts.maxCatchUpNs = 1000000;
    sim::Kernel k(opts);
    uint64_t ran = 0;
    std::function<void()> tick = [&] {
        ++ran;
        k.board().schedule(k.board().now() + 100000, tick);  // every 100 us
    };
    k.board().schedule(100000, tick);
    while (k.hostClockLagNs() > 1000000)
        k.deliver();

    hostSleepMs(30);
    const uint64_t before = k.now(), ranBefore = ran;
    k.deliver();
    EXPECT_LE(k.now() - before, 1000000u);
    EXPECT_LE(ran - ranBefore, 10u);
    EXPECT_GT(k.hostClockLagNs(), 25000000u);

    uint64_t lag = k.hostClockLagNs();
    for (int i = 0; i < 1000000 && lag > 1000000; ++i) {
        k.deliver();
        lag = k.hostClockLagNs();
    }
    EXPECT_LE(lag, 1000000u);
    EXPECT_EQ(ran, k.now() / 100000);
}

// A board at rate 10 that follows a host clock the test moves itself.
sim::KernelOptions onTestHostClock(uint64_t &hostNs)
{
    sim::KernelOptions opts;
    opts.followHostClock = true;
    opts.hostClockRate = 10;
    opts.hostClock = [&hostNs] { return hostNs; };
    return opts;
}

// A board whose process had no processor for a while (a loaded machine)
// catches up at four times its rate at most (catchUpSpeed), however many
// entries each turn of the process makes: the turns that follow span about
// the board time they would on the board, not a burst of catching up. The
// host's clock is the test's own.
TEST(HostClock, ABoardBehindCatchesUpAtFourTimesItsRateAtMost)
{
    uint64_t hostNs = 1000000000;
    sim::KernelOptions opts = onTestHostClock(hostNs);
    opts.maxCatchUpNs = 2000000;
    sim::Kernel k(opts);
    // A turn: 50 us of host time, eight entries into the kernel.
    auto turn = [&] {
        hostNs += 50000;
        for (int i = 0; i < 8; ++i)
            k.deliver();
    };
    for (int i = 0; i < 10; ++i)
        turn();
    EXPECT_EQ(k.now(), 5000000u) << "a board on time moves at its rate";
    EXPECT_EQ(k.hostClockLagNs(), 0u);

    // 100 ms without the processor: a second of board time behind.
    hostNs += 100050000;
    uint64_t before = k.now();
    turn();
    EXPECT_EQ(k.now() - before, 2000000u) << "the first entry catches up its bounded stretch";
    EXPECT_EQ(k.hostClockLagNs(), 999000000u);
    int turns = 0;
    while (k.hostClockLagNs() > 0 && turns < 10000) {
        before = k.now();
        turn();
        ++turns;
        ASSERT_EQ(k.now() - before, 2000000u) << "turn " << turns << ": four times the 500 us of its rate";
    }
    // 999 ms behind, made up by 1.5 ms a turn.
    EXPECT_EQ(turns, 666);
}

// A process slower than its board's rate (a loaded machine, a sanitized
// build) looks at its descriptors less often than the rate would move the
// board between looks: the board moves at most maxTurnNs a turn, so it runs
// slower than its rate rather than past the process's work. A wait renews
// the stretch, and so does a long time without a look.
TEST(HostClock, TheBoardMovesAtMostItsTurnFromOneLookOfTheProcessToTheNext)
{
    uint64_t hostNs = 1000000000;
    sim::KernelOptions opts = onTestHostClock(hostNs);
    opts.maxTurnNs = 5000000;
    sim::Kernel k(opts);
    // A turn: a look, then 2 ms of host time (20 ms of board time at the
    // rate) over ten entries into the kernel.
    auto turn = [&] {
        k.looked();
        for (int i = 0; i < 10; ++i) {
            hostNs += 200000;
            k.deliver();
        }
    };
    for (int i = 0; i < 100; ++i) {
        const uint64_t before = k.now();
        turn();
        ASSERT_EQ(k.now() - before, 5000000u) << "turn " << i;
    }
    EXPECT_EQ(k.hostClockLagNs(), 1500000000u) << "2 s of board time asked, 0.5 s run";

    // A process that never looks again still gets a stretch now and then.
    const uint64_t before = k.now();
    for (int i = 0; i < 100; ++i) {
        hostNs += sim::KernelOptions::kLookRenewHostNs / 10;
        k.deliver();
    }
    EXPECT_GE(k.now() - before, 9 * 5000000u);
    EXPECT_LE(k.now() - before, 11 * 5000000u);
}

// The clock's limit holds it where the host's clock would move it on; the
// board tells every move, and waits while held instead of spinning on.
TEST(HostClock, TheClocksLimitHoldsItAndEveryMoveIsTold)
{
    // Under a mutex: the board's 32-bit processor has no 64-bit atomics.
    std::mutex limitLock;
    uint64_t limit = 5000000;
    uint64_t toldBoard = 0, toldTarget = 0;
    sim::KernelOptions opts;
    opts.followHostClock = true;
    opts.clockLimit = [&](uint64_t) {
        std::lock_guard<std::mutex> g(limitLock);
        return limit;
    };
    opts.clockMoved = [&](uint64_t board, uint64_t target) {
        toldBoard = board;
        toldTarget = target;
    };
    sim::Kernel k(opts);
    hostSleepMs(20);
    for (int i = 0; i < 1000000 && k.now() < 5000000; ++i)
        k.deliver();
    hostSleepMs(5);
    for (int i = 0; i < 100; ++i)
        k.deliver();
    EXPECT_EQ(k.now(), 5000000u);
    EXPECT_EQ(toldBoard, 5000000u);
    EXPECT_GE(toldTarget, 20000000u);
    EXPECT_GE(k.hostClockLagNs(), 15000000u);
    EXPECT_EQ(k.catchUpNowNs(), 0u);

    // A sleep that the held clock cannot end goes on once the hold moves.
    std::thread peer([&] {
        hostSleepMs(10);
        std::lock_guard<std::mutex> g(limitLock);
        limit = UINT64_MAX;
    });
    std::vector<int> masks;
    EXPECT_EQ(k.pollWait({}, &masks, 10000000), 0);
    peer.join();
    EXPECT_GE(k.now(), 15000000u);
}

} // namespace
} // namespace ktest
