/*
 * Puts FpgaModel on the simulated bus. The constructor wires the model's interrupt and DMA
 * callbacks to the kernel's GPIO, board line and DMA channel, maps the registers big-endian and
 * attaches the FIFO port; the destructor undoes each. Accesses of other widths are reported, then
 * split or narrowed onto 16-bit registers.
 */
#include "fpga_device.h"

#include "platform/kernel/sim_gpio4xx.h"
#include "platform/kernel/sim_kernel.h"

namespace board {

FpgaDevice::FpgaDevice(sim::Kernel &kernel, const FpgaParams &params, uint32_t base)
    : kernel_(kernel), board_(kernel.board()), model_(board_, params), base_(base) {
    // The pin counts as routed whenever the GPIO block says it is not a GPIO.
    model_.irqRouted = [this] { return !kernel_.gpio().isGpio(kIrqPin); };
    model_.irqChanged = [this](bool level) { board_.setLine(kIrq, level); };
    model_.dmaRequested = [this] { kernel_.dma().request(kDmaChannel); };
    board_.mapRegisters(base_, kWindow, sim::Endian::Big, this, "FPGA");
    kernel_.dma().attach(kDmaChannel, this);
    model_.sync();
}

FpgaDevice::~FpgaDevice() {
    model_.irqChanged = nullptr;
    model_.dmaRequested = nullptr;
    kernel_.dma().attach(kDmaChannel, nullptr);
    board_.unmap(base_);
    board_.setLine(kIrq, false);
}

void FpgaDevice::checkWidth(const char *what, uint32_t off, unsigned width) {
    if (width != 2)
        board_.guestError("FPGA: %u-byte %s at offset 0x%x; its registers are 16 bits wide", width, what, off);
}

uint32_t FpgaDevice::read(uint32_t off, unsigned width) {
    checkWidth("read", off, width);
    // The pin may have changed function since the last access.
    model_.refreshIrq();
    if (width == 2) return model_.read16(off);
    // A 4-byte read joins two registers, the one at off as the high half.
    if (width == 4) return (uint32_t(model_.read16(off)) << 16) | model_.read16(off + 2);
    const uint16_t r = model_.read16(off & ~1u);
    // A byte read takes the register holding it: an even offset gives its high byte, an odd one
    // its low byte.
    return (off & 1) ? (r & 0xff) : (r >> 8);
}

void FpgaDevice::write(uint32_t off, unsigned width, uint32_t value) {
    checkWidth("write", off, width);
    model_.refreshIrq();
    if (width == 4) {
        model_.write16(off, static_cast<uint16_t>(value >> 16));
        model_.write16(off + 2, static_cast<uint16_t>(value));
    } else {
        model_.write16(off, static_cast<uint16_t>(value));
    }
}

uint32_t FpgaDevice::accept(const uint8_t *data, uint32_t bytes, unsigned width) {
    (void)width;  // the FIFO port takes 16-bit units whatever the channel says
    return model_.fifoPush(data, bytes);
}

}  // namespace board
