/*
 * Builds a simulated board for one test of a panel module and checks afterwards that the module
 * cleaned up. The constructor creates the kernel, the FPGA and UART1 with one panel peer, loads
 * pinctl and wavepump, records the live mappings and allocations, then, as the options say, loads
 * the module, makes /dev/fp_if from the major it registered, and opens it non-blocking with the
 * receiver on. The destructor closes and unloads, then compares the kernel's mappings and
 * allocations with that record. panelSends and panelSendsSteps schedule the panel's bytes, with
 * gaps given in time-base ticks and converted to board nanoseconds.
 */
#include "panel_bench.h"

#include "fp_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace paneltest {

PanelBench::PanelBench(const BenchOptions &options) : module_(options.module)
{
    sim::KernelOptions ko;
    ko.timeBaseStart = options.timeBaseStart;
    kernel_ = std::make_unique<sim::Kernel>(ko);
    fpga_ = std::make_unique<board::FpgaDevice>(*kernel_);
    uart1_ = std::make_unique<board::Uart1OnBoard>(*kernel_);
    const bool transaction = module_ == "panelbus2";
    panel_ = &uart1_->addPanel(transaction ? 7 : 21, transaction);

    EXPECT_EQ(kernel_->insmod("pinctl.o"), 0);
    EXPECT_EQ(kernel_->insmod("wavepump.o"), 0);
    // Taken after the helper modules load, so the destructor's comparison counts only what the
    // module under test holds.
    mappingsBefore_ = kernel_->liveMappings();
    allocationsBefore_ = kernel_->liveAllocations();
    if (!options.load)
        return;
    EXPECT_EQ(kernel_->insmod(module_ + ".o"), 0) << kernel_->logText();
    const int major = kernel_->majorOf(transaction ? "Front Panel Interface New Protocol" : "Front Panel Interface");
    // A major of 0 or less means nothing was registered under that name; then no node is made,
    // nothing is opened and fd_ stays -1.
    if (major > 0)
        kernel_->mknod("/dev/fp_if", unsigned(major), 0);
    if (options.open && major > 0) {
        fd_ = kernel_->open("/dev/fp_if");
        kernel_->ioctl(fd_, FP_IOCTL_ENABLE_RX, 1);
        kernel_->setNonBlocking(fd_, true);
    }
}

PanelBench::~PanelBench()
{
    if (fd_ >= 0)
        kernel_->close(fd_);
    // A test that unloaded the module itself skips this.
    if (kernel_->isLoaded(module_)) {
        EXPECT_EQ(kernel_->rmmod(module_), 0);
    }
    EXPECT_FALSE(kernel_->logContains("BUG:")) << kernel_->logText();
    EXPECT_EQ(kernel_->liveMappings(), mappingsBefore_) << "the module left a mapping";
    EXPECT_EQ(kernel_->liveAllocations(), allocationsBefore_) << "the module left memory";
    uart1_.reset();
    fpga_.reset();
}

uint16_t PanelBench::testpoints()
{
    fpga_->sync();
    return fpga_->model().reg(board::fpga::TESTPOINTS);
}

// Integer arithmetic: at 200 MHz ns(1) is 5 and ticks(7) is 1, the remainder dropped.
uint64_t PanelBench::ns(uint64_t t) const
{
    return t * 1000000000u / kernel_->timeBaseHz();
}

uint64_t PanelBench::ticks(uint64_t n) const
{
    return n * kernel_->timeBaseHz() / 1000000000u;
}

uint64_t PanelBench::panelSends(const Bytes &bytes, uint64_t silenceTicks, bool addressNinth)
{
    std::vector<board::PanelPeer::Step> steps;
    // The added tick makes up for ticks() truncating the character time, so each byte starts after
    // the previous one has ended.
    const uint64_t charTicks = ticks(panel_->charTicks()) + 1;
    for (size_t i = 0; i < bytes.size(); ++i)
        steps.push_back({i == 0 ? silenceTicks : charTicks, bytes[i], addressNinth && i == 0});
    return panelSendsSteps(steps);
}

uint64_t PanelBench::panelSendsSteps(const std::vector<board::PanelPeer::Step> &stepsInTicks)
{
    std::vector<board::PanelPeer::Step> steps = stepsInTicks;
    for (auto &s : steps)
        s.gap = ns(s.gap);
    // Whole nanoseconds of whole ticks, so the module measures exactly the
    // gaps given.
    uint64_t from = std::max(kernel_->now(), panelBusyUntil_);
    // Moves the start to the next tick boundary, a whole tick later when it is already on one: at
    // 200 MHz, 1003 becomes 1005 and 1005 becomes 1010.
    from += ns(1) - from % ns(1);
    panelBusyUntil_ = panel_->send(from, steps);
    return panelBusyUntil_;
}

bool PanelBench::runUntilHeard(size_t count, uint64_t limitNs)
{
    // count is the total heard since the bench was built, not the bytes heard from now on.
    return kernel_->runUntil([&] { return panel_->heard().size() >= count; }, limitNs);
}

Bytes PanelBench::heardValues() const
{
    Bytes v;
    for (const auto &b : panel_->heard())
        if (b.complete)
            v.push_back(b.value);
    return v;
}

long PanelBench::procValue(const std::string &label)
{
    const std::string text = proc();
    const size_t at = text.find(label);
    if (at == std::string::npos)
        return -1;
    // Base 0 also reads "0x" hex values; a missing label gives -1, which cannot be told apart from
    // a value of -1.
    return std::strtol(text.c_str() + at + label.size(), nullptr, 0);
}

}  // namespace paneltest
