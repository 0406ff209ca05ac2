// User space into the modules: sequences of open, read, write, ioctl, poll,
// async and clock steps on /dev/fpga_if, /dev/dsp_if, /dev/mps_audio and
// /dev/fp_if, with counts, commands and arguments from the input and bad
// user addresses among the buffers. One board serves every input (the
// modules stay loaded); each input closes what it opened. Any "BUG:" line
// fails the input; anything left allocated or mapped fails at unload. Built
// once with panelbus and once with panelbus2 behind /dev/fp_if
// (FUZZ_PANEL_MODULE).
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fp_protocol.h>
#include <ofdmlink.h>
#include <wavepump.h>

#include "fuzz/fuzz_support.h"
#include "platform/board/dsp/dsp_board.h"
#include "platform/board/fpga/fpga_device.h"
#include "platform/board/uart/uart1_board.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/kernel/test_support/module_checks.h"

namespace {

const char *const kDevices[] = {"/dev/fpga_if", "/dev/dsp_if", "/dev/mps_audio", "/dev/fp_if"};

const uint32_t kFpgaCommands[] = {
    FPGA_IOCTL_TRACE_LEVEL,       FPGA_IOCTL_GET_ASYNC_ERR,     FPGA_IOCTL_TESTY_ASYNC_ERR,   FPGA_IOCTL_GET_FIFO_PKTS,
    FPGA_IOCTL_GET_HW_FIFO_COUNT, FPGA_IOCTL_SET_TESTPOINT,     FPGA_IOCTL_CLR_TESTPOINT,     FPGA_IOCTL_WDT_SELECT,
    FPGA_IOCTL_WDT_KICK,          FPGA_IOCTL_WDT_MODE,          FPGA_IOCTL_WDT_ENABLE,        FPGA_IOCTL_FIFO_ENABLE_READ,
    FPGA_IOCTL_FIFO_DISABLE_READ, FPGA_IOCTL_FIFO_RESET,        FPGA_IOCTL_CLOCK_STROBE,      FPGA_IOCTL_SET_DAC,
    FPGA_IOCTL_SET_CLOCK_MODE,    FPGA_IOCTL_CONFIG_FRACDIV,    FPGA_IOCTL_SET_PIN18,         FPGA_IOCTL_SET_DRIVEN_CLOCK,
    FPGA_IOCTL_GET_CLOCK_STATUS,  FPGA_IOCTL_DPLL_INT_ENABLE,   FPGA_IOCTL_GET_SAMPLES_QUEUED, FPGA_IOCTL_GET_PFD_COUNT,
    FPGA_IOCTL_SET_REG38,         FPGA_IOCTL_SET_REG3C,         FPGA_IOCTL_TESTPOINT_BIT15,   FPGA_IOCTL_SET_PACKET_SIZE,
    FPGA_IOCTL_SET_FIFO_CONTROL,  FPGA_IOCTL_GET_REVISION,      FPGA_IOCTL_SET_CLEAR_FIFO,    FPGA_IOCTL_SET_CLEAR_I,
    FPGA_IOCTL_SET_CLEAR_Q,       FPGA_IOCTL_SET_FLASH_BIT3,
};
const uint32_t kDspCommands[] = {
    DSP_IOCTL_TEST,          DSP_IOCTL_TRACE_LEVEL,      DSP_IOCTL_PROG_START,       DSP_IOCTL_SET_PROG_ADDR,
    DSP_IOCTL_PROG_DONE,     DSP_IOCTL_GET_ASYNC_ERR,    DSP_IOCTL_SEND_CMD,         DSP_IOCTL_GET_STATUS,
    DSP_IOCTL_NEXT_CMD,      DSP_IOCTL_MOVE_TO_FPGA,     DSP_IOCTL_RESP_RESET,       DSP_IOCTL_RESP_SET_ADDR,
    DSP_IOCTL_RESP_SET_MAX_ADDR, DSP_IOCTL_RESP_SET_RO_ADDR, DSP_IOCTL_TEST_ASYNC_ERR, DSP_IOCTL_ACCEPT_PACKET,
    DSP_IOCTL_COPY_TO_FPGA,  DSP_IOCTL_SET_AM_DECIMATION,
};
const uint32_t kPanelCommands[] = {
    FP_IOCTL_TRACE_LEVEL, FP_IOCTL_SEND_PACKET, FP_IOCTL_ENABLE_RX, FP_IOCTL_NEXT_RX_PACKET, FP_IOCTL_SET_ALARMS,
    FP_IOCTL_CLR_ALARMS,  FP_IOCTL_SET_MP,      FP_IOCTL_SET_MS,    FP_IOCTL_SET_SEC_SCALE,
};

struct Board {
    Board()
    {
        kernel = std::make_unique<sim::Kernel>();
        dsp = std::make_unique<board::DspBoard>(*kernel);
        fpga = std::make_unique<board::FpgaDevice>(*kernel);
        uart1 = std::make_unique<board::Uart1OnBoard>(*kernel);
        uart1->addPanel(kTransaction ? 7 : 21, kTransaction);
        fuzz::loadModules(*kernel, {"pinctl.o", "wavepump.o", "ofdmlink.o", FUZZ_PANEL_MODULE ".o"});
        makeNodes();
        loadedClocks = fpga->model().clockEdges();
    }
    ~Board()
    {
        fuzz::unloadAndCheck(*kernel);
        uart1.reset();
        fpga.reset();
        dsp.reset();
        kernel.reset();
    }
    // After an input: the DSP back at power-on (its memory empty, held in
    // reset), so what one input programmed neither piles up nor reaches the
    // next, and the FPGA's clock edges coming as the modules' load left
    // them: a divider of a few cycles that an input started would otherwise
    // interrupt every later input millions of times a board second. The
    // modules stay loaded, and the FPGA's registers and the UART, which the
    // modules set up at load and keep their view of, stay as they are.
    void restart()
    {
        dsp->reset();
        fpga->model().restoreClockEdges(loadedClocks);
    }
    std::unique_ptr<sim::Kernel> kernel;
    std::unique_ptr<board::DspBoard> dsp;
    std::unique_ptr<board::FpgaDevice> fpga;
    std::unique_ptr<board::Uart1OnBoard> uart1;

private:
    board::FpgaModel::ClockEdges loadedClocks;
    static constexpr bool kTransaction = std::string_view(FUZZ_PANEL_MODULE) == "panelbus2";

