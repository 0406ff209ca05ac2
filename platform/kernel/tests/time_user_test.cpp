// The time base, jiffies and timers; copies to and from user space.
#include "platform/kernel/tests/ktest_fixture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// Either compiler's way of announcing the address sanitizer sets this one flag, which gates the
// shadow lookup in sanitizerShadow().
#define KTEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KTEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef KTEST_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace ktest {
namespace {

// The Kernel is built by hand rather than through the fixture, so that the time base can start 256
// ticks below the lower word's wrap. The module is then loaded and the device opened.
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
    // Each tick is 5 ns. At 1275 ns, 255 ticks have passed and the lower word is 0xFFFFFF00 + 255
    // = 0xFFFFFFFF. At 1280 ns, 256 ticks carry 1 into the upper word and leave the lower word at
    // 0. At 2000 ns, 400 ticks lie 400 − 256 = 144 = 0x90 past the wrap.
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
        // The ioctl fills three words: the upper word, the lower word, then the upper word again.
        // Both upper reads must match the expected value.
        ASSERT_EQ(k.ioctl(fd, KTEST_IOCTL_TIME_BASE, reinterpret_cast<unsigned long>(words)), 0);
        EXPECT_EQ(words[0], c.tbu);
        EXPECT_EQ(words[1], c.tbl);
        EXPECT_EQ(words[2], c.tbu);
        // The kernel's own 64-bit view is the upper word shifted above the lower word.
        EXPECT_EQ(k.timeBase(), (uint64_t(c.tbu) << 32) | c.tbl);
    }
    // Lower-word differences across the wrap are right as unsigned 32-bit.
    EXPECT_EQ(uint32_t(0x00000090u - 0xFFFFFF00u), 400u);
}

TEST_F(KtestFixture, SetTimeBaseKeepsCountingFromTheNewValue)
{
    k.setTimeBase(0x1FFFFFFFFull);
    // 10 ns is two 5 ns ticks, so 0x1FFFFFFFF + 2 = 0x200000001, carrying across the 32-bit
    // boundary.
    k.advance(10);
    EXPECT_EQ(k.timeBase(), 0x200000001ull);
}

TEST_F(KtestFixture, JiffiesCountHundredthsAndTimersRunOutsideHandlers)
{
    EXPECT_EQ(k.jiffies(), 0ul);
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_TIMER, 3), 0);
    // A jiffy is a hundredth of a second, so a timer set for 3 jiffies is due at 30 ms =
    // 30,000,000 ns. One nanosecond short of that, it has not run.
    k.advance(29999999);
    EXPECT_FALSE(k.logContains("timer"));
    k.advance(1);
    EXPECT_EQ(k.jiffies(), 3ul);
    // The timer's log line reports in_interrupt 1 for the context it ran in.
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
    // Only the first case is a real pointer. Null, an address in the first page and the kernel's
    // badUserAddress() each fail with -EFAULT.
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
    // The put_user of the good case stored this value.
    EXPECT_EQ(word, 0x12345678u);
}

TEST_F(KtestFixture, InjectedUserCopyFaultAndBadRange)
{
    uint32_t words[3] = {1, 2, 3};
    // Per the inline note, the first user copy after this passes and the second one faults.
    k.injectFault(sim::Kernel::Fault::UserCopy, 1, 1);   // the second copy faults
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_PUT_USER, reinterpret_cast<unsigned long>(words)), 0);
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_PUT_USER, reinterpret_cast<unsigned long>(words + 1)), -EFAULT);
    // The faulted copy leaves its target untouched.
    EXPECT_EQ(words[1], 2u);
    // A mapped, writable word is marked bad. The copy to it then fails just as an unmapped one
    // would, and the word stays unchanged.
    k.addBadUserRange(words + 2, sizeof(uint32_t));
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_PUT_USER, reinterpret_cast<unsigned long>(words + 2)), -EFAULT);
    EXPECT_EQ(words[2], 3u);
}

// The module's check or copy of a user range; 0 or a negative errno.
int userRange(sim::Kernel &k, int fd, const void *address, unsigned long length, unsigned long how)
{
    // The fields are the address, the length and which check or copy to make. The ioctl receives
    // the address of this struct.
    ktest_user_range r = {reinterpret_cast<unsigned long>(address), length, how};
    return k.ioctl(fd, KTEST_IOCTL_USER_RANGE, reinterpret_cast<unsigned long>(&r));
}

