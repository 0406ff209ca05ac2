// Every command of /dev/fpga_if, and what a bad user pointer does to them.
#include <functional>

#include <gtest/gtest.h>

#include "fpga_regs.h"
#include "wavepump_fixture.h"

namespace wavepump_test {
namespace {

using namespace board;
using namespace board::fpga;

// Returns the latest value written to the register, or 0xdead if it was never written, a value no
// check expects.
uint16_t lastWrite(Rig &rig, uint32_t off) {
    const std::vector<uint16_t> w = rig.fpga.model().writesTo(off);
    return w.empty() ? 0xdead : w.back();
}

// The rows run in order on one open rig, so each check sees the state earlier rows left behind.
// For example, 'mode of 2' and 'kick stays on 2' act on watchdog 2 only because 'watchdog 2'
// selected it and 'no watchdog 4' was ignored.
TEST(WavepumpIoctl, EveryCommandDoesWhatItSays) {
    static fpga_fracdiv_t divider = {0, 500000, 0, 441, 1, 10, {0, 0}};
    Rig rig;
    ASSERT_GE(rig.open(), 0);
    struct Row {
        const char *what;
        uint32_t code;
        unsigned long arg;
        std::function<void(Rig &)> check;
    };
    const Row rows[] = {
        {"clear test point 0", FPGA_IOCTL_CLR_TESTPOINT, 0, [](Rig &r) { EXPECT_EQ(r.reg(TESTPOINTS), 0x077f); }},
        {"set test point 0", FPGA_IOCTL_SET_TESTPOINT, 0, [](Rig &r) { EXPECT_EQ(r.reg(TESTPOINTS), 0x07ff); }},
        {"test point 8 is none", FPGA_IOCTL_CLR_TESTPOINT, 8, [](Rig &r) { EXPECT_EQ(r.reg(TESTPOINTS), 0x07ff); }},
        {"LED drive on", FPGA_IOCTL_TESTPOINT_BIT15, 2, [](Rig &r) { EXPECT_EQ(r.reg(TESTPOINTS), 0x87ff); }},
        {"LED drive off", FPGA_IOCTL_TESTPOINT_BIT15, 0, [](Rig &r) { EXPECT_EQ(r.reg(TESTPOINTS), 0x07ff); }},
        {"enable reading", FPGA_IOCTL_FIFO_ENABLE_READ, 0,
         [](Rig &r) { EXPECT_EQ(r.reg(FIFO_CONTROL) & 0x0203, 0x0001); }},
        {"control keeps bits 0-1", FPGA_IOCTL_SET_FIFO_CONTROL, 0x0200,
         [](Rig &r) { EXPECT_EQ(r.reg(FIFO_CONTROL), 0x0201); }},
        {"control word", FPGA_IOCTL_SET_FIFO_CONTROL, 0xffff, [](Rig &r) { EXPECT_EQ(r.reg(FIFO_CONTROL), 0xfffd); }},
        {"disable reading", FPGA_IOCTL_FIFO_DISABLE_READ, 0,
         [](Rig &r) { EXPECT_EQ(r.reg(FIFO_CONTROL), 0xfffc); }},
        {"DAC", FPGA_IOCTL_SET_DAC, 0x11234,
         [](Rig &r) {
             // Only the low 16 bits of 0x11234 reach the DAC register.
             EXPECT_EQ(r.reg(DAC), 0x1234);
             // The DAC load record carries the same 0x1234, so the value was also loaded, not just
             // written.
             EXPECT_EQ(r.fpga.model().dacLoads().back().value, 0x1234);
         }},
        {"clock mode 1", FPGA_IOCTL_SET_CLOCK_MODE, 1, [](Rig &r) { EXPECT_EQ(lastWrite(r, CLOCK_CONTROL), 0xa001); }},
        {"clock mode 2", FPGA_IOCTL_SET_CLOCK_MODE, 2, [](Rig &r) { EXPECT_EQ(lastWrite(r, CLOCK_CONTROL), 0xa002); }},
        {"clock mode 7 is 0", FPGA_IOCTL_SET_CLOCK_MODE, 7,
         [](Rig &r) { EXPECT_EQ(lastWrite(r, CLOCK_CONTROL), 0xa000); }},
        {"driven clock VCXO", FPGA_IOCTL_SET_DRIVEN_CLOCK, 0x4000,
         [](Rig &r) { EXPECT_EQ(r.reg(CLOCK_CONTROL) & 0xe007, 0x4000); }},
        {"strobe", FPGA_IOCTL_CLOCK_STROBE, 0,
         [](Rig &r) { EXPECT_EQ(lastWrite(r, CLOCK_CONTROL), 0xc000); }},
        {"PFD start", FPGA_IOCTL_SET_REG38, 0x12345678,
         [](Rig &r) {
             // The 32-bit argument is split into halves: 0x12345678 becomes high 0x1234 and low
             // 0x5678.
             EXPECT_EQ(r.reg(PFD_START_HIGH), 0x1234);
             EXPECT_EQ(r.reg(PFD_START_LOW), 0x5678);
         }},
        {"PFD release clears the hold", FPGA_IOCTL_SET_REG3C, 0x9abcdef0,
         [](Rig &r) {
             EXPECT_EQ(r.reg(PFD_RELEASE_HIGH), 0x9abc);
             EXPECT_EQ(r.reg(PFD_RELEASE_LOW), 0xdef0);
             // Setting the release point also clears bit 9 of FIFO_CONTROL.
             EXPECT_EQ(r.reg(FIFO_CONTROL) & 0x0200, 0);
         }},
        {"count interrupts on", FPGA_IOCTL_DPLL_INT_ENABLE, 1,
         [](Rig &r) { EXPECT_EQ(r.reg(INT_MASK), 0x0785); }},
        {"count interrupts off", FPGA_IOCTL_DPLL_INT_ENABLE, 0,
         [](Rig &r) { EXPECT_EQ(r.reg(INT_MASK), 0x0505); }},
        {"pin 18 high", FPGA_IOCTL_SET_PIN18, 5,
         [](Rig &r) { EXPECT_TRUE(r.kernel.gpio().outputs() & sim::Gpio4xx::bit(18)); }},
        {"pin 18 low", FPGA_IOCTL_SET_PIN18, 0,
         [](Rig &r) { EXPECT_FALSE(r.kernel.gpio().outputs() & sim::Gpio4xx::bit(18)); }},
        {"flash bit 3", FPGA_IOCTL_SET_FLASH_BIT3, 1, [](Rig &r) { EXPECT_EQ(r.reg(FLASH_CONTROL), 0x0008); }},
        {"watchdog 2", FPGA_IOCTL_WDT_SELECT, 2, [](Rig &) {}},
        {"mode of 2", FPGA_IOCTL_WDT_MODE, 1, [](Rig &r) { EXPECT_EQ(r.readReg(WDT_CONTROL), 0x0020); }},
        {"enable 2 kicks 60000", FPGA_IOCTL_WDT_ENABLE, 1,
         [](Rig &r) {
             // readReg returns what a read of the register gives, unlike reg's last written value;
             // this matters for the running WDT_COUNT. The compare of watchdog 2, at WDT_COMPARE0
             // + 4, is the count plus 60000, wrapped to 16 bits.
             EXPECT_EQ(r.readReg(WDT_CONTROL), 0x0022);
             EXPECT_EQ(r.readReg(WDT_COMPARE0 + 4), static_cast<uint16_t>(r.readReg(WDT_COUNT) + 60000));
         }},
        {"no watchdog 4", FPGA_IOCTL_WDT_SELECT, 4, [](Rig &) {}},
        {"kick stays on 2", FPGA_IOCTL_WDT_KICK, 1000,
         [](Rig &r) { EXPECT_EQ(r.readReg(WDT_COMPARE0 + 4), static_cast<uint16_t>(r.readReg(WDT_COUNT) + 1000)); }},
        {"disable 2", FPGA_IOCTL_WDT_ENABLE, 0, [](Rig &r) { EXPECT_EQ(r.readReg(WDT_CONTROL), 0x0020); }},
        {"no error bits", FPGA_IOCTL_TESTY_ASYNC_ERR, 0,
         [](Rig &r) { EXPECT_EQ(r.get(FPGA_IOCTL_GET_ASYNC_ERR), 0u); }},
        {"ring reset stops reading", FPGA_IOCTL_FIFO_RESET, 0,
         [](Rig &r) {
             // After a reset, reading is off (bit 0 clear, bit 9 set) and the packet count is back
             // to 2.
             EXPECT_EQ(r.reg(FIFO_CONTROL) & 0x0201, 0x0200);
             EXPECT_EQ(r.get(FPGA_IOCTL_GET_FIFO_PKTS), 2u);
         }},
        {"clear sample on", FPGA_IOCTL_SET_CLEAR_FIFO, 1, [](Rig &) {}},
        {"clear I", FPGA_IOCTL_SET_CLEAR_I, 0x1234, [](Rig &) {}},
        {"clear Q", FPGA_IOCTL_SET_CLEAR_Q, 0x5678, [](Rig &) {}},
        {"reset fills with the clear sample", FPGA_IOCTL_FIFO_RESET, 0,
         [](Rig &r) {
             const uint8_t *slot0 = r.kernel.board().memory(kRingBase + 24, 4);
             ASSERT_NE(slot0, nullptr);
             EXPECT_EQ(std::vector<uint8_t>(slot0, slot0 + 4), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
         }},
        {"divider setting", FPGA_IOCTL_CONFIG_FRACDIV, reinterpret_cast<unsigned long>(&divider),
         [](Rig &r) { EXPECT_EQ(r.fpga.model().writesTo(DIVIDER_ADDRESS).back(), 0x14); }},
        {"packet size", FPGA_IOCTL_SET_PACKET_SIZE, 17280,
         [](Rig &r) { EXPECT_EQ(r.get(FPGA_IOCTL_GET_SAMPLES_QUEUED), 2u * 4320); }},
        {"trace level", FPGA_IOCTL_TRACE_LEVEL, 9,
         [](Rig &r) {
             // At trace level 9, the level-8 trace in fpga_ioctl appears in the log.
             r.get(FPGA_IOCTL_GET_REVISION);
             EXPECT_TRUE(r.kernel.logContains("fpga_ioctl() ..."));
         }},
    };
    // Every row must return 0 before its check runs.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(rig.ioctl(row.code, row.arg), 0);
        row.check(rig);
    }

    // The clock status read returns the reference bits set here, 0x0500. The PFD expectation is
    // the model's own count at the current simulated time.
    rig.fpga.setReferences(0x0500);
    struct Read {
        uint32_t code;
        uint32_t value;
    };
    const Read reads[] = {
        {FPGA_IOCTL_GET_REVISION, 0x0210},
        {FPGA_IOCTL_GET_CLOCK_STATUS, 0x0500},
        {FPGA_IOCTL_GET_FIFO_PKTS, 2},
        {FPGA_IOCTL_GET_HW_FIFO_COUNT, 0},
        {FPGA_IOCTL_GET_SAMPLES_QUEUED, 2 * 4320},
        {FPGA_IOCTL_GET_PFD_COUNT, rig.fpga.model().pfdCount(rig.kernel.now())},
    };
    for (const Read &r : reads) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(rig.get(r.code), r.value);
    }

