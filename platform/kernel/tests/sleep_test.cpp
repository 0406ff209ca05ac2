// Sleeping and waking: semaphores and wait queues woken from a handler,
// signals, select with a time-out.
#include "platform/kernel/test_support/module_checks.h"
#include "platform/kernel/tests/ktest_fixture.h"

namespace ktest {
namespace {

using sim::test::kMs;

// The handler for the up line is scheduled before the down ioctl, which blocks until the board's
// clock reaches it. The clock starts at zero here, so afterwards now() reads exactly the 3 ms of
// the schedule.
TEST_F(KtestFixture, UpFromAHandlerWakesTheProcessSleepingInDown)
{
    k.board().schedule(k.now() + 3 * kMs, [&] { k.board().raise(KTEST_LINE_UP); });
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_DOWN, 0), 0);
    EXPECT_EQ(k.now(), 3 * kMs);   // it slept until the interrupt
    // The handler's line comes before the ioctl's line, which shows that the wake happened inside
    // the raise and the return came after it.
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
    // Here a pending signal ends the sleep, not a line. The scheduled callback marks the current
    // process 1 ms in, and the interruptible down gives up with -ERESTARTSYS.
    k.board().schedule(k.now() + kMs, [&] { k.setSignalPending(sim::Kernel::currentProcess(), true); });
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_DOWN, 0), -ERESTARTSYS);
    EXPECT_TRUE(k.logContains("down returned -4"));
    // The flag stays set until it is cleared, so it is cleared here rather than left for a later
    // sleep of the same process.
    k.setSignalPending(sim::Kernel::currentProcess(), false);
}

TEST_F(KtestFixture, InjectedSignalFailsDownInterruptible)
{
    // Nothing is scheduled in this test; the injected fault alone makes the down report an
    // interruption.
    k.injectFault(sim::Kernel::Fault::DownInterruptible);
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_DOWN, 0), -ERESTARTSYS);
}

TEST_F(KtestFixture, SleepWithNothingToWakeItEndsAsInterruptedWithAReport)
{
    // With no board event pending, the kernel ends the sleep as interrupted instead of blocking,
    // and it logs why.
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_WAIT_EVENT, 0), -ERESTARTSYS);
    EXPECT_TRUE(k.logContains("sleeps with nothing on the board to wake it"));
}

TEST_F(KtestFixture, PollWaitSleepsUntilADriverWakesItsQueue)
{
    std::vector<int> masks;
    // No line is scheduled yet, so the wait runs its whole 2 ms and reports 0 ready descriptors.
    EXPECT_EQ(k.pollWait({fd}, &masks, 2 * kMs), 0);   // nothing: the time-out
    EXPECT_EQ(k.now(), 2 * kMs);
    k.board().schedule(k.now() + kMs, [&] { k.board().raise(KTEST_LINE_UP); });
    // The raise at 3 ms (2 ms plus 1) wakes the driver's queue well inside the 10 ms limit. The
    // return is the count of ready descriptors, here 1.
    EXPECT_EQ(k.pollWait({fd}, &masks, 10 * kMs), 1);
    EXPECT_EQ(k.now(), 3 * kMs);
    EXPECT_EQ(masks, (std::vector<int>{kPollIn | kPollRdNorm}));
}

