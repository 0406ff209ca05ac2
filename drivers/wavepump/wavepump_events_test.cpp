// Event records: what the FPGA interrupt queues, how the daemon reads them,
// the clocks behind them and the watchdogs.
#include <gtest/gtest.h>

#include "fpga_regs.h"
#include "wavepump_fixture.h"

namespace wavepump_test {
namespace {

using namespace board;
using namespace board::fpga;

// VCXO edges every 0.1 s from now on, with the count interrupts on.
void startTenthSecondEdges(Rig &rig) {
    fpga_fracdiv_t d = {};
    d.div = 500000;
    d.den = 441;
    d.high = 1;
    d.low = 10;
    for (int unit : {8, 0}) {
        d.unit = unit;
        ASSERT_EQ(rig.ioctl(FPGA_IOCTL_CONFIG_FRACDIV, reinterpret_cast<unsigned long>(&d)), 0);
    }
    rig.ioctl(FPGA_IOCTL_SET_CLOCK_MODE, 4);
    rig.ioctl(FPGA_IOCTL_DPLL_INT_ENABLE, 1);
}

TEST(WavepumpEvents, QueueHoldsFifteenRecordsAndReadsWholeOnes) {
    Rig rig;
    rig.open();
    startTenthSecondEdges(rig);
    rig.kernel.advance(2 * kSecond + 50 * kMs);  // 21 edges
    rig.fpga.sync();
    EXPECT_TRUE(rig.kernel.logContains("ERROR in wavepump::add_fpga_info(): "));
    EXPECT_TRUE(rig.kernel.logContains("fpga_info_fifo is full"));
    EXPECT_EQ(rig.kernel.poll(rig.fd), 0x41);

    std::vector<fpga_info_t> none(1);
    EXPECT_EQ(rig.kernel.read(rig.fd, none.data(), 31), 0);
    std::vector<fpga_info_t> all = rig.readEvents(100);
    EXPECT_EQ(all.size(), 3u);
    const std::vector<fpga_info_t> rest = rig.readEvents(16 * sizeof(fpga_info_t));
    EXPECT_EQ(rest.size(), 12u);
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(rig.kernel.poll(rig.fd), 0);
    EXPECT_EQ(rig.kernel.read(rig.fd, none.data(), sizeof(fpga_info_t)), 0);

    const std::vector<CountEvent> &all_edges = rig.fpga.model().countEvents();
    ASSERT_GE(all_edges.size(), 17u);
    const std::vector<CountEvent> edges(all_edges.begin() + 1, all_edges.end());  // the first came at load
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].dpll_update, 1);
        EXPECT_EQ(all[i].count_type, 0);
        EXPECT_EQ(static_cast<uint32_t>(all[i].dpll_count), edges[i].latched);
        EXPECT_EQ(all[i].buffer_underflow, 0);
    }
}

TEST(WavepumpEvents, RecordsQueueOnlyWhileOpenAndSurviveAClose) {
    Rig rig;
    rig.open();
    startTenthSecondEdges(rig);
    rig.kernel.advance(150 * kMs);  // edges at 0 and 100 ms
    rig.kernel.close(rig.fd);
    rig.kernel.advance(kSecond);  // ten edges with nobody there
    rig.open();
    EXPECT_EQ(rig.readEvents().size(), 2u);
    EXPECT_FALSE(rig.kernel.logContains("fpga_info_fifo is full"));
}

TEST(WavepumpEvents, OnePassHandlesAnEmptyFifoThenBothCountsInOrder) {
    Rig rig;
    rig.open();
    rig.ioctl(FPGA_IOCTL_DPLL_INT_ENABLE, 1);
    rig.fpga.inject(0x0001);  // the FIFO reached a good level: now watch for empty
    rig.kernel.deliver();
    ASSERT_EQ(rig.reg(INT_MASK), 0x0783);
    rig.ioctl(FPGA_IOCTL_FIFO_ENABLE_READ);
    rig.readEvents();  // the edge latched at load, unmasked just now
    const size_t statusWrites = rig.fpga.model().writesTo(INT_STATUS).size();

    rig.fpga.inject(0x0282);
    rig.kernel.deliver();
    const std::vector<uint16_t> acks = rig.fpga.model().writesTo(INT_STATUS);
    ASSERT_GE(acks.size(), statusWrites + 4);
    EXPECT_EQ(acks[statusWrites], 0x0006);
    EXPECT_EQ(acks[statusWrites + 1], 0x0080);
    EXPECT_EQ(acks[statusWrites + 2], 0x0200);
    EXPECT_EQ(acks.back(), 0x0282);
    EXPECT_EQ(rig.reg(INT_MASK), 0x0785);
    EXPECT_EQ(rig.reg(FIFO_CONTROL) & 0x0203, 0x0200);  // reading stopped
    const std::vector<fpga_info_t> events = rig.readEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].count_type, 0);
    EXPECT_EQ(events[1].count_type, 1);
    EXPECT_EQ(rig.get(FPGA_IOCTL_GET_ASYNC_ERR), static_cast<uint32_t>(FPGA_ASYNC_FIFO_UF_ERR));
}

