// The whole board the daemon runs on: every model its hardware has, on one
// simulated kernel. The FPGA with its FIFO on DMA channel 0, the DSP on PCI
// (its responses reach the sample ring by DMA channel 3), UART1 with the
// RS-485 transceiver and a front panel on the pair, and the processor's GPIO
// and DMA controller that come with the kernel.
//
// A test declares an EngineBoard (a kernel driven by hand and its hardware)
// before anything of the daemon exists; a run's board gets the same hardware
// when the daemon's first kernel call boots it (engine_board_startup.cpp).
#pragma once

#include "dsp_board.h"
#include "fpga_device.h"
#include "uart1_board.h"

#include "platform/kernel/sim_kernel.h"

namespace board {

struct EngineBoardOptions {
    FpgaParams fpga;
    DspBoard::Window dspWindow = DspBoard::Window::Memory;
    // The panel on the RS-485 pair speaks the transaction protocol (57600
    // bit/s, ninth bit), as the daemon's default panel module does; false:
    // the status protocol (19200 bit/s).
    bool transactionPanel = true;
};

// The models, attached to a kernel that outlives them.
class EngineHardware {
public:
    explicit EngineHardware(sim::Kernel &kernel, const EngineBoardOptions &options = EngineBoardOptions());
    EngineHardware(const EngineHardware &) = delete;
    EngineHardware &operator=(const EngineHardware &) = delete;

    FpgaDevice &fpga() { return fpga_; }
    DspBoard &dsp() { return dsp_; }
    Uart1OnBoard &uart1() { return uart1_; }
    PanelPeer &panel() { return *panel_; }

private:
    FpgaDevice fpga_;
    DspBoard dsp_;
    Uart1OnBoard uart1_;
    PanelPeer *panel_;
};

// A test's whole board: a fresh kernel whose clock the test drives, and the
// hardware on it. Only one exists at a time, as only one kernel does.
class EngineBoard {
public:
    explicit EngineBoard(const EngineBoardOptions &options = EngineBoardOptions(),
                         const sim::KernelOptions &kernelOptions = sim::KernelOptions());

    sim::Kernel &kernel() { return kernel_; }
    FpgaDevice &fpga() { return hardware_.fpga(); }
    DspBoard &dsp() { return hardware_.dsp(); }
    Uart1OnBoard &uart1() { return hardware_.uart1(); }
    PanelPeer &panel() { return hardware_.panel(); }
    EngineHardware &hardware() { return hardware_; }

    // Loads the modules the board's start-up loads ("pinctl.o", "wavepump.o",
    // "ofdmlink.o", in that order); 0, or the first failure's -errno.
    int loadStartupModules();

private:
    sim::Kernel kernel_;
    EngineHardware hardware_;
};

}  // namespace board