// Pages of this process with chosen access: read-write, read-only, none,
// and one unmapped again.
struct Pages {
    // Four read-write pages are mapped as one block. The second is then made read-only, the third
    // inaccessible, and the fourth is unmapped. The accessors therefore name adjacent pages, and a
    // range that runs off the end of one page lands in the next.
    Pages() : size(static_cast<size_t>(sysconf(_SC_PAGESIZE)))
    {
        base = static_cast<uint8_t *>(mmap(nullptr, 4 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(readOnly(), size, PROT_READ);
        mprotect(none(), size, PROT_NONE);
        munmap(unmapped(), size);
    }
    // Only three pages are unmapped here, because the fourth was already unmapped in the
    // constructor.
    ~Pages() { munmap(base, 3 * size); }
    uint8_t *readWrite() const { return base; }
    uint8_t *readOnly() const { return base + size; }
    uint8_t *none() const { return base + 2 * size; }
    uint8_t *unmapped() const { return base + 3 * size; }
    size_t size;
    uint8_t *base;
};

uint8_t globalBuffer[256];

// Memory the process has mapped that is none of the program's: the
// address sanitizer's shadow, where it runs.
const void *sanitizerShadow()
{
#ifdef KTEST_ADDRESS_SANITIZER
    // The shadow's offset comes from the sanitizer itself. The address 4096 bytes past that offset
    // is taken as memory the process maps but no program object owns.
    size_t scale = 0, offset = 0;
    __asan_get_shadow_mapping(&scale, &offset);
    return reinterpret_cast<const void *>(offset + 4096);
#else
    // Without the sanitizer there is no such region, and the null return makes the test skip that
    // case.
    return nullptr;
#endif
}

TEST_F(KtestFixture, UserRangesReachOnlyMemoryTheProcessMappedWithTheAccessNeeded)
{
    Pages pages;
    ASSERT_NE(pages.base, MAP_FAILED);
    uint8_t onStack[256] = {};
    std::vector<uint8_t> onHeap(256);
    const unsigned long page = pages.size;
    const int fault = -EFAULT;
    struct Case {
        const char *name;
        const void *address;
        unsigned long length;
        int copyFrom, copyTo, canRead, canWrite;
    };
    // The four result columns are copy-from, copy-to, can-read and can-write, where 0 means
    // success. Straddling ranges start 8 bytes before a page's end and run 16 bytes, so their last
    // 8 bytes fall in the next page. The last case starts 7 bytes below the top of the address
    // space and wraps past it.
    const Case cases[] = {
        {"the stack", onStack, sizeof onStack, 0, 0, 0, 0},
        {"the heap", onHeap.data(), onHeap.size(), 0, 0, 0, 0},
        {"a global", globalBuffer, sizeof globalBuffer, 0, 0, 0, 0},
        {"a read-write page", pages.readWrite(), page, 0, 0, 0, 0},
        {"a read-only page", pages.readOnly(), page, 0, fault, 0, fault},
        {"read-write into read-only", pages.readWrite() + page - 8, 16, 0, fault, 0, fault},
        {"a page without access", pages.none(), 8, fault, fault, fault, fault},
        {"read-only into no access", pages.readOnly() + page - 8, 16, fault, fault, fault, fault},
        {"an unmapped page", pages.unmapped(), 8, fault, fault, fault, fault},
        {"the first page", reinterpret_cast<void *>(0x100), 8, fault, fault, fault, fault},
        {"the bad address", sim::Kernel::badUserAddress(), 8, fault, fault, fault, fault},
        {"past the top of the address space", reinterpret_cast<void *>(~uintptr_t(0) - 7), 16, fault, fault, fault,
         fault},
    };
    // The table is copied into a vector so that the shadow case can be appended only when that
    // region exists.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (sanitizerShadow())
        all.push_back({"the sanitizer's shadow", sanitizerShadow(), 8, fault, fault, fault, fault});
    for (const Case &c : all) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(userRange(k, fd, c.address, c.length, KTEST_RANGE_COPY_FROM), c.copyFrom);
        EXPECT_EQ(userRange(k, fd, c.address, c.length, KTEST_RANGE_COPY_TO), c.copyTo);
        EXPECT_EQ(userRange(k, fd, c.address, c.length, KTEST_RANGE_CAN_READ), c.canRead);
        EXPECT_EQ(userRange(k, fd, c.address, c.length, KTEST_RANGE_CAN_WRITE), c.canWrite);
    }
    // A successful copy-to fills its range with 0x5a, checked here at the first stack byte and the
    // last heap byte. The read-only page's first byte stays 0 because each copy-to that reached it
    // failed.
    EXPECT_EQ(onStack[0], 0x5a);
    EXPECT_EQ(onHeap[255], 0x5a);
    EXPECT_EQ(pages.readOnly()[0], 0);
}

TEST_F(KtestFixture, UserRangesMappedAfterACopyAreSeen)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    uint32_t word = 0;
    // This copy runs before fresh is mapped. The later copy, made after the mmap, must still find
    // the new mapping and fill its last byte with 0x5a.
    EXPECT_EQ(userRange(k, fd, &word, sizeof word, KTEST_RANGE_COPY_TO), 0);
    void *fresh = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(fresh, MAP_FAILED);
    EXPECT_EQ(userRange(k, fd, fresh, page, KTEST_RANGE_COPY_TO), 0);
    EXPECT_EQ(static_cast<uint8_t *>(fresh)[page - 1], 0x5a);
    munmap(fresh, page);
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
        // words[0] tells the module which copy to make, and words[1] is the user word that the
        // copy reads or writes.
        uint32_t words[2] = {c.which, c.userWord};
        EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_USER_COPY_CLI, reinterpret_cast<unsigned long>(words)), 0);
        EXPECT_EQ(words[1], c.userWordAfter);
        const auto log = lines(k);
        // There must be exactly two log lines: the BUG report about interrupts being off, then the
        // module's note of what it copied.
        ASSERT_EQ(log.size(), 2u) << k.logText();
        EXPECT_EQ(log[0].rfind("BUG: ", 0), 0u) << log[0];
        EXPECT_NE(log[0].find("interrupts off"), std::string::npos) << log[0];
        // Reads from user space log the word that was already there; writes log the value the
        // module stored.
        EXPECT_EQ(log[1], "copied 0x" + std::string(c.which == KTEST_COPY_GET_USER || c.which == KTEST_COPY_FROM_USER
                                                        ? "cafef00d"
                                                        : "12345678"));
    }
    // The same calls with interrupts on are fine.
    uint32_t word = 0;
    k.clearLog();
    // The plain put_user ioctl makes the same kind of access with interrupts on and logs no BUG.
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_PUT_USER, reinterpret_cast<unsigned long>(&word)), 0);
    EXPECT_FALSE(k.logContains("BUG:"));
}

} // namespace
} // namespace ktest
