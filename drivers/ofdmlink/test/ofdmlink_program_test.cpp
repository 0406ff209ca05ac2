// Programming the DSP through /dev/dsp_if: reset, external-memory set-up,
// the buffer memory tests, image writes split at 4 MB pages, the start.
#include "dsp_rig.h"

namespace ofdmlink_test {
namespace {

using namespace board::dsp;
using board::DspPci;

class ProgramTest : public BoardFixture {
protected:
    explicit ProgramTest(const Options &options = Options()) : BoardFixture(options) {}

    void SetUp() override {
        ASSERT_EQ(loadModules(), 0);
        ASSERT_GE(openDsp(), 0);
        sigios();
    }
};

TEST_F(ProgramTest, StartResetsSetsUpTestsTheBuffersAndRestsOnTheResponsePage) {
    // Something in every buffer beforehand, so the tests' patterns show.
    const std::vector<uint8_t> junk(0x100000 + 4, 0xA5);
    for (uint32_t base : {kCommandBuffer, kResponseBuffer, kLogBuffer})
        dsp->dsp().memory().write(base, junk.data(), junk.size());
    dsp->dsp().clearRecords();

    ASSERT_EQ(ioctl(DSP_IOCTL_PROG_START, 0), 0);
    EXPECT_EQ(dsp->dsp().resets(), 1u);
    const auto &writes = dsp->dsp().regWrites();
    ASSERT_EQ(writes.size(), 9u);
    EXPECT_EQ(writes.front().offset, 0x000000u);
    EXPECT_EQ(writes.back().offset, 0x280000u);

    // Pages visited: command, response, log, then back to the response page.
    const std::vector<uint32_t> pages(dsp->dsp().dsppWrites());
    EXPECT_EQ(pages, (std::vector<uint32_t>{0x200, 0x204, 0x240, 0x204}));
    EXPECT_EQ(dsp->dsp().page(), 0x204u);

    // The last pattern written over each tested megabyte is zero; past it
    // nothing was touched.
    for (uint32_t base : {kCommandBuffer, kResponseBuffer, kLogBuffer}) {
        SCOPED_TRACE(base);
        std::vector<uint8_t> mem(0x100000 + 4);
        dsp->dsp().memory().read(base, mem.data(), mem.size());
        EXPECT_EQ(std::count(mem.begin(), mem.end() - 4, 0), 0x100000);
        EXPECT_EQ(mem[0x100000], 0xA5);
    }
    EXPECT_EQ(asyncErrors(), 0u);
    EXPECT_EQ(sigios(), 0u);
}

TEST_F(ProgramTest, ImageWritesLandAtTheirAddressesSplitAtPages) {
    ASSERT_EQ(ioctl(DSP_IOCTL_PROG_START, 0), 0);
    struct Case {
        const char *name;
        uint32_t addr;
        size_t bytes;
    };
    const Case cases[] = {
        {"inside one page", 0x003FF000, 3900},
        {"across a 4 MB page", 0x003FFF00, 3900},
        {"across a page far up", 0x207FFFF8, 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image(c.bytes);
        for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(c.addr + i * 13);
        ASSERT_EQ(ioctl(DSP_IOCTL_SET_PROG_ADDR, c.addr), 0);
        ASSERT_EQ(kernel->write(fd, image.data(), image.size()), long(image.size()));
        std::vector<uint8_t> got(c.bytes);
        dsp->dsp().memory().read(c.addr, got.data(), got.size());
        EXPECT_EQ(got, image);
        EXPECT_EQ(dsp->dsp().page(), 0x204u);
        // prog_addr moved on by the count: the next write follows on.
        const uint8_t more[4] = {1, 2, 3, 4};
        ASSERT_EQ(kernel->write(fd, more, 4), 4);
        EXPECT_EQ(dsp->dsp().memory().readBe32(uint32_t(c.addr + c.bytes)), 0x01020304u);
    }
    EXPECT_EQ(asyncErrors(), 0u);
}

TEST_F(ProgramTest, WriteThatCannotBeTakenRaisesProgrammingError) {
    ASSERT_EQ(ioctl(DSP_IOCTL_PROG_START, 0), 0);
    // Past the top of the DSP's address space.
    ASSERT_EQ(ioctl(DSP_IOCTL_SET_PROG_ADDR, 0xFFFFFFF0), 0);
    const std::vector<uint8_t> image(32, 0x77);
    EXPECT_EQ(kernel->write(fd, image.data(), image.size()), -EINVAL);
    EXPECT_EQ(sigios(), 1u);
    EXPECT_EQ(asyncErrors(), DSP_ASYNC_PROG_ERR);
    std::vector<uint8_t> top(16);
    dsp->dsp().memory().read(0xFFFFFFF0, top.data(), top.size());
    EXPECT_EQ(std::count(top.begin(), top.end(), 0x77), 0);
    // Exactly up to the top is fine.
    EXPECT_EQ(kernel->write(fd, image.data(), 16), 16);

    // A bad user pointer writes nothing.
    ASSERT_EQ(ioctl(DSP_IOCTL_SET_PROG_ADDR, 0x1000), 0);
    EXPECT_EQ(kernel->write(fd, sim::Kernel::badUserAddress(), 16), -EFAULT);
    EXPECT_EQ(dsp->dsp().memory().readBe32(0x1000), 0u);
}

// Damaged memory shows only when the model sees every access.
class DamagedMemoryTest : public ProgramTest {
protected:
    DamagedMemoryTest() : ProgramTest(trapped()) {}
    static Options trapped() {
        Options o;
        o.windowMapping = board::DspBoard::Window::Trapped;
        return o;
    }
};

TEST_F(DamagedMemoryTest, StuckBitIsReportedWithItsAddressAndSignalled) {
    dsp->dsp().memory().setStuckBits(kResponseBuffer + 0x100, 0x00000100, 0x00000100);
    ASSERT_EQ(ioctl(DSP_IOCTL_PROG_START, 0), 0);
    EXPECT_TRUE(kernel->logContains("ERROR in ofdmlink::memtest(): "));
    // Byte 1 of the little-endian word, read in the processor's order.
    EXPECT_TRUE(kernel->logContains("[ 0x00010000 expected 0x00000000 ]"));
    EXPECT_GE(sigios(), 1u);
    EXPECT_EQ(asyncErrors(), DSP_ASYNC_MEMTEST_ERR);
    // Programming goes on.
    const uint8_t image[4] = {1, 2, 3, 4};
    ASSERT_EQ(kernel->write(fd, image, 4), 4);
    ASSERT_EQ(ioctl(DSP_IOCTL_PROG_DONE), 0);
    EXPECT_TRUE(dsp->firmware().running());
}

TEST_F(ProgramTest, DoneStartsTheDspAndHooksInterruptsOnce) {
    program();
    EXPECT_EQ(pollMask(), kWritable);
    EXPECT_EQ(dsp->dsp().hsr() & DspPci::kHsrHeld, 0u);
    ASSERT_TRUE(exchange(1, 0x10));
    ASSERT_EQ(ioctl(DSP_IOCTL_NEXT_CMD), 0);

    // A second cycle programs again without hooking the interrupts twice
    // (request_irq refusing would show as an error report).
    kernel->injectFault(sim::Kernel::Fault::RequestIrq, 0, 2);
    program();
    kernel->clearFaults();
    EXPECT_FALSE(kernel->logContains("could not hook interrupt"));
    ASSERT_TRUE(exchange(2, 0x10));
}

}  // namespace
}  // namespace ofdmlink_test
