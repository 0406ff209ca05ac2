// A board for the DSP side's tests: a fresh board root, the DSP on the PCI
// bus, the FPGA, and pinctl, wavepump and ofdmlink loaded. The objects under
// test reach /dev/dsp_if, /dev/mps_audio and /dev/fpga_if through their
// plain calls, as on the board.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/ferrow_config.h"
#include "hwif/dsp_if.h"
#include "link/vrl_if.h"
#include "panel/fp_if.h"
#include "platform/board/dsp/dsp_board.h"
#include "platform/board/dsp/dsp_firmware.h"
#include "platform/board/dsp/dsp_layout.h"
#include "platform/board/fpga/fpga_device.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/kernel/sim_kernel.h"

namespace dsptest {

const uint64_t kMs = 1000000ull;

// The server's SIGIO handler only notes that the signal came; these notes
// stand for it, and takeSignalNote is the main loop looking at it.
void noteSignal(int signo);
int takeSignalNote();

// An S3 record of the given address and data, with its checksum.
std::string s3Record(uint32_t address, const std::vector<uint8_t> &data);

class DspRig : public host::test::BoardTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The DSP programmed from a one-record image and running.
    void program();
    // select on one descriptor of the daemon's; true when it became ready.
    bool waitReadable(int fd, uint64_t limitMs = 100);
    bool waitWritable(int fd, uint64_t limitMs = 100);
    // Runs a tool of this machine with these arguments (no shell); its status.
    static int runTool(const std::vector<std::string> &argv);
    // The output lines the objects printed, when a test captures them.
    std::string syslogText();

    std::unique_ptr<sim::Kernel> kernel;
    std::unique_ptr<board::DspBoard> dspBoard;
    std::unique_ptr<board::FpgaDevice> fpgaDevice;
    ferrow_config config{true};
    vrl_if pool;
    std::unique_ptr<fp_if> panel;
    std::unique_ptr<dsp_if> dsp;
};

} // namespace dsptest
