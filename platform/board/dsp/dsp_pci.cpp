/*
 * Models the DSP's PCI function: a configuration space whose three BARs answer the all-ones sizing
 * probe, a memory window that shows one 4 MB page of DspMemory chosen by DSPP, a register window
 * of remembered words with an interrupt-acknowledge bit, and the three host-port I/O registers.
 * Host writes into the memory window and page changes are reported to the firmware through
 * noteWrite, and HDCR writes reach it as a reset or an interrupt. The interrupt request is a level
 * held in irqPending_, and updateIrq passes it to the callback after each change. reset() rebuilds
 * the power-on state, but BAR addresses, stuck bits and the records stay.
 */
#include "dsp_pci.h"
#include "platform/kernel/model_history.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dsp_firmware.h"

namespace board {

namespace {

// Each size is a power of two, so ~(size - 1) is the address mask a sizing probe reads back:
// 0x400000 gives 0xFFC00000.
constexpr uint32_t kBarSize[3] = {DspPci::kMemWindowSize, DspPci::kRegWindowSize,
                                  DspPci::kIoWindowSize};
// Bit 0 set marks a BAR as I/O space in PCI configuration space, so the I/O BAR always reads with
// its low bit 1.
constexpr uint32_t kBarFlags[3] = {0x0, 0x0, 0x1};  // two memory BARs, one I/O BAR

// Configuration space is little-endian; put32 writes the low half first.
void put16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void put32(uint8_t *p, uint32_t v) { put16(p, uint16_t(v)); put16(p + 2, uint16_t(v >> 16)); }

}  // namespace

// clock_ and the firmware must exist before reset() runs, since reset() cancels the clock's events
// and resets the firmware; bars_ is still all zero here, so the BARs read 0 until setBars.
DspPci::DspPci(sim::Board &board)
    : clock_(board),
      firmware_(std::make_unique<DspFirmware>(*this)) {
    reset();
}

DspPci::~DspPci() = default;

void DspPci::reset() {
    // Pending events are dropped first, so an answer scheduled before the reset cannot land in the
    // cleared memory or raise the interrupt afterwards.
    clock_.cancelAll();
    firmware_->reset();
    // clear() zeroes every byte but keeps the stuck bits; selecting page 0 afterwards puts them
    // into the window again.
    store_.clear();
    store_.select(0);
    std::memset(config_, 0, sizeof config_);
    std::memset(barSizing_, 0, sizeof barSizing_);
    put16(config_ + 0x00, kVendorId);
    put16(config_ + 0x02, kDeviceId);
    put16(config_ + 0x06, 0x0280);  // fast back-to-back, medium DEVSEL
    config_[0x08] = kRevisionId;
    config_[0x0A] = 0x80;           // signal processing controller, other
    config_[0x0B] = 0x11;
    config_[0x0E] = 0x00;           // ordinary header
    // The interrupt line starts at 29; configWrite lets the host overwrite it with a byte write.
    config_[0x3C] = 29;
    config_[0x3D] = 1;              // INTA
    // Reapplies the addresses last given to setBars, so a reset keeps the BARs where the board put
    // them, whatever the host wrote through configWrite.
    setBars(bars_[0], bars_[1], bars_[2]);
    hsr_ = kHsrHeld;
    hdcr_ = 0;
    dspp_ = 0;
    intAckReg_ = 0;
    regFile_.clear();
    irqPending_ = false;
    // Drives the line low right away, in case it was high before the reset.
    updateIrq();
}

void DspPci::setBars(uint32_t mem, uint32_t regs, uint32_t io) {
    const uint32_t bars[3] = {mem, regs, io};
    bars_[0] = mem;
    bars_[1] = regs;
    bars_[2] = io;
    // The low bits are masked and the type flag ORed in: an I/O base of 0x1000 reads back as
    // 0x1001.
    for (int i = 0; i < 3; ++i) put32(config_ + 0x10 + 4 * i, (bars[i] & ~(kBarSize[i] - 1)) | kBarFlags[i]);
}

uint32_t DspPci::configRead(uint32_t offset, unsigned size) const {
    // Sizes other than 1, 2 and 4 read as all ones, as from an absent device.
    if (size != 1 && size != 2 && size != 4) return 0xFFFFFFFFu;
    if (offset >= 0x10 && offset < 0x1C && (offset & 3) == 0 && size == 4) {
        const unsigned bar = (offset - 0x10) / 4;
        // Only an aligned dword read of a BAR that is being sized returns the size mask; byte and
        // word reads still see the stored address.
        if (barSizing_[bar]) return ~(kBarSize[bar] - 1) | kBarFlags[bar];
    }
    uint32_t v = 0;
    // Bytes past the 256-byte space add nothing, so a read that runs over the end gives zeros in
    // its high bytes.
    for (unsigned i = 0; i < size && offset + i < sizeof config_; ++i)
        v |= uint32_t(config_[offset + i]) << (8 * i);
    return v;
}

void DspPci::configWrite(uint32_t offset, unsigned size, uint32_t value) {
    if (offset >= 0x10 && offset < 0x1C && (offset & 3) == 0 && size == 4) {
        const unsigned bar = (offset - 0x10) / 4;
        // All ones starts sizing and any other value ends it; the new address goes into config_
        // only, not into bars_, so reset() brings back the setBars address.
        barSizing_[bar] = value == 0xFFFFFFFFu;
        if (!barSizing_[bar]) put32(config_ + offset, (value & ~(kBarSize[bar] - 1)) | kBarFlags[bar]);
        return;
    }
    // Only the command register and the interrupt line are writable here.
    if (offset == 0x04 && size >= 2) put16(config_ + 0x04, uint16_t(value & 0x0147));
    // The interrupt line takes only a byte write at exactly 0x3C.
    if (offset == 0x3C && size == 1) config_[0x3C] = uint8_t(value);
}

void DspPci::memRead(uint32_t offset, void *out, size_t n) const {
    offset &= kMemWindowSize - 1;
    // Bytes past the 4 MB window are not in the page: from offset 0x3FFFFE a 4-byte read takes 2
    // bytes from memory and returns 0xFF for the other 2.
    const size_t inside = std::min<size_t>(n, kMemWindowSize - offset);
    store_.read((dspp_ << 22) + offset, out, inside);
    if (inside < n) std::fill(static_cast<uint8_t *>(out) + inside, static_cast<uint8_t *>(out) + n, 0xFF);
}

void DspPci::memWrite(uint32_t offset, const void *in, size_t n) {
    offset &= kMemWindowSize - 1;
    const size_t inside = std::min<size_t>(n, kMemWindowSize - offset);  // the rest misses the window
    // The DSP address is the page times 4 MB plus the offset; only the bytes actually stored are
    // reported to the firmware.
    const uint32_t addr = (dspp_ << 22) + offset;
    store_.write(addr, in, inside);
    firmware_->noteWrite(addr, inside);
}

uint32_t DspPci::regRead32(uint32_t offset) const {
    // The acknowledge bit is never stored; it reads as 1 only while an interrupt is pending.
    if (offset == kIntAckOffset) return intAckReg_ | (irqPending_ ? kIntAckBit : 0);
    auto it = regFile_.find(offset);
    return it == regFile_.end() ? 0 : it->second;
}

void DspPci::regWrite32(uint32_t offset, uint32_t value) {
    // Every write is recorded with its time, acknowledge writes included, before it takes effect.
    sim::keepRecent(regWrites_, {clock_.now(), offset, value});
    if (offset == kIntAckOffset) {
        // The other bits of the acknowledge word are kept for read-back; writing the bit with 1
        // clears the request and counts one acknowledge.
        intAckReg_ = value & ~kIntAckBit;
        if (value & kIntAckBit) {
            ++acks_;
            irqPending_ = false;
            updateIrq();
        }
        return;
    }
    regFile_[offset] = value;
}

uint32_t DspPci::ioRead32(uint32_t offset) const {
    switch (offset) {
    case kHsr: return hsr_;
    case kHdcr: return hdcr_;
    case kDspp: return dspp_;
    // Offsets other than the three registers read as 0 and ignore writes.
    default: return 0;
    }
}

void DspPci::ioWrite32(uint32_t offset, uint32_t value) {
    switch (offset) {
    case kHsr:
        hsr_ = value;
        break;
    case kHdcr:
        // The action bits are never stored, so HDCR reads back without them; with both bits in one
        // write, the reset acts before the interrupt.
        hdcr_ = value & ~(kHdcrReset | kHdcrDspInt);
        if (value & kHdcrReset) hostReset();
        if (value & kHdcrDspInt) hostInterrupt();
        break;
    case kDspp:
        // Only the low 10 bits select a page, so 0x400 wraps to page 0, while the record below
        // keeps the value as written.
        selectPage(value & 0x3FF);  // 1024 pages of 4 MB
        sim::keepRecent(dsppWrites_, value);
        break;
    default:
        break;
    }
}

void DspPci::selectPage(uint32_t page) {
    // Reselecting the current page neither remaps nor tells the firmware anything.
    if (page == dspp_) return;
    store_.select(page);
    dspp_ = page;
    // Host writes into a mapped window go straight to its storage; a page
    // outside the buffers is selected only to load an image.
    firmware_->noteWrite(page << 22, 1);
}

// DspView reaches DspMemory by DSP address, whatever page is selected, and does not report writes
// to the firmware, so the DSP's own writes never count as host loads.
void DspView::read(uint32_t addr, void *out, size_t n) const { pci_.store_.read(addr, out, n); }

void DspView::write(uint32_t addr, const void *in, size_t n) { pci_.store_.write(addr, in, n); }

uint8_t *DspView::at(uint32_t addr) { return pci_.store_.at(addr); }

uint32_t DspView::readLe32(uint32_t addr) const {
    uint8_t b[4];
    read(addr, b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void DspView::writeLe32(uint32_t addr, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    write(addr, b, 4);
}

uint32_t DspView::readBe32(uint32_t addr) const {
    uint8_t b[4];
    read(addr, b, 4);
    return uint32_t(b[3]) | uint32_t(b[2]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 24;
}

void DspView::setStuckBits(uint32_t addr, uint32_t mask, uint32_t value) { pci_.store_.setStuckBits(addr, mask, value); }

void DspPci::raiseIrq() {
    irqPending_ = true;
    updateIrq();
}

void DspPci::hostReset() {
    // Unlike reset(), this keeps memory, configuration space, the page and the register window; it
    // sets the held bit, drops the request and resets the firmware.
    ++resets_;
    hsr_ |= kHsrHeld;
    irqPending_ = false;
    updateIrq();
    firmware_->reset();
}

void DspPci::hostInterrupt() {
    ++hostInterrupts_;
    firmware_->hostInterrupt();
}

void DspPci::updateIrq() {
    // With no callback set, the level is only kept in irqPending_; the callback is called even
    // when the level has not changed.
    if (irqOut_) irqOut_(irqPending_);
}

void DspPci::clearRecords() {
    regWrites_.clear();
    dsppWrites_.clear();
    // Clears only the records; no device state changes.
    resets_ = hostInterrupts_ = acks_ = 0;
}

}  // namespace board
