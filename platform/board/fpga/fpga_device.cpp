#include "fpga_device.h"

#include "platform/kernel/sim_gpio4xx.h"
#include "platform/kernel/sim_kernel.h"

namespace fpga {

FpgaDevice::FpgaDevice(sim::Kernel &kernel, const FpgaParams &params, uint32_t base)
    : kernel_(kernel), board_(kernel.board()), model_(params), base_(base) {
    model_.irqRouted = [this] { return !kernel_.gpio().isGpio(kIrqPin); };
    model_.irqChanged = [this](bool level) { board_.setLine(kIrq, level); };
    model_.dmaRequested = [this](uint64_t) { kernel_.dma().request(kDmaChannel); };
    board_.mapRegisters(base_, kWindow, sim::Endian::Big, this, "FPGA");
    kernel_.dma().attach(kDmaChannel, this);
    reschedule();
}

FpgaDevice::~FpgaDevice() {
    if (event_) board_.cancel(event_);
    kernel_.dma().attach(kDmaChannel, nullptr);
    board_.unmap(base_);
    board_.setLine(kIrq, false);
}

void FpgaDevice::sync() {
    model_.advanceTo(board_.now());
    model_.refreshIrq();
    reschedule();
}

void FpgaDevice::setReferences(uint16_t presence) {
    model_.setReferences(presence, board_.now());
    reschedule();
}

void FpgaDevice::inject(uint16_t statusBits) {
    model_.advanceTo(board_.now());
    model_.inject(statusBits);
    reschedule();
}

void FpgaDevice::reschedule() {
    uint64_t t = 0;
    if (!model_.nextEventTime(&t)) {
        if (event_) board_.cancel(event_);
        event_ = 0;
        return;
    }
    if (event_ && eventAt_ == t) return;
    if (event_) board_.cancel(event_);
    eventAt_ = t;
    event_ = board_.schedule(t, [this] {
        event_ = 0;
        onEvent();
    });
}

void FpgaDevice::onEvent() {
    model_.advanceTo(board_.now());
    reschedule();
}

uint32_t FpgaDevice::read(uint32_t off, unsigned width) {
    // The pin may have changed function since the last access.
    model_.refreshIrq();
    uint32_t v = 0;
    if (width == 2) {
        v = model_.read16(off, board_.now());
    } else if (width == 4) {
        v = (uint32_t(model_.read16(off, board_.now())) << 16) | model_.read16(off + 2, board_.now());
    } else {
        const uint16_t r = model_.read16(off & ~1u, board_.now());
        v = (off & 1) ? (r & 0xff) : (r >> 8);
    }
    reschedule();
    return v;
}

void FpgaDevice::write(uint32_t off, unsigned width, uint32_t value) {
    model_.refreshIrq();
    if (width == 4) {
        model_.write16(off, static_cast<uint16_t>(value >> 16), board_.now());
        model_.write16(off + 2, static_cast<uint16_t>(value), board_.now());
    } else {
        model_.write16(off, static_cast<uint16_t>(value), board_.now());
    }
    reschedule();
}

uint32_t FpgaDevice::accept(const uint8_t *data, uint32_t bytes, unsigned width) {
    (void)width;  // the FIFO port takes 16-bit units whatever the channel says
    uint32_t taken = 0;
    while (taken + 2 <= bytes) {
        const uint16_t unit = static_cast<uint16_t>((data[taken] << 8) | data[taken + 1]);
        if (!model_.fifoPush(unit, board_.now())) break;
        taken += 2;
    }
    reschedule();
    return taken;
}

}  // namespace fpga
