// A board whose clock follows the host's, as in a run of the daemon.
#include "platform/kernel/tests/ktest_fixture.h"

#include <chrono>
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

    const auto start = std::chrono::steady_clock::now();
    std::vector<int> masks;
    EXPECT_EQ(k.pollWait({fd}, &masks, 20000000), 0);   // 20 ms, nothing wakes it
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(20));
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

} // namespace
} // namespace ktest
