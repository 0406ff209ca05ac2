// The simulated board for fpga_if's tests: the FPGA model, pinctl and
// wavepump loaded, and the daemon's objects as the server wires them, with
// the board clock moved by the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/ferrow_config.h"
#include "fpga_device.h"
#include "hwif/fpga_if.h"
#include "panel/fp_if.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/kernel/sim_kernel.h"

namespace fpga_if_test {

const uint64_t kUs = 1000ull;
const uint64_t kMs = 1000000ull;
const uint64_t kSecond = 1000000000ull;
const uint64_t kNsPerCount = 20;  // the 50 MHz PFD counter

struct Rig {
    sim::Kernel kernel;
    board::FpgaDevice fpga;
    ferrow_config config{true};
    fp_if panel{&config, "/dev/fp_if"};
    fpga_if dev{"/dev/fpga_if"};

    explicit Rig(const board::FpgaParams &params = board::FpgaParams(),
                 const sim::KernelOptions &options = sim::KernelOptions())
        : kernel(options), fpga(kernel, params)
    {
        EXPECT_EQ(kernel.insmod("pinctl.o"), 0);
        EXPECT_EQ(kernel.insmod("wavepump.o"), 0) << kernel.logText();
        dev.setInterfaces(&config, nullptr, &panel, nullptr, nullptr);
    }

    ~Rig() { EXPECT_FALSE(kernel.logContains("BUG:")) << kernel.logText(); }

    board::FpgaModel &model()
    {
        fpga.sync();
        return fpga.model();
    }

    // No samples flow in these tests, and the model reads an empty FIFO
    // one tick per sample: once a start has released the FIFO, the rig
    // holds it again as soon as it sees it read.
    void holdFifo()
    {
        if (fpga.model().reading())
            dev.pulseFifoRead();
    }

    // The main loop's part: the FPGA's events handed to the clock
    // discipline as they come, in steps of board time.
    void run(uint64_t ns, uint64_t stepNs = 10 * kMs)
    {
        const uint64_t end = kernel.now() + ns;
        while (kernel.now() < end) {
            const uint64_t step = end - kernel.now() < stepNs ? end - kernel.now() : stepNs;
            kernel.advance(step);
            holdFifo();
            dev.handleFpgaEvents();
        }
    }

    // Runs until cond holds after a turn, or limitNs passes; true when it held.
    bool runUntil(const std::function<bool()> &cond, uint64_t limitNs, uint64_t stepNs = 10 * kMs)
    {
        const uint64_t end = kernel.now() + limitNs;
        while (kernel.now() < end) {
            kernel.advance(stepNs);
            holdFifo();
            dev.handleFpgaEvents();
            if (cond())
                return true;
        }
        return false;
    }

    // Runs a calibration to its end (or limitNs of board time) and gives
    // what it printed.
    std::string calibrate(uint64_t limitNs = 200 * kSecond)
    {
        testing::internal::CaptureStdout();
        dev.startCalibration();
        runUntil([&] { return dev.getDpllState() == DPLL_STOPPED; }, limitNs, 50 * kMs);
        return testing::internal::GetCapturedStdout();
    }

    std::vector<uint16_t> writesTo(uint32_t offset) { return model().writesTo(offset); }
};

} // namespace fpga_if_test