TEST(WavepumpEvents, ClockChangeRecordCarriesThePresenceBits) {
    Rig rig;
    rig.open();
    rig.fpga.setReferences(0x0300);
    rig.fpga.sync();
    const std::vector<fpga_info_t> events = rig.readEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].clk_change, 1);
    EXPECT_EQ(events[0].dpll_update, 0);
    EXPECT_EQ(events[0].dpll_ctrl & 0x0700, 0x0300);
    EXPECT_EQ(rig.get(FPGA_IOCTL_GET_CLOCK_STATUS), 0x0300u);
}

TEST(WavepumpEvents, PollNeverReturnsAnErrorAsItsMask) {
    Rig rig;
    rig.open();
    rig.fpga.setReferences(0x0100);
    rig.fpga.sync();
    EXPECT_EQ(rig.kernel.poll(rig.fd), 0x41);
    rig.kernel.injectFault(sim::Kernel::Fault::DownInterruptible);
    EXPECT_EQ(rig.kernel.poll(rig.fd), 0);  // interrupted: nothing ready, no error bits
    EXPECT_EQ(rig.kernel.poll(rig.fd), 0x41);
}

TEST(WavepumpEvents, TimestampsStayWholeAcrossTheTimeBaseLowerWordWrap) {
    sim::KernelOptions ko;
    ko.timeBaseStart = 0xffffffffull - 30000000ull;  // the lower word wraps 150 ms in
    Rig rig({}, board::FpgaParams(), ko);
    rig.open();
    startTenthSecondEdges(rig);
    rig.kernel.advance(350 * kMs);
    const std::vector<fpga_info_t> events = rig.readEvents();
    const std::vector<CountEvent> &edges = rig.fpga.model().countEvents();
    ASSERT_EQ(events.size(), 4u);
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        const uint64_t tb = (uint64_t(events[i].timestamp_msb) << 32) | events[i].timestamp_lsb;
        EXPECT_EQ(tb, ko.timeBaseStart + (edges[edges.size() - 4 + i].timeNs) / 5);
    }
    EXPECT_EQ(events.front().timestamp_msb, 0u);
    EXPECT_EQ(events.back().timestamp_msb, 1u);
}

TEST(WavepumpClocks, PfdCountReadsWholeAcrossItsWrap) {
    board::FpgaParams fp;
    fp.pfdAtZero = 0xffffffffu - 50000;  // wraps 1 ms after power-on
    Rig rig({}, fp);
    rig.open();
    const uint32_t before = rig.get(FPGA_IOCTL_GET_PFD_COUNT);
    EXPECT_EQ(before, rig.fpga.model().pfdCount(rig.kernel.now()));
    EXPECT_GT(before, 0xfff00000u);
    rig.kernel.advance(2 * kMs);
    const uint32_t after = rig.get(FPGA_IOCTL_GET_PFD_COUNT);
    EXPECT_EQ(after, rig.fpga.model().pfdCount(rig.kernel.now()));
    EXPECT_LT(after, 0x00100000u);
    EXPECT_EQ(after - before, static_cast<uint32_t>((rig.kernel.now() - 0) / 20 - (rig.kernel.now() - 2 * kMs) / 20));
    EXPECT_EQ(rig.reg(CLOCK_CONTROL) & 0x0070, 0x0060);
}

// The daemon's loop start: dividers, Ethernet reference, FIFO held and
// pulsed, start and release at one PFD time t, strobe, count interrupts on.
TEST(WavepumpClocks, LoopStartNumbersVcxoEdgesFromTheStartTimeAndReleasesTheFifoThere) {
    Rig rig;
    rig.open();
    rig.loadPeer();
    fpga_fracdiv_t d = {};
    d.div = 464399;
    d.num = 41;
    d.den = 441;
    d.high = 1;
    d.low = 10;
    for (int unit : {8, 0}) {
        d.unit = unit;
        rig.ioctl(FPGA_IOCTL_CONFIG_FRACDIV, reinterpret_cast<unsigned long>(&d));
    }
    rig.ioctl(FPGA_IOCTL_SET_CLOCK_MODE, 4);
    rig.ioctl(FPGA_IOCTL_SET_FIFO_CONTROL, 0x0024);
    rig.ioctl(FPGA_IOCTL_FIFO_RESET);
    rig.ioctl(FPGA_IOCTL_FIFO_ENABLE_READ);
    rig.ioctl(FPGA_IOCTL_FIFO_DISABLE_READ);
    for (uint32_t p = 1; p <= 3; ++p) ASSERT_EQ(rig.writePacket(p * 1000000, kFmPacket), 0);
    rig.readEvents();

    const uint32_t t = rig.get(FPGA_IOCTL_GET_PFD_COUNT) + 25000000;  // half a second ahead
    rig.ioctl(FPGA_IOCTL_SET_REG38, t);
    rig.ioctl(FPGA_IOCTL_SET_REG3C, t);
    rig.ioctl(FPGA_IOCTL_CLOCK_STROBE);
    rig.ioctl(FPGA_IOCTL_DPLL_INT_ENABLE, 1);
    rig.kernel.advance(400 * kMs);
    rig.fpga.sync();
    EXPECT_TRUE(rig.fpga.model().fifo().left().empty());
    EXPECT_TRUE(rig.readEvents().empty());

    rig.kernel.advance(500 * kMs);  // past t and four VCXO edges
    const std::vector<fpga_info_t> events = rig.readEvents();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(static_cast<uint32_t>(events[0].dpll_count), t);  // edge 0 is the start time itself
    for (size_t k = 1; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(events[k].dpll_update, 1);
        EXPECT_EQ(events[k].count_type, 0);
        // 928798.19 VCXO cycles of 100 ns: 4643991 counts of 20 ns, give or take one.
        const uint32_t period = static_cast<uint32_t>(events[k].dpll_count - events[k - 1].dpll_count);
        EXPECT_NEAR(period, 4643991.0, 1.0);
    }
    // Reading started at t, and one packet leaves per VCXO edge.
    std::vector<uint64_t> edgeTimes;
    for (const CountEvent &e : rig.fpga.model().countEvents())
        if (e.counter == 0 && e.latched - t < 0x80000000u) edgeTimes.push_back(e.timeNs);
    ASSERT_GE(edgeTimes.size(), 4u);
    const std::vector<SampleRecord> &left = rig.fpga.model().fifo().left();
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.front().timeNs, edgeTimes[0]);
    for (size_t k = 0; k + 1 < 4; ++k) {
        SCOPED_TRACE(k);
        size_t n = 0;
        for (const SampleRecord &r : left) n += r.timeNs >= edgeTimes[k] && r.timeNs < edgeTimes[k + 1];
        EXPECT_EQ(n, kFmPacket / 4);
    }
    for (const UnderrunRun &u : rig.fpga.model().fifo().underruns())
        EXPECT_LT(u.startNs, edgeTimes[0]);  // only the pulsed read before the start found it empty
}

