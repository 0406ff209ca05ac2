// A board with the DSP on its PCI bus and pinctl, wavepump and ofdmlink
// loaded, /dev/dsp_if and /dev/mps_audio made from the majors the module
// printed. Tests drive the devices as the daemon does and look at the model.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dsp_board.h"
#include "dsp_firmware.h"
#include "dsp_layout.h"
#include "fpga_device.h"
#include "ofdmlink.h"
#include "platform/kernel/sim_kernel.h"

namespace ofdmlink_test {

// The kernel's own code for an interrupted wait; user space never sees it.
constexpr int ERESTARTSYS = 512;

constexpr int kPollIn = 0x1;
constexpr int kPollOut = 0x4;
constexpr int kPollRdNorm = 0x40;
constexpr int kPollWrNorm = 0x100;
constexpr int kReadable = kPollIn | kPollRdNorm;
constexpr int kWritable = kPollOut | kPollWrNorm;

inline std::vector<uint8_t> dspHeader(uint32_t seq, uint32_t type, uint32_t length) {
    return {0x10, 0, uint8_t(seq >> 8), uint8_t(seq), 0, 0, uint8_t(type >> 8), uint8_t(type),
            0, 0, uint8_t(length >> 8), uint8_t(length)};
}

inline uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

class BoardFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the three modules; ofdmlink's result is returned.
    int loadModules();
    int openDsp();                       // /dev/dsp_if, asynchronous, this process as owner
    void program();                      // a one-word image at DSP address 0, started
    void sendCommand(uint32_t seq, uint32_t type, const std::vector<uint8_t> &payload = {});
    // Sends and waits for the answer; false when none came.
    bool exchange(uint32_t seq, uint32_t type, const std::vector<uint8_t> &payload = {});
    bool waitReadable(uint64_t limitNs = 50000000);
    std::vector<uint8_t> readResponse(size_t n);
    unsigned asyncErrors();              // DSP_IOCTL_GET_ASYNC_ERR
    int ioctl(uint32_t cmd, unsigned long arg = 0) { return kernel->ioctl(fd, cmd, arg); }
    int pollMask() { return kernel->poll(fd); }
    size_t sigios();                     // SIGIO signals since the last call
    std::string procText() { return kernel->cat("/proc/dsp_info"); }

    // Whether the board has the DSP at all, and how its memory window is
    // mapped; set before SetUp.
    bool dspOnBus = true;
    bool fpgaOnBus = false;
    board::DspBoard::Window windowMapping = board::DspBoard::Window::Memory;

    std::unique_ptr<sim::Kernel> kernel;
    std::unique_ptr<board::DspBoard> dsp;
    std::unique_ptr<board::FpgaDevice> fpgaDevice;
    int fpgaFd = -1;
    int dspMajor = -1;
    int audioMajor = -1;
    int fd = -1;
};

}  // namespace ofdmlink_test
