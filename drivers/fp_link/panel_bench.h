// A board for testing a panel module: the simulated kernel with `pinctl`
// and `wavepump` loaded, UART1 and its transceiver, a panel on the pair,
// and the panel module under test loaded with /dev/fp_if made for it.
#pragma once

#include "platform/board/fpga/fpga_device.h"
#include "platform/board/uart/uart1_board.h"
#include "platform/kernel/sim_kernel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace paneltest {

using Bytes = std::vector<uint8_t>;

struct BenchOptions {
    std::string module;               // "panelbus" or "panelbus2"
    uint64_t timeBaseStart = 0;
    bool load = true;                 // load the module (else the test does)
    bool open = true;                 // open /dev/fp_if and switch the receiver on
};

class PanelBench {
public:
    explicit PanelBench(const BenchOptions &options);
    ~PanelBench();

    sim::Kernel &kernel() { return *kernel_; }
    board::Uart1OnBoard &uart1() { return *uart1_; }
    board::PanelPeer &panel() { return *panel_; }
    board::FpgaDevice &fpga() { return *fpga_; }
    // The FPGA's test point register as the module left it.
    uint16_t testpoints();
    int fd() const { return fd_; }

    // Time-base ticks as board nanoseconds (the time base runs at 200 MHz).
    uint64_t ns(uint64_t ticks) const;
    uint64_t ticks(uint64_t ns) const;

    // The panel sends a packet back to back; its first byte arrives
    // `silenceTicks` after the panel's previous byte (or after now).
    // Returns the board time its last byte ends.
    uint64_t panelSends(const Bytes &bytes, uint64_t silenceTicks = 1000000, bool addressNinth = false);
    // The same from explicit steps (gaps in ticks).
    uint64_t panelSendsSteps(const std::vector<board::PanelPeer::Step> &stepsInTicks);
    // Lets the board run for a while (board nanoseconds).
    void run(uint64_t nsToRun) { kernel_->advance(nsToRun); }
    // Runs until the panel has heard `count` bytes or `limitNs` passed.
    bool runUntilHeard(size_t count, uint64_t limitNs = 500000000);

    // What the panel heard whole, in order.
    Bytes heardValues() const;
    std::string proc() { return kernel_->cat("/proc/fp"); }
    // The number after `label` in /proc/fp, or -1.
    long procValue(const std::string &label);

private:
    std::unique_ptr<sim::Kernel> kernel_;
    std::unique_ptr<board::FpgaDevice> fpga_;
    std::unique_ptr<board::Uart1OnBoard> uart1_;
    board::PanelPeer *panel_ = nullptr;
    std::string module_;
    int fd_ = -1;
    uint64_t panelBusyUntil_ = 0;
public:
    // What the kernel held before the module was loaded.
    size_t mappingsBefore_ = 0;
    size_t allocationsBefore_ = 0;
};

}  // namespace paneltest
