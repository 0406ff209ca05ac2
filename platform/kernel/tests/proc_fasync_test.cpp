// /proc read entries as cat reads them, and asynchronous notification.
#include "platform/kernel/tests/ktest_fixture.h"

#include <thread>

namespace ktest {
namespace {

// Both handlers ignore off and give the same text on every call, one setting eof and one not;
// either way cat returns the text once with rc 0, and a second cat gives it again.
TEST_F(KtestFixture, CatGivesOneCopyOfTheTextOfAHandlerThatIgnoresTheOffset)
{
    struct Case {
        const char *path;
        std::string text;
    };
    const Case cases[] = {
        {"/proc/ktest_whole", "line one\nline two data\n"},
        {"/proc/ktest_no_eof", "no end of file mark\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        int rc = -1;
        EXPECT_EQ(k.cat(c.path, &rc), c.text);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(k.cat(c.path), c.text);   // and again the same
    }
}

// The 23-byte text arrives in reads of 5, 5, 5, 5 and 3 bytes and then 0, though read_whole
// returns all of it on each call.
TEST_F(KtestFixture, SmallReadsOfAWholeTextHandlerContinueAtTheOffset)
{
    const int pfd = k.open("/proc/ktest_whole", 0);
    ASSERT_GE(pfd, 0);
    std::string got;
    char buf[5];
    long n;
    while ((n = k.read(pfd, buf, sizeof(buf))) > 0)
        got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, "line one\nline two data\n");
    k.close(pfd);
}

// 5000 bytes take several handler calls at rising offsets; byte i must be 'a' + i % 26 across
// every boundary.
TEST_F(KtestFixture, CatOfAHandlerThatServesTheOffsetGetsTheWholeLongText)
{
    const std::string text = k.cat("/proc/ktest_pieces");
    ASSERT_EQ(text.size(), 5000u);
    for (size_t i = 0; i < text.size(); ++i)
        ASSERT_EQ(text[i], static_cast<char>('a' + i % 26)) << i;
}

TEST_F(KtestFixture, CatOfAMissingEntryFails)
{
    int rc = 0;
    EXPECT_EQ(k.cat("/proc/nothing_here", &rc), "");
    EXPECT_EQ(rc, -ENOENT);
}

// setAsync(true) reaches ktest_fasync and puts the file on async_queue; the signal carries the
// owner's pid, SIGIO, POLL_IN and this descriptor, and setAsync(false) takes it off again.
TEST_F(KtestFixture, KillFasyncReachesTheOwnerWithTheDescriptor)
{
    ASSERT_EQ(k.setOwner(fd, 4242), 0);
    ASSERT_EQ(k.setAsync(fd, true), 0);
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_KILL_FASYNC, 0), 0);
    const auto sigs = k.takeSignals();
    ASSERT_EQ(sigs.size(), 1u);
    EXPECT_EQ(sigs[0].pid, 4242);
    EXPECT_EQ(sigs[0].signo, 29);   // SIGIO on the board
    EXPECT_EQ(sigs[0].band, 1);     // POLL_IN
    EXPECT_EQ(sigs[0].fd, fd);

    ASSERT_EQ(k.setAsync(fd, false), 0);
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_KILL_FASYNC, 0), 0);
    EXPECT_TRUE(k.takeSignals().empty());
}

// The file is on the list but no pid owns it, so nothing is delivered.
TEST_F(KtestFixture, WithoutAnOwnerNoSignalIsSent)
{
    ASSERT_EQ(k.setAsync(fd, true), 0);
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_KILL_FASYNC, 0), 0);
    EXPECT_TRUE(k.takeSignals().empty());
}

