// S-record images as the DSP image loader reads them from the flash, on
// the simulated board with the DSP on the PCI bus and ofdmlink loaded.
// The input is the image file.
#include <csignal>
#include <memory>

#include "config/ferrow_config.h"
#include "fuzz/fuzz_support.h"
#include "hwif/dsp_if.h"
#include "link/vrl_if.h"
#include "panel/fp_if.h"
#include "platform/board/dsp/dsp_board.h"
#include "platform/board/fpga/fpga_device.h"
#include "platform/kernel/sim_kernel.h"

namespace {

struct Board {
    Board()
    {
        signal(SIGIO, SIG_IGN);
        kernel = std::make_unique<sim::Kernel>();
        dspBoard = std::make_unique<board::DspBoard>(*kernel);
        fpgaDevice = std::make_unique<board::FpgaDevice>(*kernel);
        fuzz::loadModules(*kernel, {"pinctl.o", "wavepump.o", "ofdmlink.o"});
        panel = std::make_unique<fp_if>(&config, "/dev/fp_if");
        dsp = std::make_unique<dsp_if>(&pool, "/dev/dsp_if");
        dsp->setFriends(&config, panel.get(), nullptr);
        if (dsp->devOpen() != 0)
            fuzz::fail("cannot open /dev/dsp_if");
    }
    ~Board()
    {
        dsp.reset();
        panel.reset();
        fuzz::unloadAndCheck(*kernel);
        fpgaDevice.reset();
        dspBoard.reset();
        kernel.reset();
    }
    std::unique_ptr<sim::Kernel> kernel;
    std::unique_ptr<board::DspBoard> dspBoard;
    std::unique_ptr<board::FpgaDevice> fpgaDevice;
    ferrow_config config{true};
    vrl_if pool;
    std::unique_ptr<fp_if> panel;
    std::unique_ptr<dsp_if> dsp;
};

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
    fuzz::writeBoardFile("/tmp/image.m0", data, size);
    b.dsp->dspProgram("/tmp/image.m0");
    fuzz::checkKernelLog(*b.kernel);
    // The DSP back at power-on (its memory empty), so an image's pages
    // neither pile up nor reach the next input.
    b.dspBoard->reset();
    fuzz::endInput();
    return 0;
}