TEST(WavepumpWatchdogs, ExpiresWhenNotKickedAndTheInterruptKicksIt) {
    Rig rig;
    rig.open();
    // As the daemon arms timer 1: select, mode, kick with its period, enable.
    rig.ioctl(FPGA_IOCTL_WDT_SELECT, 1);
    rig.ioctl(FPGA_IOCTL_WDT_MODE, 0);
    rig.ioctl(FPGA_IOCTL_WDT_KICK, 2000);
    rig.ioctl(FPGA_IOCTL_WDT_ENABLE, 1);
    EXPECT_EQ(rig.readReg(WDT_CONTROL) & 0x0f44, 0x0004);
    rig.ioctl(FPGA_IOCTL_WDT_KICK, 2000);  // the main loop's kick
    const uint64_t kicked = rig.kernel.now();
    rig.kernel.runUntil(kicked + 2 * kSecond - kMs);
    rig.fpga.sync();
    EXPECT_TRUE(rig.fpga.model().boardResets().empty());
    rig.kernel.runUntil(kicked + 2 * kSecond + kMs);
    rig.fpga.sync();
    ASSERT_EQ(rig.fpga.model().boardResets().size(), 1u);
    EXPECT_EQ(rig.fpga.model().boardResets()[0].timer, 1u);
    EXPECT_TRUE(rig.kernel.logContains("ERROR in wavepump::fpga_isr(): "));
    EXPECT_TRUE(rig.kernel.logContains("Watchdog Timer Interrupt (status: 0x0404"));
    // The handler kicked it with 60000: the expired bit is gone.
    EXPECT_EQ(rig.readReg(WDT_CONTROL) & 0x0f00, 0);

    // Kicked in time, it does not expire again.
    for (int i = 0; i < 5; ++i) {
        rig.ioctl(FPGA_IOCTL_WDT_KICK, 2000);
        rig.kernel.advance(kSecond);
    }
    rig.fpga.sync();
    EXPECT_EQ(rig.fpga.model().boardResets().size(), 1u);
}

TEST(WavepumpWatchdogs, AnInterruptThatWillNotClearIsMaskedAfterTenKicks) {
    Rig rig;
    rig.open();
    rig.fpga.model().setWatchdogExpiredStuck(true);
    rig.ioctl(FPGA_IOCTL_WDT_SELECT, 0);
    rig.ioctl(FPGA_IOCTL_WDT_ENABLE, 1);
    rig.ioctl(FPGA_IOCTL_WDT_KICK, 10);
    rig.kernel.advance(20 * kMs);
    size_t reports = 0;
    for (const sim::Kernel::LogLine &l : rig.kernel.log())
        reports += l.text.find("Watchdog Timer Interrupt (status: 0x0808") != std::string::npos;
    EXPECT_EQ(reports, 10u);
    EXPECT_TRUE(rig.kernel.logContains("WDT interrupts will not clear, disabling interrupt."));
    EXPECT_EQ(rig.reg(INT_MASK) & 0x0100, 0);
    EXPECT_FALSE(rig.kernel.board().line(25));
    // The handler stays installed (masked, not freed) and the module unloads cleanly.
    rig.kernel.close(rig.fd);
    EXPECT_EQ(rig.kernel.rmmod("wavepump"), 0);
}

}  // namespace
}  // namespace wavepump_test