// The handler's own k.poll returns 0 because no up_isr has set event_flag and always_writable is
// off.
TEST_F(KtestFixture, SignalHandlerRunsOutsideTheKernelAndMayEnterItAgain)
{
    ASSERT_EQ(k.setOwner(fd, 7), 0);
    ASSERT_EQ(k.setAsync(fd, true), 0);
    int handled = 0;
    k.setSignalHandler([&](const sim::Kernel::Signal &s) {
        ++handled;
        EXPECT_EQ(s.pid, 7);
        // The daemon's SIGIO handler makes its own system calls.
        EXPECT_EQ(k.poll(fd), 0);
    });
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_KILL_FASYNC, 0), 0);
    EXPECT_EQ(handled, 1);
}

// The second file never asked for SIGIO and the first, though left on async_queue, is closed, so
// no signal is sent.
TEST_F(KtestFixture, ClosedFileLeftOnANotificationListGetsNoSignal)
{
    ASSERT_EQ(k.setOwner(fd, 7), 0);
    ASSERT_EQ(k.setAsync(fd, true), 0);
    const int second = k.open("/dev/ktest");
    ASSERT_EQ(k.close(fd), 0);   // the driver does not take it off its list
    EXPECT_EQ(k.ioctl(second, KTEST_IOCTL_KILL_FASYNC, 0), 0);
    EXPECT_TRUE(k.takeSignals().empty());
}

TEST_F(KtestFixture, AnotherThreadWaitsForTheKernelLock)
{
    // Two threads calling in: each call is whole; none interleaves.
    std::thread other([&] {
        // This thread calls in as its own process, pid 200 named cat.
        sim::Kernel::setCurrentProcess(200, "cat");
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(k.cat("/proc/ktest_whole"), "line one\nline two data\n");
    });
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_NESTED_FLAGS, 0), 0);
    other.join();
}

TEST_F(KtestFixture, SignalHandlerCanBeSetFromInsideTheKernelAndFromItself)
{
    ASSERT_EQ(k.setOwner(fd, 7), 0);
    ASSERT_EQ(k.setAsync(fd, true), 0);
    std::vector<std::string> calls;
    std::function<void(const sim::Kernel::Signal &)> second = [&](const sim::Kernel::Signal &) {
        calls.push_back("second");
    };
    // A device model sets it while the kernel runs its event...
    k.board().schedule(k.now() + 1000, [&] {
        k.setSignalHandler([&](const sim::Kernel::Signal &) {
            calls.push_back("first");
            k.setSignalHandler(second);   // ...and the handler replaces itself
        });
    });
    // advance(2000) passes the event at now + 1000, which installs the first handler; the first
    // notification calls it and it installs second, which takes the next.
    k.advance(2000);
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_KILL_FASYNC, 0), 0);
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_KILL_FASYNC, 0), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
}

TEST(KernelIdentity, EveryKernelHasItsOwnGeneration)
{
    // Made and destroyed in turn, they may sit at one address.
    std::vector<uint64_t> seen;
    // Each new kernel becomes current() and has a generation no earlier kernel had, even if it
    // reuses a freed address.
    for (int i = 0; i < 3; ++i) {
        auto k = std::make_unique<sim::Kernel>();
        EXPECT_EQ(sim::Kernel::current()->generation(), k->generation());
        for (uint64_t g : seen)
            EXPECT_NE(g, k->generation());
        seen.push_back(k->generation());
    }
}

} // namespace
} // namespace ktest

namespace ktest {
namespace {

// The /proc file stays open across rmmod; reading it then gives -EIO, it has no ioctl, and closing
// still succeeds.
TEST(ProcFile, ReadAfterItsEntryWentAwayFailsWithoutTouchingIt)
{
    sim::Kernel k;
    LineDevice device(k.board());
    ASSERT_EQ(k.insmod("ktest.o"), 0);
    const int pfd = k.open("/proc/ktest_whole", 0);
    ASSERT_GE(pfd, 0);
    ASSERT_EQ(k.rmmod("ktest"), 0);
    char buf[16];
    EXPECT_EQ(k.read(pfd, buf, sizeof(buf)), -EIO);
    EXPECT_EQ(k.ioctl(pfd, 1, 0), -ENOTTY);
    EXPECT_EQ(k.close(pfd), 0);
}

} // namespace
} // namespace ktest
