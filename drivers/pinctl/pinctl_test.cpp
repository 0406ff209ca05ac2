// pinctl on the simulated board: its exported functions, its device, its
// /proc entry, loading and unloading.
#include <pinctl.h>
#include "platform/kernel/sim_gpio4xx.h"
#include "platform/kernel/sim_kernel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>

extern "C" {
// The module's exported functions, called directly, as another module or an interrupt handler
// would call them.
void gpio_enable(int n, int enable);
void gpio_setdir(int n, int dir);
void gpio_setod(int n, int od);
int gpio_getval(int n);
void gpio_setval(int n, int val);
// Used below to read, disable and restore the simulated interrupt state.
unsigned long ferrow_irq_flags(void);
void ferrow_irq_restore(unsigned long flags);
void ferrow_irq_disable(void);
}

namespace {

// A kernel-internal code that the user-space errno headers do not define.
constexpr int ERESTARTSYS = 512;
constexpr uint32_t kTrace = 0x08000000u;
// The module's pin_bit layout without its range check, so only pins 0-31 may be passed.
constexpr uint32_t bit(int pin) { return 0x80000000u >> pin; }

// The four registers the module writes. The input register is left out because only the simulated
// inputs change it.
struct Registers {
    uint32_t cpc0Cr, tcr, odr, outputs;
    bool operator==(const Registers &o) const
    {
        return cpc0Cr == o.cpc0Cr && tcr == o.tcr && odr == o.odr && outputs == o.outputs;
    }
};

// Lets gtest print a mismatch as the four registers in hex.
std::ostream &operator<<(std::ostream &os, const Registers &r)
{
    char buf[96];
    snprintf(buf, sizeof(buf), "{CPC0_CR %08x TCR %08x ODR %08x OR %08x}", r.cpc0Cr, r.tcr, r.odr, r.outputs);
    return os << buf;
}

class Pinctl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test starts with the module loaded and with /dev/gpio made for the dynamic major
        // it was given.
        ASSERT_EQ(k.insmod("pinctl.o"), 0) << k.logText();
        k.mknod("/dev/gpio", static_cast<unsigned>(k.majorOf(GPIO_DEVICE_NAME)), 0);
    }
    Registers regs() { return {k.gpio().cpc0Cr(), k.gpio().tristate(), k.gpio().openDrain(), k.gpio().outputs()}; }
    void setRegs(const Registers &r)
    {
        k.gpio().setCpc0Cr(r.cpc0Cr);
        k.gpio().setRegisters(r.outputs, r.tcr, r.odr);
    }

    sim::Kernel k;
};

