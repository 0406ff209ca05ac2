// Loading and unloading: parameters, fresh images, dependencies, use
// counts, and what a module leaves behind.
#include "platform/kernel/sim_gpio4xx.h"
#include "platform/kernel/tests/ktest_fixture.h"

#include <cstdint>

namespace ktest {
namespace {

// Field order matches the five words KTEST_IOCTL_GET_PARAMS stores: long_param, int_param,
// array_param[0], array_param[1], loads.
struct Params {
    int32_t longParam;
    int32_t intParam;
    int32_t array0;
    int32_t array1;
    int32_t loads;
};

// Each test's kernel is new, so the node is made here; the file is closed again so the open does
// not keep the module in use.
Params readParams(sim::Kernel &k)
{
    k.mknod("/dev/ktest", static_cast<unsigned>(k.majorOf(KTEST_DEVICE_NAME)), 0);
    const int fd = k.open("/dev/ktest");
    Params p{};
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_GET_PARAMS, reinterpret_cast<unsigned long>(&p)), 0);
    k.close(fd);
    return p;
}

TEST(Insmod, ParametersAreReadAsInsmodReadsThem)
{
    struct Case {
        const char *name;
        std::vector<std::string> params;
        int rc;
        Params expect;
    };
    // Examples: "0x10" reads as hex 16 and "010" as octal 8; three array values overflow the
    // "1-2i" limit of two; "12x" has trailing text and "long_param" no '=', so those fail with
    // -EINVAL.
    const Case cases[] = {
        {"defaults", {}, 0, {7, -1, 1, 2, 1}},
        {"decimal and hex", {"long_param=123", "int_param=0x10"}, 0, {123, 16, 1, 2, 1}},
        {"octal and negative", {"long_param=010", "int_param=-5"}, 0, {8, -5, 1, 2, 1}},
        {"array", {"array_param=4,5"}, 0, {7, -1, 4, 5, 1}},
        {"array too long", {"array_param=4,5,6"}, -EINVAL, {}},
        {"unknown name", {"no_such=1"}, -EINVAL, {}},
        {"not a number", {"long_param=12x"}, -EINVAL, {}},
        {"no value", {"long_param"}, -EINVAL, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Kernel k;
        LineDevice device(k.board());
        std::string message;
        ASSERT_EQ(k.insmod("ktest.o", c.params, &message), c.rc) << message;
        // A refused load must explain itself in the message and leave no module registered.
        if (c.rc != 0) {
            EXPECT_FALSE(message.empty());
            EXPECT_FALSE(k.isLoaded("ktest"));
            continue;
        }
        const Params p = readParams(k);
        EXPECT_EQ(p.longParam, c.expect.longParam);
        EXPECT_EQ(p.intParam, c.expect.intParam);
        EXPECT_EQ(p.array0, c.expect.array0);
        EXPECT_EQ(p.array1, c.expect.array1);
        EXPECT_EQ(p.loads, 1);   // every load starts from the initial data
    }
}

TEST(Insmod, StringParameterReachesTheModule)
{
    sim::Kernel k;
    LineDevice device(k.board());
    ASSERT_EQ(k.insmod("ktest.o", {"string_param=hello"}), 0);
    EXPECT_TRUE(k.logContains("ktest: string_param hello"));
}

// Had the image been kept, long_param would stay 99 and loads would read 2; 7 and 1 show the
// second load started from the initial data.
TEST(Insmod, ReloadStartsFromTheInitialDataAgain)
{
    sim::Kernel k;
    LineDevice device(k.board());
    ASSERT_EQ(k.insmod("ktest.o", {"long_param=99"}), 0);
    ASSERT_EQ(k.rmmod("ktest"), 0);
    ASSERT_EQ(k.insmod("ktest.o"), 0);
    const Params p = readParams(k);
    EXPECT_EQ(p.longParam, 7);
    EXPECT_EQ(p.loads, 1);
}

// An unknown file and an unloaded name both give -ENOENT; a second load of a loaded module gives
// -EEXIST and is not listed twice.
TEST(Insmod, NamesAndStatesAreChecked)
{
    sim::Kernel k;
    LineDevice device(k.board());
    EXPECT_EQ(k.insmod("nothing.o"), -ENOENT);
    EXPECT_EQ(k.rmmod("ktest"), -ENOENT);
    ASSERT_EQ(k.insmod("ktest.o"), 0);
    EXPECT_EQ(k.insmod("ktest.o"), -EEXIST);
    EXPECT_EQ(k.loadedModules(), (std::vector<std::string>{"ktest"}));
}

// ktest_user.o calls gpio_setdir and gpio_setval, so it fails as unresolved until pinctl.o is
// loaded; then pinctl's use count of 1 makes rmmod pinctl fail with -EBUSY until ktest_user goes.
TEST(Insmod, ModuleNeedsTheModulesWhoseSymbolsItUses)
{
    sim::Kernel k;
    std::string message;
    EXPECT_EQ(k.insmod("ktest_user.o", {}, &message), -ENOENT);
    EXPECT_NE(message.find("unresolved"), std::string::npos);
    ASSERT_EQ(k.insmod("pinctl.o"), 0);
    ASSERT_EQ(k.insmod("ktest_user.o"), 0);
    EXPECT_TRUE(k.gpio().tristate() & 0x04000000u);   // it drove pin 5 through pinctl
    EXPECT_EQ(k.useCount("pinctl"), 1);
    EXPECT_EQ(k.rmmod("pinctl"), -EBUSY);
    ASSERT_EQ(k.rmmod("ktest_user"), 0);
    EXPECT_EQ(k.useCount("pinctl"), 0);
    EXPECT_EQ(k.rmmod("pinctl"), 0);
}

// An open file counts as use, so rmmod must wait for the close; afterwards the node remains but
// opening it finds no driver.
TEST(Insmod, OpenFileKeepsItsModuleLoaded)
{
    sim::Kernel k;
    LineDevice device(k.board());
    ASSERT_EQ(k.insmod("ktest.o"), 0);
    k.mknod("/dev/ktest", static_cast<unsigned>(k.majorOf(KTEST_DEVICE_NAME)), 0);
    const int fd = k.open("/dev/ktest");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(k.rmmod("ktest"), -EBUSY);
    EXPECT_EQ(k.close(fd), 0);
    EXPECT_EQ(k.rmmod("ktest"), 0);
    EXPECT_EQ(k.open("/dev/ktest"), -ENODEV);   // the node stays, the device is gone
}

// Each of ktest's registrations, mappings and allocations is counted and must be back at zero,
// with no BUG line logged.
TEST(Insmod, UnloadTakesEverythingBackAndNothingIsReported)
{
    sim::Kernel k;
    LineDevice device(k.board());
    ASSERT_EQ(k.insmod("ktest.o"), 0);
    ASSERT_EQ(k.rmmod("ktest"), 0);
    EXPECT_TRUE(k.charDevices().empty());
    EXPECT_EQ(k.cat("/proc/ktest_whole"), "");
    EXPECT_EQ(k.liveMappings(), 0u);
    EXPECT_EQ(k.liveAllocations(), 0u);
    EXPECT_FALSE(k.logContains("BUG"));
}

// skip 5 lets the first five request_irq calls through so the sixth, for the signal line, fails
// and every unwind label runs; a failed register_chrdev gives -EBUSY because init_module returns
// -EBUSY on every path but the mapping.
TEST(Insmod, FailuresDuringLoadGiveTheErrorAndLeaveNothingBehind)
{
    struct Case {
        const char *name;
        sim::Kernel::Fault fault;
        unsigned skip;
        int rc;
    };
    const Case cases[] = {
        {"mapping", sim::Kernel::Fault::Ioremap, 0, -ENOMEM},
        {"char device", sim::Kernel::Fault::RegisterChrdev, 0, -EBUSY},
        {"first irq", sim::Kernel::Fault::RequestIrq, 0, -EBUSY},
        {"last irq", sim::Kernel::Fault::RequestIrq, 5, -EBUSY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Kernel k;
        LineDevice device(k.board());
        k.injectFault(c.fault, c.skip);
        std::string message;
        EXPECT_EQ(k.insmod("ktest.o", {}, &message), c.rc);
        EXPECT_NE(message.find("init_module"), std::string::npos);
        EXPECT_FALSE(k.isLoaded("ktest"));
        EXPECT_TRUE(k.charDevices().empty());
        EXPECT_EQ(k.liveMappings(), 0u);
        EXPECT_FALSE(k.logContains("BUG"));
        // A board without faults loads it.
        EXPECT_EQ(k.insmod("ktest.o"), 0);
    }
}

// The warning names the file and appears only for a module with neither EXPORT_SYMBOL nor
// EXPORT_NO_SYMBOLS.
TEST(Insmod, ModuleThatSaysNothingOfItsSymbolsIsWarnedAbout)
{
    struct Case {
        const char *file;
        bool warned;
    };
    const Case cases[] = {
        {"pinctl.o", false},   // EXPORT_SYMBOL
        {"ktest.o", false},    // EXPORT_NO_SYMBOLS
        {"leaky.o", true},     // neither
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        sim::Kernel k;
        LineDevice device(k.board());
        ASSERT_EQ(k.insmod(c.file), 0);
        EXPECT_EQ(k.logContains(std::string("insmod: ") + c.file +
                                ": neither EXPORT_SYMBOL nor EXPORT_NO_SYMBOLS"),
                  c.warned)
            << k.logText();
    }
}

TEST(Insmod, AStandInTakesTheCallsOfTheFunctionItReplaces)
{
    // Even the module's calls from inside the file that defines its own.
    sim::Kernel k;
    ASSERT_EQ(k.insmod("kanswer.o"), 0);
    EXPECT_TRUE(k.logContains("kanswer: the answer is 42")) << k.logText();
}

TEST(Insmod, LeftoversOfAModuleAreReported)
{
    sim::Kernel k;
    EXPECT_EQ(k.insmod("leaky.o"), 0);
    EXPECT_EQ(k.rmmod("leaky"), 0);
    EXPECT_TRUE(k.logContains("BUG: module leaky went away with char device 254 (leaky) registered"));
    EXPECT_TRUE(k.logContains("BUG: module leaky went away with /proc/leaky registered"));
    EXPECT_TRUE(k.logContains("BUG: module leaky went away with irq 3 (leaky) requested"));
    EXPECT_EQ(k.liveAllocations(), 1u);
    EXPECT_TRUE(k.charDevices().empty());
}

} // namespace
} // namespace ktest
