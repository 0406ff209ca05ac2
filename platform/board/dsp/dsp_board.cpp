/*
 * Wires the DSP model into the simulated board as a PCI function. The constructor publishes three
 * BARs and maps the memory window either straight onto the model's page bytes or through
 * TrappedWindow. It maps the register and host-port windows through two Registers blocks that
 * differ only in their io flag. The model's interrupt output goes through updateLine, which also
 * checks GPIO state. The destructor undoes the mappings and drops the line, and config-space
 * accesses pass straight to DspPci.
 */
#include "dsp_board.h"

#include "platform/kernel/sim_gpio4xx.h"
#include "platform/kernel/sim_kernel.h"

namespace board {

// Members are built in header order, so board_ is set before dsp_ takes it. regs_ and io_ share
// one class, and their flag picks the register path or the host-port path.
DspBoard::DspBoard(sim::Kernel &kernel, Window window)
    : sim::PciFunction(DspPci::kVendorId, DspPci::kDeviceId, DspPci::kRevisionId),
      kernel_(kernel),
      board_(kernel.board()),
      dsp_(board_),
      regs_(dsp_, board_, false),
      io_(dsp_, board_, true),
      trapped_(dsp_) {
    dsp_.setBars(kMemPhys, kRegPhys, kIoPci);
    setResource(0, {kMemPhys, kMemPhys + DspPci::kMemWindowSize - 1, false});
    setResource(1, {kRegPhys, kRegPhys + DspPci::kRegWindowSize - 1, false});
    setResource(2, {kIoPci, kIoPci + DspPci::kIoWindowSize - 1, true});
    // Memory maps the model's page bytes so the host reaches them directly. Trapped maps a
    // big-endian register block instead, so every access runs through trapped_ and the model's own
    // memory calls.
    if (window == Window::Memory)
        board_.mapMemory(kMemPhys, DspPci::kMemWindowSize, "DSP memory window", dsp_.window());
    else
        board_.mapRegisters(kMemPhys, DspPci::kMemWindowSize, sim::Endian::Big, &trapped_, "DSP memory window");
    board_.mapRegisters(kRegPhys, DspPci::kRegWindowSize, sim::Endian::Little, &regs_, "DSP registers");
    board_.mapRegisters(PciFunction::kPciIoBase + kIoPci, DspPci::kIoWindowSize, sim::Endian::Little, &io_,
                        "DSP host port");
    // The callback captures this, which is why the destructor clears it first: a later change on
    // the model's interrupt output can no longer reach a destroyed board.
    dsp_.setIrqOutput([this](bool) { updateLine(); });
    board_.addPciFunction(this);
}

DspBoard::~DspBoard() {
    dsp_.setIrqOutput(nullptr);
    board_.unmap(kMemPhys);
    board_.unmap(kRegPhys);
    board_.unmap(PciFunction::kPciIoBase + kIoPci);
    board_.setLine(kIrq, false);
}

void DspBoard::reset() {
    dsp_.reset();
    updateLine();
}

uint32_t DspBoard::configRead(uint32_t where, unsigned width) { return dsp_.configRead(where, width); }

void DspBoard::configWrite(uint32_t where, unsigned width, uint32_t value) {
    dsp_.configWrite(where, width, value);
}

// The request reaches the interrupt controller only through the pin's
// external-interrupt function; as a GPIO the pin carries nothing to it.
void DspBoard::updateLine() {
    board_.setLine(kIrq, dsp_.irqAsserted() && !kernel_.gpio().isGpio(kIrqPin));
}

// The host port and the register window are 32-bit registers: anything but
// an aligned word access is a driver's mistake.
bool DspBoard::Registers::wholeWord(const char *what, uint32_t off, unsigned width) {
    if (width == 4 && (off & 3u) == 0) return true;
    board_.guestError("DSP %s: %u-byte %s at offset 0x%x; its registers are aligned 32-bit words",
                      io_ ? "host port" : "registers", width, what, off);
    return false;
}

uint32_t DspBoard::Registers::read(uint32_t off, unsigned width) {
    // A narrow or misaligned read is reported but still answered. The aligned word is read and the
    // addressed lanes are returned: off 0x6 with width 2 reads the word at 0x4, shifts it by 16
    // and masks 0xFFFF.
    wholeWord("read", off, width);
    const uint32_t word = io_ ? dsp_.ioRead32(off & ~3u) : dsp_.regRead32(off & ~3u);
    if (width == 4) return word;
    const unsigned shift = 8 * (off & 3u);
    return (word >> shift) & (width == 2 ? 0xFFFFu : 0xFFu);
}

void DspBoard::Registers::write(uint32_t off, unsigned width, uint32_t value) {
    // A part of a word is dropped.
    if (!wholeWord("write", off, width)) return;
    if (io_)
        dsp_.ioWrite32(off, value);
    else
        dsp_.regWrite32(off, value);
}

uint32_t DspBoard::TrappedWindow::read(uint32_t off, unsigned width) {
    // b holds four bytes, so width stays within 1..4. The byte at off becomes the most
    // significant: bytes 12 34 read with width 2 give 0x1234.
    uint8_t b[4] = {};
    dsp_.memRead(off, b, width);
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) v = (v << 8) | b[i];
    return v;
}

void DspBoard::TrappedWindow::write(uint32_t off, unsigned width, uint32_t value) {
    uint8_t b[4];
    // Inverse of read: the top byte of the width-byte value goes to off, so 0x1234 with width 2
    // stores 12 and then 34.
    for (unsigned i = 0; i < width; ++i) b[i] = uint8_t(value >> (8 * (width - 1 - i)));
    dsp_.memWrite(off, b, width);
}

}  // namespace board