// Every operation, through the exported functions (from another module or
// an interrupt handler) and through the device's ioctl commands, from the
// same start: the boot firmware's state below.
TEST_F(Pinctl, OperationsChangeExactlyTheirPinsBits)
{
    // Trace port on, pin 15 given to GPIO; pins 0-8 driven.
    const uint32_t pin15 = 0x00200000u;
    // CPC0_CR holds the trace bit and pin 15's select bit (0x80000000 >> 10). TCR 0xFF800000
    // drives pins 0-8.
    const Registers boot{kTrace | pin15, 0xFF800000u, 0x00F00000u, 0x0F0F0F0Fu};
    // After any accepted gpio_enable only pin 0 of pins 0-8 keeps its driver
    // (pins 1-9 not enabled lose it), and the trace port is off.
    const uint32_t tcrAfter = 0x80000000u;
    const int fd = k.open("/dev/gpio");
    ASSERT_GE(fd, 0);
    // Builds a case's action without running it. fd is captured by reference, so the action uses
    // the descriptor the loop has just opened.
    auto ioctl = [&](uint32_t cmd, int pin) { return [&, cmd, pin] { EXPECT_EQ(k.ioctl(fd, cmd, static_cast<unsigned long>(pin)), 0); }; };
    struct Case {
        const char *name;
        std::function<void()> act;
        Registers expect;
    };
    // Worked case, enable pin 3: enabled becomes bit(3), and the loop clears the TCR bits of pins
    // 1, 2 and 4-8 from 0xFF800000, leaving 0x80000000 | 0x10000000. CPC0_CR loses only the trace
    // bit, leaving pin15.
    const Case cases[] = {
        {"enable pin 0: ignored", [] { gpio_enable(0, 1); }, boot},
        {"enable pin 24: ignored", [] { gpio_enable(24, 1); }, boot},
        {"enable pin -1: ignored", [] { gpio_enable(-1, 1); }, boot},
        {"enable pin 3: no select bit, trace port off, pins 1-9 not enabled lose TCR",
         [] { gpio_enable(3, 1); },
         {pin15, tcrAfter | bit(3), 0x00F00000u, 0x0F0F0F0Fu}},
        {"enable pin 10: first select bit",
         [] { gpio_enable(10, 1); },
         {pin15 | 0x04000000u, tcrAfter, 0x00F00000u, 0x0F0F0F0Fu}},
        {"enable pin 23: last select bit",
         [] { gpio_enable(23, 1); },
         {pin15 | 0x00002000u, tcrAfter, 0x00F00000u, 0x0F0F0F0Fu}},
        {"disable pin 15 clears its select bit",
         [] { gpio_enable(15, 0); },
         {0, tcrAfter, 0x00F00000u, 0x0F0F0F0Fu}},
        {"enable 5 then disable 17 keeps pin 5's TCR bit",
         [] { gpio_enable(5, 1); gpio_enable(17, 0); },
         {pin15, tcrAfter | bit(5), 0x00F00000u, 0x0F0F0F0Fu}},
        {"setdir 20 output", [] { gpio_setdir(20, 1); }, {boot.cpc0Cr, boot.tcr | bit(20), boot.odr, boot.outputs}},
        {"setdir 2 input", [] { gpio_setdir(2, 0); }, {boot.cpc0Cr, boot.tcr & ~bit(2), boot.odr, boot.outputs}},
        {"setdir any non-zero is output", [] { gpio_setdir(20, 2); }, {boot.cpc0Cr, boot.tcr | bit(20), boot.odr, boot.outputs}},
        {"setod 1 clears the ODR bit", [] { gpio_setod(8, 1); }, {boot.cpc0Cr, boot.tcr, boot.odr & ~bit(8), boot.outputs}},
        {"setod 0 sets it", [] { gpio_setod(0, 0); }, {boot.cpc0Cr, boot.tcr, boot.odr | bit(0), boot.outputs}},
        {"setod 2 sets it", [] { gpio_setod(0, 2); }, {boot.cpc0Cr, boot.tcr, boot.odr | bit(0), boot.outputs}},
        {"setval 1 sets the OR bit", [] { gpio_setval(0, 1); }, {boot.cpc0Cr, boot.tcr, boot.odr, boot.outputs | bit(0)}},
        {"setval 0 clears it", [] { gpio_setval(4, 0); }, {boot.cpc0Cr, boot.tcr, boot.odr, boot.outputs & ~bit(4)}},
        {"setval 2 clears it", [] { gpio_setval(4, 2); }, {boot.cpc0Cr, boot.tcr, boot.odr, boot.outputs & ~bit(4)}},
        {"setval pin 31", [] { gpio_setval(31, 1); }, {boot.cpc0Cr, boot.tcr, boot.odr, boot.outputs | 1u}},
        {"setval pin 32: no bit", [] { gpio_setval(32, 1); }, boot},
        {"setval pin 40: no bit", [] { gpio_setval(40, 1); }, boot},
        {"setdir pin -1: no bit", [] { gpio_setdir(-1, 1); }, boot},
        {"setod pin 64: no bit", [] { gpio_setod(64, 0); }, boot},
        {"ioctl ENABLE 18", ioctl(GPIO_IOCTL_ENABLE, 18),
         {pin15 | 0x00040000u, tcrAfter, 0x00F00000u, 0x0F0F0F0Fu}},
        {"ioctl DISABLE 15", ioctl(GPIO_IOCTL_DISABLE, 15), {0, tcrAfter, 0x00F00000u, 0x0F0F0F0Fu}},
        {"ioctl DIR_IN 0", ioctl(GPIO_IOCTL_DIR_IN, 0), {boot.cpc0Cr, boot.tcr & ~bit(0), boot.odr, boot.outputs}},
        {"ioctl DIR_OUT 30", ioctl(GPIO_IOCTL_DIR_OUT, 30), {boot.cpc0Cr, boot.tcr | bit(30), boot.odr, boot.outputs}},
        {"ioctl OD_ON 9", ioctl(GPIO_IOCTL_OD_ON, 9), {boot.cpc0Cr, boot.tcr, boot.odr & ~bit(9), boot.outputs}},
        {"ioctl OD_OFF 1", ioctl(GPIO_IOCTL_OD_OFF, 1), {boot.cpc0Cr, boot.tcr, boot.odr | bit(1), boot.outputs}},
        {"ioctl SET_HIGH 0", ioctl(GPIO_IOCTL_SET_HIGH, 0), {boot.cpc0Cr, boot.tcr, boot.odr, boot.outputs | bit(0)}},
        {"ioctl SET_LOW 4", ioctl(GPIO_IOCTL_SET_LOW, 4), {boot.cpc0Cr, boot.tcr, boot.odr, boot.outputs & ~bit(4)}},
        {"ioctl SET_HIGH 99: no bit", ioctl(GPIO_IOCTL_SET_HIGH, 99), boot},
        {"unknown ioctl does nothing", ioctl(0x8004670bu, 3), boot},
        {"ioctl with another type does nothing", ioctl(0x80046608u, 3), boot},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a freshly loaded module and the boot state.
        ASSERT_EQ(k.close(fd), 0);
        ASSERT_EQ(k.rmmod("pinctl"), 0);
        // The reload clears the module's record of enabled pins, which would otherwise carry into
        // the next case's gpio_enable.
        ASSERT_EQ(k.insmod("pinctl.o"), 0);
        k.mknod("/dev/gpio", static_cast<unsigned>(k.majorOf(GPIO_DEVICE_NAME)), 0);
        // The simulated kernel hands out increasing descriptors, so the new one is the old plus
        // one.
        ASSERT_EQ(k.open("/dev/gpio"), fd + 1) << "descriptors are not reused";
        const_cast<int &>(fd) = fd + 1;
        // Set after the reload, because the previous case's writes stay in the simulated registers
        // across the unload.
        setRegs(boot);
        c.act();
        EXPECT_EQ(regs(), c.expect);
    }
    // No case, not even an out-of-range pin or an unknown command, reaches an error_report.
    EXPECT_FALSE(k.logContains("ERROR"));
}

