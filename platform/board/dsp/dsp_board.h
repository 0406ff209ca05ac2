// The DSP model plugged into the simulated board: a PCI function whose
// memory window is mapped as memory (the selected page; or, for tests of
// damaged memory, as a block whose every access the model sees), whose register and
// host-port windows are little-endian register blocks, and whose interrupt
// request reaches line 29 through GPIO pin 21 while that pin is in its
// external-interrupt function.
#pragma once

#include <cstdint>

#include "dsp_pci.h"
#include "platform/kernel/sim_board.h"

namespace sim {
class Kernel;
}

namespace board {

class DspBoard : public sim::PciFunction {
public:
    // Bus addresses of the three windows.
    static constexpr uint32_t kMemPhys = 0x80000000u;
    static constexpr uint32_t kRegPhys = 0x80800000u;
    static constexpr uint32_t kIoPci = 0x00001000u;   // PCI I/O address
    static constexpr unsigned kIrq = 29;
    static constexpr int kIrqPin = 21;

    enum class Window {
        Memory,    // the host and bus masters reach the page directly: fast
        Trapped,   // every access goes through the model: stuck bits show at once
    };

    explicit DspBoard(sim::Kernel &kernel, Window window = Window::Memory);
    ~DspBoard() override;
    DspBoard(const DspBoard &) = delete;
    DspBoard &operator=(const DspBoard &) = delete;

    // Power-on state of the DSP (DspPci::reset) and its interrupt line.
    void reset();

    DspPci &dsp() { return dsp_; }
    DspFirmware &firmware() { return dsp_.firmware(); }

    uint32_t configRead(uint32_t where, unsigned width) override;
    void configWrite(uint32_t where, unsigned width, uint32_t value) override;

private:
    class Registers : public sim::RegisterBlock {
    public:
        Registers(DspPci &dsp, sim::Board &board, bool io) : dsp_(dsp), board_(board), io_(io) {}
        uint32_t read(uint32_t off, unsigned width) override;
        void write(uint32_t off, unsigned width, uint32_t value) override;

    private:
        bool wholeWord(const char *what, uint32_t off, unsigned width);

        DspPci &dsp_;
        sim::Board &board_;
        bool io_;
    };

    // The memory window as a big-endian block: bytes in memory order.
    class TrappedWindow : public sim::RegisterBlock {
    public:
        explicit TrappedWindow(DspPci &dsp) : dsp_(dsp) {}
        uint32_t read(uint32_t off, unsigned width) override;
        void write(uint32_t off, unsigned width, uint32_t value) override;

    private:
        DspPci &dsp_;
    };

    void updateLine();

    sim::Kernel &kernel_;
    sim::Board &board_;
    DspPci dsp_;
    Registers regs_;
    Registers io_;
    TrappedWindow trapped_;
};

}  // namespace board