TEST_F(KtestFixture, PollWaitHonoursTheEventsAskedFor)
{
    // The device is always writable; it becomes readable at 3 ms.
    constexpr int kPollOut = 0x0004, kPollWrNorm = 0x0100;
    ASSERT_EQ(k.ioctl(fd, KTEST_IOCTL_ALWAYS_WRITABLE, 1), 0);
    struct Case {
        const char *name;
        int events;
        int ready;
        uint64_t endsAt;   // after the start
        int mask;
    };
    const Case cases[] = {
        {"reading waits for the data", kPollIn, 1, 3 * kMs, kPollIn},
        {"normal data counts as well", kPollIn | kPollRdNorm, 1, 3 * kMs, kPollIn | kPollRdNorm},
        {"writing is ready at once", kPollOut, 1, 0, kPollOut},
        {"either is ready at once", kPollIn | kPollOut | kPollWrNorm, 1, 0, kPollOut | kPollWrNorm},
        {"nothing asked: the time-out", 0, 0, 10 * kMs, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // With nothing scheduled this wait ends interrupted and leaves the device unreadable. Each
        // case therefore starts with no data, and the raise at start + 3 ms brings it.
        ASSERT_EQ(k.ioctl(fd, KTEST_IOCTL_WAIT_EVENT, 0), -ERESTARTSYS);   // clears the event
        const uint64_t start = k.now();
        k.board().schedule(start + 3 * kMs, [&] { k.board().raise(KTEST_LINE_UP); });
        std::vector<int> masks;
        EXPECT_EQ(k.pollWait({fd}, {c.events}, &masks, 10 * kMs), c.ready);
        // Cases that ask for writing return at 0 because the device is always writable. Cases that
        // ask for reading return when the line rises at 3 ms. An empty events mask sees neither,
        // so it waits out the full 10 ms and reports mask 0.
        EXPECT_EQ(k.now() - start, c.endsAt);
        ASSERT_EQ(masks.size(), 1u);
        EXPECT_EQ(masks[0], c.mask);
        // A case that returned at once has left its 3 ms raise pending. Advancing 10 ms fires that
        // raise before the next case clears the event again.
        k.advance(10 * kMs);   // past the line, whatever the wait did
    }
    // Without events, any mask ends the wait.
    std::vector<int> masks;
    // After the loop the device is both readable and writable. With no events list, every reported
    // bit counts, so one descriptor is ready.
    EXPECT_EQ(k.pollWait({fd}, &masks, 10 * kMs), 1);
    // Two descriptors given only one events entry are refused with -EINVAL.
    EXPECT_EQ(k.pollWait({fd, fd}, {kPollIn}, &masks, 0), -EINVAL);
}

TEST_F(KtestFixture, SignalForTheWaitingProcessEndsPollWaitWhenAHandlerTakesIt)
{
    ASSERT_EQ(k.setOwner(fd, sim::Kernel::currentProcess()), 0);
    ASSERT_EQ(k.setAsync(fd, true), 0);
    k.clearLog();
    // Without a handler the signal only queues: the wait lasts its time-out.
    k.board().schedule(k.now() + 2 * kMs, [&] { k.board().raise(KTEST_LINE_SIGNAL); });
    std::vector<int> masks;
    uint64_t start = k.now();
    // The owner is sent the signal at 2 ms, but with no handler installed the wait is not cut
    // short. It returns 0 after its full 10 ms.
    EXPECT_EQ(k.pollWait({fd}, {kPollIn}, &masks, 10 * kMs), 0);
    EXPECT_EQ(k.now() - start, 10 * kMs);
    // The queued signal is still there to be taken afterwards.
    EXPECT_EQ(k.takeSignals().size(), 1u);

    int handled = 0;
    k.setSignalHandler([&](const sim::Kernel::Signal &) { ++handled; });
    k.board().schedule(k.now() + 2 * kMs, [&] { k.board().raise(KTEST_LINE_SIGNAL); });
    start = k.now();
    // With a handler installed, the same signal ends the wait at 2 ms with -EINTR.
    EXPECT_EQ(k.pollWait({fd}, {kPollIn}, &masks, 10 * kMs), -EINTR);
    EXPECT_EQ(k.now() - start, 2 * kMs);
    EXPECT_EQ(handled, 1);   // handed over on the way out

    // Another process's signal does not end this one's wait.
    ASSERT_EQ(k.setOwner(fd, 4242), 0);
    k.board().schedule(k.now() + 2 * kMs, [&] { k.board().raise(KTEST_LINE_SIGNAL); });
    start = k.now();
    // Owner 4242 is not the current process. Its signal still reaches the handler, as handled
    // reaching 2 shows, yet this wait runs to its full time-out.
    EXPECT_EQ(k.pollWait({fd}, {kPollIn}, &masks, 10 * kMs), 0);
    EXPECT_EQ(k.now() - start, 10 * kMs);
    EXPECT_EQ(handled, 2);
    EXPECT_FALSE(k.logContains("BUG:"));
}

} // namespace
} // namespace ktest