TEST_F(Pinctl, ReadsThePinLevel)
{
    const int fd = k.open("/dev/gpio");
    k.gpio().setInput(12, true);
    k.gpio().setInput(13, false);
    struct Case {
        int pin;
        int level;
    };
    // 40, -3 and 32 are out of range and read as 0, the same as a low pin.
    const Case cases[] = {{12, 1}, {13, 0}, {40, 0}, {-3, 0}, {32, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pin);
        EXPECT_EQ(gpio_getval(c.pin), c.level);
        // The ioctl returns the level itself as its result.
        EXPECT_EQ(k.ioctl(fd, GPIO_IOCTL_GET_VALUE, static_cast<unsigned long>(c.pin)), c.level);
    }
}

TEST_F(Pinctl, LoadTouchesNoPinAndUnloadLeavesThemAsTheyAre)
{
    // Loading alone has made no GPIO register write.
    EXPECT_TRUE(k.gpio().writes().empty());
    // Gives the pins a state of their own, so the next check can see whether unload changes it.
    gpio_setval(22, 1);
    const auto before = regs();
    ASSERT_EQ(k.rmmod("pinctl"), 0);
    EXPECT_EQ(regs(), before);
    // Unload gives back the record, the mapping and the device number.
    EXPECT_EQ(k.liveAllocations(), 0u);
    EXPECT_EQ(k.liveMappings(), 0u);
    EXPECT_TRUE(k.charDevices().empty());
}

