// Loading, opening and unloading the FPGA module, its /proc entries and the
// state it leaves in the FPGA.
#include <gtest/gtest.h>

#include "fpga_regs.h"
#include "wavepump_fixture.h"

namespace wavepump_test {
namespace {

using namespace board;
using namespace board::fpga;

// The model keeps each register's latest value (reg) and its full write history (writesTo);
// CLOCK_CONTROL and DAC_LOAD are checked by history, so the test also pins that load wrote each of
// them exactly once, with that value.
TEST(WavepumpLoad, ProgramsTheFpgaAsItStarts) {
    Rig rig;
    ASSERT_EQ(rig.loadResult, 0);
    FpgaModel &m = rig.fpga.model();
    EXPECT_EQ(m.reg(INT_MASK), 0x0505);
    EXPECT_EQ(m.writesTo(CLOCK_CONTROL), std::vector<uint16_t>{0xa000});
    EXPECT_EQ(m.reg(DAC), 0x7fff);
    EXPECT_EQ(m.writesTo(DAC_LOAD), std::vector<uint16_t>{0x8000});
    EXPECT_EQ(m.reg(TESTPOINTS), 0x07ff);
    EXPECT_EQ(m.reg(HIGH_THRESHOLD), 0x1f00);
    EXPECT_EQ(m.reg(LOW_THRESHOLD), 0x1e00);
    EXPECT_EQ(m.reg(EMPTY_THRESHOLD), 0x0600);
    // Only bits 0, 1 and 9 of FIFO_CONTROL are pinned: bit 9 is set and bits 0-1 are clear, the
    // same state the open test reads as reading stopped.
    EXPECT_EQ(m.reg(FIFO_CONTROL) & 0x0203, 0x0200);
    // Reference divider (0x18-0x1c), then VCXO divider (0x10-0x14):
    // 7430385 + 215/441, patterns 1 | 1 in the upper byte.
    const std::vector<uint16_t> addresses = {0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x10, 0x11, 0x12, 0x13, 0x14};
    // The divider 7430385 is 0x7160F1, so the first word carries its upper bits 0x71 and the
    // second its low 16 bits 0x60f1. 215 and 441 pass as plain words, and the last word is 1 | 1 =
    // 0x01 moved into the upper byte.
    const std::vector<uint16_t> data = {0x0071, 0x60f1, 215, 441, 0x0100, 0x0071, 0x60f1, 215, 441, 0x0100};
    EXPECT_EQ(m.writesTo(DIVIDER_ADDRESS), addresses);
    EXPECT_EQ(m.writesTo(DIVIDER_DATA), data);
    EXPECT_EQ(m.vcxoDivider().div, 7430385u);
    // Pin 17 carries the FPGA interrupt, pin 18 is an output driven low.
    sim::Gpio4xx &gpio = rig.kernel.gpio();
    // Pin 17 is no longer a GPIO once the interrupt has it. Pin 18 stays a GPIO, with its tristate
    // bit set and its output bit clear.
    EXPECT_FALSE(gpio.isGpio(17));
    EXPECT_TRUE(gpio.isGpio(18));
    EXPECT_TRUE(gpio.tristate() & sim::Gpio4xx::bit(18));
    EXPECT_FALSE(gpio.outputs() & sim::Gpio4xx::bit(18));
}

// Each case builds a fresh rig with one module parameter and probes both sides of a limit. Offset
// 32 loads while 33 and -1 fail, size 3 loads while 2 fails, and packet sizes 17282 (4 * 4320 + 2)
// and 0 are refused.
TEST(WavepumpLoad, ChecksItsParametersAndFailsWithAClearMessage) {
    struct Case {
        const char *param;
        bool loads;
        const char *message;
    };
    const Case cases[] = {
        {"ferrow_fifo_offset=32", true, ""},
        {"ferrow_fifo_offset=33", false, "ferrow_fifo_offset 33 is out of range (0 to 32)"},
        {"ferrow_fifo_offset=-1", false, "ferrow_fifo_offset -1 is out of range (0 to 32)"},
        {"ferrow_fifo_size=3", true, ""},
        {"ferrow_fifo_size=2", false, "ferrow_fifo_size 2 is too small (at least 3)"},
        {"ferrow_packet_size=17282", false, "ferrow_packet_size 17282 is not a non-zero multiple of 4"},
        {"ferrow_packet_size=0", false, "ferrow_packet_size 0 is not a non-zero multiple of 4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.param);
        Rig rig({c.param});
        if (c.loads) {
            EXPECT_EQ(rig.loadResult, 0);
            continue;
        }
        // A refused parameter leaves no trace. The load returns -EINVAL, the log names init_module
        // and the exact limit, no module or major remains, and cat of /proc/fpga_info reports a
        // non-zero status.
        EXPECT_EQ(rig.loadResult, -EINVAL);
        EXPECT_TRUE(rig.kernel.logContains(std::string("ERROR in wavepump::init_module(): ")));
        EXPECT_TRUE(rig.kernel.logContains(c.message)) << rig.kernel.logText();
        EXPECT_FALSE(rig.kernel.isLoaded("wavepump"));
        EXPECT_EQ(rig.kernel.majorOf("FPGA Driver"), -1);
        int rc = 0;
        rig.kernel.cat("/proc/fpga_info", &rc);
        EXPECT_NE(rc, 0);
    }
}

// A bare kernel and device are used instead of Rig, because Rig loads wavepump in its constructor
// and the fault has to be armed first. Skip 1 lets the first interrupt request succeed, so the
// second one, for DMA, fails.
TEST(WavepumpLoad, AFailedLoadLeavesNothingBehind) {
    struct Case {
        const char *what;
        sim::Kernel::Fault fault;
        unsigned skip;
    };
    const Case cases[] = {
        {"record", sim::Kernel::Fault::Kmalloc, 0},
        {"register block", sim::Kernel::Fault::Ioremap, 0},
        {"FPGA interrupt", sim::Kernel::Fault::RequestIrq, 0},
        {"DMA interrupt", sim::Kernel::Fault::RequestIrq, 1},
        {"character device", sim::Kernel::Fault::RegisterChrdev, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim::Kernel kernel;
        board::FpgaDevice device(kernel);
        ASSERT_EQ(kernel.insmod("pinctl.o"), 0);
        // The counts are taken after pinctl has loaded, so they measure only what the failed
        // wavepump load might leave allocated or mapped.
        const size_t allocations = kernel.liveAllocations();
        const size_t mappings = kernel.liveMappings();
        kernel.injectFault(c.fault, c.skip);
        EXPECT_LT(kernel.insmod("wavepump.o"), 0);
        kernel.clearFaults();
        EXPECT_EQ(kernel.liveAllocations(), allocations);
        EXPECT_EQ(kernel.liveMappings(), mappings);
        EXPECT_EQ(kernel.majorOf("FPGA Driver"), -1);
        // A clean second load shows the failed one left nothing registered that would block it.
        EXPECT_EQ(kernel.insmod("wavepump.o"), 0);  // and it loads cleanly afterwards
        EXPECT_FALSE(kernel.logContains("BUG:")) << kernel.logText();
    }
}

// ringpeer is closed and removed before wavepump because it drives the switch that wavepump
// exports. The allocation count is taken only after that, so the drop it shows belongs to wavepump
// alone.
TEST(WavepumpLoad, UnloadReleasesEverything) {
    Rig rig;
    ASSERT_EQ(rig.loadResult, 0);
    rig.loadPeer();
    rig.kernel.close(rig.peer);
    ASSERT_EQ(rig.kernel.rmmod("ringpeer"), 0);
    const size_t before = rig.kernel.liveAllocations();
    EXPECT_EQ(rig.kernel.rmmod("wavepump"), 0);
    EXPECT_LT(rig.kernel.liveAllocations(), before);
    EXPECT_EQ(rig.kernel.majorOf("FPGA Driver"), -1);
    int rc = 0;
    rig.kernel.cat("/proc/flash_write_enable", &rc);
    EXPECT_NE(rc, 0);
    // Removing pinctl last and then finding no live mappings shows that wavepump undid every
    // mapping it made.
    EXPECT_EQ(rig.kernel.rmmod("pinctl"), 0);
    EXPECT_EQ(rig.kernel.liveMappings(), 0u);
}

TEST(WavepumpOpen, OneOpenAtATimeAndTheSemaphoreComesBack) {
    Rig rig;
    ASSERT_GE(rig.open(), 0);
    EXPECT_EQ(rig.kernel.open("/dev/fpga_if"), -ENODEV);
    EXPECT_TRUE(rig.kernel.logContains("ERROR: fpga_open() device count is non-zero."));
    // Two packets are counted right after open, the same FIFO Count that /proc shows before any
    // open.
    EXPECT_EQ(rig.get(FPGA_IOCTL_GET_FIFO_PKTS), 2u);
    // Opening pulses the FPGA reset and stops FIFO reading.
    EXPECT_GE(rig.fpga.model().resetPulses().size(), 2u);
    EXPECT_EQ(rig.reg(FIFO_CONTROL) & 0x0201, 0x0200);
    EXPECT_EQ(rig.kernel.close(rig.fd), 0);
    EXPECT_GE(rig.open(), 0);
}

// The write reports all 100 bytes as taken, yet the register write history does not grow; an error
// is logged instead.
TEST(WavepumpOpen, WritingChangesNothing) {
    Rig rig;
    ASSERT_GE(rig.open(), 0);
    const size_t writes = rig.fpga.model().writes().size();
    char buf[100] = {};
    EXPECT_EQ(rig.kernel.write(rig.fd, buf, sizeof(buf)), 100);
    EXPECT_EQ(rig.fpga.model().writes().size(), writes);
    EXPECT_TRUE(rig.kernel.logContains("ERROR: fpga_write() FPGA cannot be written."));
}

// The expected text encodes the load state. ferrow_fifo_addr 31457280 is kRingBase 0x01e00000,
// ferrow_fpga_addr 1879048192 is 0x70000000, both packet sizes are kFmPacket 276480, and the
// register lines repeat the values the load test checks.
TEST(WavepumpProc, FpgaInfoShowsTheRingAndTheRegisters) {
    Rig rig;
    const int major = rig.kernel.majorOf("FPGA Driver");
    const std::string expected = "FERROW FPGA Proc Entry\n"
                                 " Major: " + std::to_string(major) + " Minor: 0\n"
                                 " Open Count:          0\n"
                                 " FIFO Count:          2\n"
                                 " ferrow_fifo_addr:    31457280\n"
                                 " ferrow_fifo_size:    7\n"
                                 " ferrow_packet_size:  276480 276480\n"
                                 " ferrow_fpga_addr:    1879048192\n"
                                 " pointers:            2 0 2 (0)\n"
                                 "FPGA Registers:\n"
                                 " Revision ID:         0x0210\n"
                                 " CPLD Revision:       0x0003\n"
                                 " Int Status:          0x0080\n"
                                 " Int Mask:            0x0505\n"
                                 " FIFO Count:          0x0000\n"
                                 " Holdoff Threshold:   0x0000\n"
                                 " Empty Threshold:     0x0600\n"
                                 " Full Threshold:      0x0000\n"
                                 " Low Threshold:       0x1e00\n"
                                 " High Threshold:      0x1f00\n"
                                 " FIFO Control:        0x0200\n"
                                 " Reset Control:       0x0000\n"
                                 " FLASH Control:       0x0000\n"
                                 " Testpoints:          0x07ff\n"
                                 " Floating Pt Scalar:  0x0000\n"
                                 "DMA channel 0 (0x00000000 TC: 0)\n";
    EXPECT_EQ(rig.kernel.cat("/proc/fpga_info"), expected);
}

// Reading an entry is what changes the bit. Enable sets 0x0004, a second enable leaves it as it
// is, and disable clears it, so each entry touches only bit 2.
TEST(WavepumpProc, ReadingTheFlashEntriesSwitchesTheWriteEnableBit) {
    Rig rig;
    EXPECT_EQ(rig.kernel.cat("/proc/flash_write_enable"), "Enabling FLASH write access\n");
    EXPECT_EQ(rig.reg(FLASH_CONTROL), 0x0004);
    EXPECT_EQ(rig.kernel.cat("/proc/flash_write_enable"), "Enabling FLASH write access\n");
    EXPECT_EQ(rig.reg(FLASH_CONTROL), 0x0004);
    EXPECT_EQ(rig.kernel.cat("/proc/flash_write_disable"), "Disabling FLASH write access\n");
    EXPECT_EQ(rig.reg(FLASH_CONTROL), 0x0000);
    // Bit 3 belongs to an ioctl and survives both entries.
    ASSERT_GE(rig.open(), 0);
    rig.ioctl(FPGA_IOCTL_SET_FLASH_BIT3, 1);
    rig.kernel.cat("/proc/flash_write_enable");
    rig.kernel.cat("/proc/flash_write_disable");
    EXPECT_EQ(rig.reg(FLASH_CONTROL), 0x0008);
}

// Test point n maps to bit 7 - n of TESTPOINTS. From 0x07ff, clearing 3 drops 0x0010 to give
// 0x07ef, and clearing 0 drops 0x0080 to give 0x076f. Point 7 is bit 0, which is already set,
// while 8, 9 and -1 leave the register alone.
TEST(WavepumpTestpoints, ExportedSwitchTouchesOnlyPointsZeroToSeven) {
    Rig rig;
    rig.loadPeer();
    struct Case {
        int n;
        int on;
        uint16_t after;
    };
    const Case cases[] = {{3, 1, 0x07ff}, {3, 0, 0x07ef}, {0, 0, 0x076f}, {7, 1, 0x076f},
                          {8, 1, 0x076f}, {9, 1, 0x076f}, {-1, 0, 0x076f}, {0, 1, 0x07ef}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        // The ringpeer command packs the point number above bit 0 and the on flag into bit 0.
        rig.kernel.ioctl(rig.peer, RINGPEER_TESTPOINT, (static_cast<unsigned long>(c.n) << 1) | c.on);
        EXPECT_EQ(rig.reg(TESTPOINTS), c.after);
    }
}

}  // namespace
}  // namespace wavepump_test
