/*
 * Sets up the same simulated board for a panel module test: a kernel with pinctl and wavepump,
 * UART1 with one panel peer, and optionally the module loaded, /dev/fp_if made and opened
 * non-blocking with the receiver on. Its parts are public members, so tests reach them directly.
 * The destructor closes the device and hands the unload and the leak checks to
 * sim::test::unloadAndCheck. Byte schedules are given in time-base ticks and converted to board
 * nanoseconds before the panel sends them.
 */
#include "panel_rig.h"

#include <fp_protocol.h>

#include "platform/kernel/test_support/module_checks.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace paneltest {

PanelRig::PanelRig(const PanelRigOptions &options) : module_(options.module)
{
    sim::KernelOptions ko;
    ko.timeBaseStart = options.timeBaseStart;
    kernel = std::make_unique<sim::Kernel>(ko);
    fpga = std::make_unique<board::FpgaDevice>(*kernel);
    uart1 = std::make_unique<board::Uart1OnBoard>(*kernel);
    const bool transaction = module_ == "panelbus2";
    panel = &uart1->addPanel(transaction ? 7 : 21, transaction);

    EXPECT_EQ(kernel->insmod("pinctl.o"), 0);
    EXPECT_EQ(kernel->insmod("wavepump.o"), 0);
    // Recorded after the helper modules load, so only the module under test counts against these.
    mappingsBefore = kernel->liveMappings();
    allocationsBefore = kernel->liveAllocations();
    if (!options.load)
        return;
    EXPECT_EQ(kernel->insmod(module_ + ".o"), 0) << kernel->logText();
    const int major = kernel->majorOf(transaction ? "Front Panel Interface New Protocol" : "Front Panel Interface");
    // No major means no node and no open; fd then stays -1 and the destructor does not close it.
    if (major > 0)
        kernel->mknod("/dev/fp_if", unsigned(major), 0);
    if (options.open && major > 0) {
        fd = kernel->open("/dev/fp_if");
        kernel->ioctl(fd, FP_IOCTL_ENABLE_RX, 1);
        kernel->setNonBlocking(fd, true);
    }
}

PanelRig::~PanelRig()
{
    if (fd >= 0)
        kernel->close(fd);
    sim::test::unloadAndCheck(*kernel);
    uart1.reset();
    fpga.reset();
}

uint16_t PanelRig::testpoints()
{
    fpga->sync();
    return fpga->model().reg(board::fpga::TESTPOINTS);
}

// Truncating integer division: at 200 MHz ns(1) is 5 and ticks(9) is 1.
uint64_t PanelRig::ns(uint64_t t) const
{
    return t * 1000000000u / kernel->timeBaseHz();
}

uint64_t PanelRig::ticks(uint64_t n) const
{
    return n * kernel->timeBaseHz() / 1000000000u;
}

uint64_t PanelRig::panelSends(const Bytes &bytes, uint64_t silenceTicks, bool addressNinth)
{
    std::vector<board::PanelPeer::Step> steps;
    // One tick more than the truncated character time, so consecutive bytes never overlap.
    const uint64_t charTicks = ticks(panel->charTicks()) + 1;
    for (size_t i = 0; i < bytes.size(); ++i)
        steps.push_back({i == 0 ? silenceTicks : charTicks, bytes[i], addressNinth && i == 0});
    return panelSendsSteps(steps);
}

uint64_t PanelRig::panelSendsSteps(const std::vector<board::PanelPeer::Step> &stepsInTicks)
{
    std::vector<board::PanelPeer::Step> steps = stepsInTicks;
    for (auto &s : steps)
        s.gap = ns(s.gap);
    // Whole nanoseconds of whole ticks, so the module measures exactly the
    // gaps given.
    uint64_t from = std::max(kernel->now(), panelBusyUntil_);
    // Rounds up to the next tick boundary, one full tick on when already aligned, so every gap the
    // module measures is whole ticks.
    from += ns(1) - from % ns(1);
    panelBusyUntil_ = panel->send(from, steps);
    return panelBusyUntil_;
}

bool PanelRig::runUntilHeard(size_t count, uint64_t limitNs)
{
    // count is the total heard, bytes heard before this call included.
    return kernel->runUntil([&] { return panel->heard().size() >= count; }, limitNs);
}

Bytes PanelRig::heardValues() const
{
    Bytes v;
    for (const auto &b : panel->heard())
        if (b.complete)
            v.push_back(b.value);
    return v;
}

long PanelRig::procValue(const std::string &label)
{
    const std::string text = proc();
    const size_t at = text.find(label);
    if (at == std::string::npos)
        return -1;
    // Reads the first match only; base 0 accepts "0x" hex.
    return std::strtol(text.c_str() + at + label.size(), nullptr, 0);
}

}  // namespace paneltest