    void makeNodes()
    {
        kernel->mknod("/dev/fpga_if", unsigned(kernel->majorOf("FPGA Driver")), 0);
        int dspMajor = -1, audioMajor = -1;
        for (const auto &d : kernel->charDevices()) {
            if (d.name != "DSP Driver")
                continue;
            if (dspMajor < 0)
                dspMajor = int(d.major);
            else
                audioMajor = int(d.major);
        }
        kernel->mknod("/dev/dsp_if", unsigned(dspMajor), 0);
        kernel->mknod("/dev/mps_audio", unsigned(audioMajor), 0);
        kernel->mknod("/dev/fp_if", unsigned(kernel->majorOf(kTransaction ? "Front Panel Interface New Protocol"
                                                                          : "Front Panel Interface")),
                      0);
    }
};

struct Open {
    int fd = -1;
    int device = 0;
};

uint32_t pickCommand(FuzzedDataProvider &in, int device)
{
    if (in.ConsumeIntegralInRange(0, 15) == 0)
        return in.ConsumeIntegral<uint32_t>();
    switch (device) {
    case 0:
        return in.PickValueInArray(kFpgaCommands);
    case 3:
        return in.PickValueInArray(kPanelCommands);
    default:
        return in.PickValueInArray(kDspCommands);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::prepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::useBoard();
    static Board b;
    sim::Kernel &k = *b.kernel;
    FuzzedDataProvider in(data, size);
    std::array<Open, 4> open;
    std::vector<uint8_t> buffer(16384);
    void *const bad = sim::Kernel::badUserAddress();

    for (int steps = 0; steps < 64 && in.remaining_bytes() > 0; steps++) {
        Open &slot = open[in.ConsumeIntegralInRange<size_t>(0, open.size() - 1)];
        const int op = in.ConsumeIntegralInRange(0, 7);
        if (op == 0) {
            if (slot.fd >= 0)
                k.close(slot.fd);
            slot.device = in.ConsumeIntegralInRange(0, 3);
            slot.fd = k.open(kDevices[slot.device], in.ConsumeBool() ? 0 /* O_RDONLY */ : 2 /* O_RDWR */);
            // Every descriptor is non-blocking: a blocking call with nothing
            // to wake it would only stop the run.
            if (slot.fd >= 0)
                k.setNonBlocking(slot.fd, true);
            continue;
        }
        if (slot.fd < 0)
            continue;
        const bool badBuffer = in.ConsumeIntegralInRange(0, 7) == 0;
        switch (op) {
        case 1:
            k.close(slot.fd);
            slot.fd = -1;
            break;
        case 2: {
            const size_t n = in.ConsumeIntegralInRange<size_t>(0, buffer.size());
            k.read(slot.fd, badBuffer ? bad : buffer.data(), n);
            break;
        }
        case 3: {
            const size_t n = in.ConsumeIntegralInRange<size_t>(0, buffer.size());
            std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(n);
            bytes.resize(n);
            k.write(slot.fd, badBuffer ? bad : bytes.data(), n);
            break;
        }
        case 4: {
            const uint32_t cmd = pickCommand(in, slot.device);
            unsigned long arg;
            const int kind = in.ConsumeIntegralInRange(0, 2);
            if (badBuffer) {
                arg = reinterpret_cast<unsigned long>(bad);
            } else if (kind == 0) {
                arg = in.ConsumeIntegral<uint32_t>();
            } else {
                std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(64);
                std::copy(bytes.begin(), bytes.end(), buffer.begin());
                arg = reinterpret_cast<unsigned long>(buffer.data());
            }
            k.ioctl(slot.fd, cmd, arg);
            break;
        }
        case 5: {
            std::vector<int> masks;
            k.pollWait({slot.fd}, &masks, in.ConsumeIntegralInRange<uint64_t>(0, 10 * sim::test::kMs));
            break;
        }
        case 6:
            k.advance(in.ConsumeIntegralInRange<uint64_t>(0, 50 * sim::test::kMs));
            break;
        case 7:
            k.setOwner(slot.fd, sim::Kernel::currentProcess());
            k.setAsync(slot.fd, in.ConsumeBool());
            break;
        }
    }
    for (Open &slot : open)
        if (slot.fd >= 0)
            k.close(slot.fd);
    k.takeSignals();
    fuzz::checkKernelLog(k);
    b.restart();
    fuzz::endInput();
    return 0;
}
