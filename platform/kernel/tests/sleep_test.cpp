// Sleeping and waking: semaphores and wait queues woken from a handler,
// signals, select with a time-out.
#include "platform/kernel/tests/ktest_fixture.h"

namespace ktest {
namespace {

constexpr uint64_t kMs = 1000000;

TEST_F(KtestFixture, UpFromAHandlerWakesTheProcessSleepingInDown)
{
    k.board().schedule(k.now() + 3 * kMs, [&] { k.board().raise(KTEST_LINE_UP); });
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_DOWN, 0), 0);
    EXPECT_EQ(k.now(), 3 * kMs);   // it slept until the interrupt
    EXPECT_TRUE(k.logContains("up isr\ndown returned 0\n"));
}

TEST_F(KtestFixture, WakeUpFromAHandlerEndsWaitEvent)
{
    k.board().schedule(k.now() + kMs, [&] { k.board().raise(KTEST_LINE_UP); });
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_WAIT_EVENT, 0), 0);
    EXPECT_TRUE(k.logContains("wait returned 0"));
}

TEST_F(KtestFixture, PendingSignalEndsAnInterruptibleSleep)
{
    k.board().schedule(k.now() + kMs, [&] { k.setSignalPending(sim::Kernel::currentProcess(), true); });
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_DOWN, 0), -ERESTARTSYS);
    EXPECT_TRUE(k.logContains("down returned -4"));
    k.setSignalPending(sim::Kernel::currentProcess(), false);
}

TEST_F(KtestFixture, InjectedSignalFailsDownInterruptible)
{
    k.injectFault(sim::Kernel::Fault::DownInterruptible);
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_DOWN, 0), -ERESTARTSYS);
}

TEST_F(KtestFixture, SleepWithNothingToWakeItEndsAsInterruptedWithAReport)
{
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_WAIT_EVENT, 0), -ERESTARTSYS);
    EXPECT_TRUE(k.logContains("sleeps with nothing on the board to wake it"));
}

TEST_F(KtestFixture, PollWaitSleepsUntilADriverWakesItsQueue)
{
    std::vector<int> masks;
    EXPECT_EQ(k.pollWait({fd}, &masks, 2 * kMs), 0);   // nothing: the time-out
    EXPECT_EQ(k.now(), 2 * kMs);
    k.board().schedule(k.now() + kMs, [&] { k.board().raise(KTEST_LINE_UP); });
    EXPECT_EQ(k.pollWait({fd}, &masks, 10 * kMs), 1);
    EXPECT_EQ(k.now(), 3 * kMs);
    EXPECT_EQ(masks, (std::vector<int>{kPollIn | kPollRdNorm}));
}

} // namespace
} // namespace ktest