TEST_F(Pinctl, ExportedFunctionsMakeOneReadModifyWriteEach)
{
    gpio_setval(3, 1);
    gpio_setdir(3, 1);
    gpio_setod(3, 0);
    const auto &w = k.gpio().writes();
    // One write each: the single store that follows the read in each read-modify-write.
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].reg, uint32_t(sim::Gpio4xx::OR));
    EXPECT_EQ(w[1].reg, uint32_t(sim::Gpio4xx::TCR));
    EXPECT_EQ(w[2].reg, uint32_t(sim::Gpio4xx::ODR));
}

// The panel modules switch pins from their interrupt handlers: a call made
// with interrupts off must not turn them back on, nor one made with them on
// leave them off.
TEST_F(Pinctl, ExportedFunctionsGiveBackTheCallersInterruptState)
{
    const std::pair<const char *, std::function<void()>> calls[] = {
        {"gpio_enable", [] { gpio_enable(22, 1); }},
        {"gpio_setdir", [] { gpio_setdir(22, 1); }},
        {"gpio_setod", [] { gpio_setod(22, 0); }},
        {"gpio_getval", [] { (void)gpio_getval(22); }},
        {"gpio_setval", [] { gpio_setval(22, 1); }},
    };
    // Each call runs once with interrupts as they are at the start, and once with them disabled.
    const unsigned long on = ferrow_irq_flags();
    for (const auto &call : calls) {
        SCOPED_TRACE(call.first);
        call.second();
        EXPECT_EQ(ferrow_irq_flags(), on);
        ferrow_irq_disable();
        const unsigned long off = ferrow_irq_flags();
        // Guards the check: if disabling did not change the flags, both halves would compare equal
        // and prove nothing.
        ASSERT_NE(off, on);
        call.second();
        EXPECT_EQ(ferrow_irq_flags(), off);
        ferrow_irq_restore(on);
    }
}

TEST_F(Pinctl, OneOpenAtATime)
{
    const int first = k.open("/dev/gpio");
    ASSERT_GE(first, 0);
    EXPECT_EQ(k.open("/dev/gpio"), -ENODEV);
    EXPECT_TRUE(k.logContains("ERROR in pinctl::gpio_open(): device count is non-zero."));
    // The refused open gave the semaphore back; otherwise this ioctl would wait forever.
    EXPECT_EQ(k.ioctl(first, GPIO_IOCTL_SET_HIGH, 2), 0);   // the semaphore was given back
    EXPECT_EQ(k.close(first), 0);
    const int again = k.open("/dev/gpio");
    EXPECT_GE(again, 0);
    // The descriptor opened again keeps the module loaded, through the device's owner field.
    EXPECT_EQ(k.rmmod("pinctl"), -EBUSY);   // an open device keeps it loaded
}

TEST_F(Pinctl, InterruptedWaitForTheSemaphoreChangesNothing)
{
    // Makes the next down_interruptible fail as if a signal had come. The open right after it
    // succeeds, so the fault lasts one wait.
    k.injectFault(sim::Kernel::Fault::DownInterruptible);
    EXPECT_EQ(k.open("/dev/gpio"), -ERESTARTSYS);
    const int fd = k.open("/dev/gpio");
    ASSERT_GE(fd, 0);
    const auto before = regs();
    k.injectFault(sim::Kernel::Fault::DownInterruptible);
    // The command returns before reaching the switch, so no register changes.
    EXPECT_EQ(k.ioctl(fd, GPIO_IOCTL_SET_HIGH, 1), -ERESTARTSYS);
    EXPECT_EQ(regs(), before);
    EXPECT_EQ(k.ioctl(fd, GPIO_IOCTL_SET_HIGH, 1), 0);
}

