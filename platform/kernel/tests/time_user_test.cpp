// The time base, jiffies and timers; copies to and from user space.
#include "platform/kernel/tests/ktest_fixture.h"

#include <cstdint>

namespace ktest {
namespace {

TEST(TimeBase, CountsAtItsRateAndCarriesIntoTheUpperWordAtTheWrap)
{
    sim::KernelOptions opts;
    opts.timeBaseStart = 0xFFFFFF00ull;   // 256 ticks before the lower word wraps
    sim::Kernel k(opts);
    LineDevice device(k.board());
    ASSERT_EQ(k.insmod("ktest.o"), 0);
    k.mknod("/dev/ktest", static_cast<unsigned>(k.majorOf(KTEST_DEVICE_NAME)), 0);
    const int fd = k.open("/dev/ktest");

    struct Case {
        uint64_t atNs;
        uint32_t tbu;
        uint32_t tbl;
    };
    const Case cases[] = {
        {0, 0, 0xFFFFFF00u},
        {1275, 0, 0xFFFFFFFFu},   // 255 ticks of 5 ns
        {1280, 1, 0x00000000u},
        {2000, 1, 0x00000090u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.atNs);
        k.runUntil(c.atNs);
        uint32_t words[3] = {};
        ASSERT_EQ(k.ioctl(fd, KTEST_IOCTL_TIME_BASE, reinterpret_cast<unsigned long>(words)), 0);
        EXPECT_EQ(words[0], c.tbu);
        EXPECT_EQ(words[1], c.tbl);
        EXPECT_EQ(words[2], c.tbu);
        EXPECT_EQ(k.timeBase(), (uint64_t(c.tbu) << 32) | c.tbl);
    }
    // Lower-word differences across the wrap are right as unsigned 32-bit.
    EXPECT_EQ(uint32_t(0x00000090u - 0xFFFFFF00u), 400u);
}

TEST_F(KtestFixture, SetTimeBaseKeepsCountingFromTheNewValue)
{
    k.setTimeBase(0x1FFFFFFFFull);
    k.advance(10);
    EXPECT_EQ(k.timeBase(), 0x200000001ull);
}

TEST_F(KtestFixture, JiffiesCountHundredthsAndTimersRunOutsideHandlers)
{
    EXPECT_EQ(k.jiffies(), 0ul);
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_TIMER, 3), 0);
    k.advance(29999999);
    EXPECT_FALSE(k.logContains("timer"));
    k.advance(1);
    EXPECT_EQ(k.jiffies(), 3ul);
    EXPECT_TRUE(k.logContains("timer 3 in_interrupt 1"));
}

TEST_F(KtestFixture, UserCopiesToBadAddressesFault)
{
    uint32_t word = 0;
    struct Case {
        const char *name;
        void *addr;
        int rc;
    };
    const Case cases[] = {
        {"a good pointer", &word, 0},
        {"null", nullptr, -EFAULT},
        {"the first page", reinterpret_cast<void *>(0x10), -EFAULT},
        {"outside the process", sim::Kernel::badUserAddress(), -EFAULT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_PUT_USER, reinterpret_cast<unsigned long>(c.addr)), c.rc);
    }
    EXPECT_EQ(word, 0x12345678u);
}

TEST_F(KtestFixture, InjectedUserCopyFaultAndBadRange)
{
    uint32_t words[3] = {1, 2, 3};
    k.injectFault(sim::Kernel::Fault::UserCopy, 1, 1);   // the second copy faults
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_PUT_USER, reinterpret_cast<unsigned long>(words)), 0);
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_PUT_USER, reinterpret_cast<unsigned long>(words + 1)), -EFAULT);
    EXPECT_EQ(words[1], 2u);
    k.addBadUserRange(words + 2, sizeof(uint32_t));
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_PUT_USER, reinterpret_cast<unsigned long>(words + 2)), -EFAULT);
    EXPECT_EQ(words[2], 3u);
}

TEST_F(KtestFixture, UserAccessWithInterruptsOffIsReportedAndStillDone)
{
    // The access may fault and sleep on the board, which interrupts off
    // forbid: the kernel says so, and the copy is still made.
    struct Case {
        const char *name;
        uint32_t which;
        uint32_t userWord;
        uint32_t userWordAfter;
    };
    const Case cases[] = {
        {"put_user", KTEST_COPY_PUT_USER, 0, 0x12345678u},
        {"get_user", KTEST_COPY_GET_USER, 0xcafef00du, 0xcafef00du},
        {"copy_to_user", KTEST_COPY_TO_USER, 0, 0x12345678u},
        {"copy_from_user", KTEST_COPY_FROM_USER, 0xcafef00du, 0xcafef00du},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        k.clearLog();
        uint32_t words[2] = {c.which, c.userWord};
        EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_USER_COPY_CLI, reinterpret_cast<unsigned long>(words)), 0);
        EXPECT_EQ(words[1], c.userWordAfter);
        const auto log = lines(k);
        ASSERT_EQ(log.size(), 2u) << k.logText();
        EXPECT_EQ(log[0].rfind("BUG: ", 0), 0u) << log[0];
        EXPECT_NE(log[0].find("interrupts off"), std::string::npos) << log[0];
        EXPECT_EQ(log[1], "copied 0x" + std::string(c.which == KTEST_COPY_GET_USER || c.which == KTEST_COPY_FROM_USER
                                                        ? "cafef00d"
                                                        : "12345678"));
    }
    // The same calls with interrupts on are fine.
    uint32_t word = 0;
    k.clearLog();
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_PUT_USER, reinterpret_cast<unsigned long>(&word)), 0);
    EXPECT_FALSE(k.logContains("BUG:"));
}

} // namespace
} // namespace ktest
