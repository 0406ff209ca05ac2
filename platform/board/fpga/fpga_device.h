// The FPGA plugged into the simulated board: its register block on the bus
// at the module's ferrow_fpga_addr, its FIFO on DMA channel 0, its
// interrupt on line 25 (while pin 17 is in its interrupt function) and its
// own events on the board clock.
#pragma once

#include <cstdint>

#include "fpga_model.h"
#include "platform/kernel/sim_board.h"
#include "platform/kernel/sim_dma4xx.h"

namespace sim {
class Kernel;
}

namespace fpga {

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

    FpgaModel &model() { return model_; }
    // Brings the model up to board time (tests call this before looking).
    void sync();
    void setReferences(uint16_t presence);
    void inject(uint16_t statusBits);

    uint32_t read(uint32_t off, unsigned width) override;
    void write(uint32_t off, unsigned width, uint32_t value) override;
    uint32_t accept(const uint8_t *data, uint32_t bytes, unsigned width) override;

private:
    void reschedule();
    void onEvent();

    sim::Kernel &kernel_;
    sim::Board &board_;
    FpgaModel model_;
    uint32_t base_;
    sim::Board::EventId event_ = 0;
    uint64_t eventAt_ = 0;
};

}  // namespace fpga