    // Codes not in the table, and the semaphore is free afterwards.
    EXPECT_EQ(rig.ioctl(0x40046614), -ENOTTY);
    EXPECT_EQ(rig.ioctl(0x80046602), -ENOTTY);
    // 0x0210 is the same revision that /proc shows.
    EXPECT_EQ(rig.get(FPGA_IOCTL_GET_REVISION), 0x0210u);
}

// 464399 is 0x07160F, which gives the words 0x0007 and 0x160f. 41 and 441 pass as they are, and
// high 1 | low 10 is 0x0b in the upper byte, 0x0b00.
TEST(WavepumpIoctl, DividerSettingReachesTheSubRegisters) {
    Rig rig;
    rig.open();
    fpga_fracdiv_t d = {};
    d.unit = 5;  // any non-zero unit is the reference divider
    d.div = 464399;
    d.num = 41;
    d.den = 441;
    d.high = 1;
    d.low = 10;
    // Only writes after this count are compared, so the writes made at load are dropped.
    const size_t before = rig.fpga.model().writesTo(DIVIDER_ADDRESS).size();
    ASSERT_EQ(rig.ioctl(FPGA_IOCTL_CONFIG_FRACDIV, reinterpret_cast<unsigned long>(&d)), 0);
    std::vector<uint16_t> addresses = rig.fpga.model().writesTo(DIVIDER_ADDRESS);
    std::vector<uint16_t> data = rig.fpga.model().writesTo(DIVIDER_DATA);
    addresses.erase(addresses.begin(), addresses.begin() + static_cast<long>(before));
    data.erase(data.begin(), data.begin() + static_cast<long>(before));
    EXPECT_EQ(addresses, (std::vector<uint16_t>{0x18, 0x19, 0x1a, 0x1b, 0x1c}));
    EXPECT_EQ(data, (std::vector<uint16_t>{0x0007, 0x160f, 41, 441, 0x0b00}));
}

TEST(WavepumpIoctl, ABadUserPointerGivesEfaultAndChangesNothing) {
    Rig rig;
    rig.open();
    rig.loadPeer();
    void *bad = sim::Kernel::badUserAddress();
    const unsigned long badArg = reinterpret_cast<unsigned long>(bad);

    // The error word survives a report that could not be delivered.
    for (uint32_t i = 0; i < 5; ++i) rig.writePacket(i, 16);
    EXPECT_EQ(rig.kernel.ioctl(rig.peer, RINGPEER_COMMIT, 0), -ENOSPC);  // overflows
    EXPECT_EQ(rig.ioctl(FPGA_IOCTL_GET_ASYNC_ERR, badArg), -EFAULT);
    // The failed report kept the bit. The next good read returns it and clears it, so a third read
    // sees 0.
    EXPECT_EQ(rig.get(FPGA_IOCTL_GET_ASYNC_ERR), static_cast<uint32_t>(FPGA_ASYNC_FIFO_OF_ERR));
    EXPECT_EQ(rig.get(FPGA_IOCTL_GET_ASYNC_ERR), 0u);

    // A record is consumed only when the reader got it.
    rig.fpga.setReferences(0x0100);
    // Reference bits 0x0100 followed by a sync queue one event record. The read into the bad
    // address fails, and the record is still there for readEvents.
    rig.fpga.sync();
    EXPECT_EQ(rig.kernel.read(rig.fd, bad, sizeof(fpga_info_t)), -EFAULT);
    EXPECT_EQ(rig.readEvents().size(), 1u);

    // A divider is programmed only from a whole record.
    const size_t before = rig.fpga.model().writesTo(DIVIDER_ADDRESS).size();
    EXPECT_EQ(rig.ioctl(FPGA_IOCTL_CONFIG_FRACDIV, badArg), -EFAULT);
    // No divider address was written, so the failed copy programmed nothing.
    EXPECT_EQ(rig.fpga.model().writesTo(DIVIDER_ADDRESS).size(), before);

    const uint32_t stores[] = {FPGA_IOCTL_GET_FIFO_PKTS,      FPGA_IOCTL_GET_HW_FIFO_COUNT, FPGA_IOCTL_GET_CLOCK_STATUS,
                               FPGA_IOCTL_GET_SAMPLES_QUEUED, FPGA_IOCTL_GET_PFD_COUNT,     FPGA_IOCTL_GET_REVISION};
    // Each command that stores a word fails with -EFAULT through store_word.
    for (uint32_t code : stores) {
        SCOPED_TRACE(code);
        EXPECT_EQ(rig.ioctl(code, badArg), -EFAULT);
    }
}

}  // namespace
}  // namespace wavepump_test