TEST_F(Pinctl, TraceLevelAboveZeroPrintsEachCommand)
{
    const int fd = k.open("/dev/gpio");
    // The command is printed before the level changes, so raising it from 0 prints nothing.
    EXPECT_EQ(k.ioctl(fd, GPIO_IOCTL_TRACE_LEVEL, 1), 0);
    EXPECT_FALSE(k.logContains("gpio_ioctl()"));
    EXPECT_EQ(k.ioctl(fd, GPIO_IOCTL_SET_LOW, 1), 0);
    // The %0x format prints the code with no padding.
    EXPECT_TRUE(k.logContains("gpio_ioctl() cmd 0x80046709\n"));
    // Above 8, the unload prints its cleanup message too.
    EXPECT_EQ(k.ioctl(fd, GPIO_IOCTL_TRACE_LEVEL, 9), 0);
    EXPECT_EQ(k.close(fd), 0);
    ASSERT_EQ(k.rmmod("pinctl"), 0);
    EXPECT_TRUE(k.logContains("Cleanup ...\n"));
    // The "<1>" prefix sets the cleanup message's log level to 1, and it is the last message.
    EXPECT_EQ(k.log().back().level, 1);
}

TEST_F(Pinctl, ProcEntryPrintsTheRegistersNow)
{
    setRegs({0x00082000u, 0x00000300u, 0x00000001u, 0x80000000u});
    // Pin 30 high sets IR bit 0x80000000 >> 30, which is 0x00000002.
    k.gpio().setInput(30, true);
    const std::string expect =
        "Driver major: 254 minor: 0\n"
        "GPIO Regs:\n"
        "  CPC0_CR        0x00082000\n"
        "  GPIO_OR        0x80000000\n"
        "  GPIO_TCR       0x00000300\n"
        "  GPIO_ODR       0x00000001\n"
        "  GPIO_IR        0x00000002\n";
    EXPECT_EQ(k.cat("/proc/gpio"), expect);
    // A second read gives the same text, since each read rebuilds it from the registers and sets
    // end of file.
    EXPECT_EQ(k.cat("/proc/gpio"), expect);
    gpio_setval(0, 0);
    // The entry reads the registers live, so a change shows at the next read.
    EXPECT_NE(k.cat("/proc/gpio").find("  GPIO_OR        0x00000000\n"), std::string::npos);
}

TEST(PinctlLoad, FailuresGiveACleanLoadError)
{
    struct Case {
        const char *name;
        sim::Kernel::Fault fault;
        int rc;
        const char *report;
    };
    // A failed mapping also returns -ENOMEM, the code init_module starts with. A failed
    // registration returns the simulated register_chrdev's -EBUSY, printed as -16.
    const Case cases[] = {
        {"record allocation", sim::Kernel::Fault::Kmalloc, -ENOMEM, "ERROR in pinctl::init_module(): out of memory.\n"},
        {"register mapping", sim::Kernel::Fault::Ioremap, -ENOMEM, "ERROR in pinctl::init_module(): Could not remap GPIO\n"},
        {"character device", sim::Kernel::Fault::RegisterChrdev, -EBUSY,
         "ERROR in pinctl::init_module(): could not register the character device (-16)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Kernel k;
        k.injectFault(c.fault);
        EXPECT_EQ(k.insmod("pinctl.o"), c.rc);
        EXPECT_TRUE(k.logContains(c.report)) << k.logText();
        EXPECT_FALSE(k.isLoaded("pinctl"));
        EXPECT_TRUE(k.charDevices().empty());
        // The failure path removed the /proc entry, so reading it gives nothing.
        EXPECT_EQ(k.cat("/proc/gpio"), "");
        EXPECT_EQ(k.liveAllocations(), 0u);
        EXPECT_EQ(k.liveMappings(), 0u);
        EXPECT_FALSE(k.logContains("BUG"));
        // Nothing left from the failed load stands in the way of a new one.
        EXPECT_EQ(k.insmod("pinctl.o"), 0);
    }
}

TEST(PinctlLoad, MissingProcEntryDoesNotStopTheLoad)
{
    sim::Kernel k;
    k.injectFault(sim::Kernel::Fault::CreateProcEntry);
    EXPECT_EQ(k.insmod("pinctl.o"), 0);
    int rc = 0;
    k.cat("/proc/gpio", &rc);
    // init_module ignores the result of create_proc_read_entry, so the load succeeds and only the
    // entry is missing.
    EXPECT_EQ(rc, -ENOENT);
    EXPECT_EQ(k.rmmod("pinctl"), 0);
}

} // namespace
