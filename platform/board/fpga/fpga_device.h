// The FPGA plugged into the simulated board: its register block on the bus
// at the module's ferrow_fpga_addr, its FIFO on DMA channel 0, its
// interrupt on line 25 (while pin 17 is in its interrupt function). The
// model keeps its own events on the board clock.
#pragma once

#include <cstdint>

#include "fpga_model.h"
#include "platform/kernel/sim_board.h"
#include "platform/kernel/sim_dma4xx.h"

namespace sim {
class Kernel;
}

namespace board {

class FpgaDevice : public sim::RegisterBlock, public sim::DmaPeripheral {
public:
    static constexpr uint32_t kDefaultBase = 0x70000000u;
    static constexpr uint32_t kWindow = 0x10000;
    static constexpr unsigned kIrq = 25;
    static constexpr int kIrqPin = 17;
    static constexpr unsigned kDmaChannel = 0;

    explicit FpgaDevice(sim::Kernel &kernel, const FpgaParams &params = FpgaParams(), uint32_t base = kDefaultBase);
    ~FpgaDevice() override;
    FpgaDevice(const FpgaDevice &) = delete;
    FpgaDevice &operator=(const FpgaDevice &) = delete;

    // Power-on state of the FPGA (FpgaModel::reset).
    void reset() { model_.reset(); }

    FpgaModel &model() { return model_; }
    // Brings the model up to board time (tests call this before looking).
    void sync() { model_.sync(); }
    void setReferences(uint16_t presence) { model_.setReferences(presence); }
    void inject(uint16_t statusBits) { model_.inject(statusBits); }

    // The registers are 16 bits wide; another width is reported as a guest
    // error and still reaches the registers it covers.
    uint32_t read(uint32_t off, unsigned width) override;
    void write(uint32_t off, unsigned width, uint32_t value) override;
    uint32_t accept(const uint8_t *data, uint32_t bytes, unsigned width) override;

private:
    void checkWidth(const char *what, uint32_t off, unsigned width);

    sim::Kernel &kernel_;
    sim::Board &board_;
    FpgaModel model_;
    uint32_t base_;
};

}  // namespace board
