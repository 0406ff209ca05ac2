// The TI DSP on the board's PCI bus, as the host sees it: configuration
// space, a 4 MB memory window onto DSP memory paged by DSPP, a register
// window onto the DSP's memory-mapped registers (external-memory set-up,
// interrupt acknowledge) and an I/O window with the host port registers HSR,
// HDCR and DSPP. Registers are 32-bit little-endian on the bus; the window
// functions here take and give their numeric values.
//
// HDCR bit 0x1 resets the DSP and bit 0x2 interrupts it (the first interrupt
// after a reset starts a loaded image); both act on the write and read back 0.
// A reset sets HSR bit 0x4; the host may clear it. Time is the board's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "dsp_memory.h"
#include "platform/kernel/sim_board.h"

namespace board {

class DspFirmware;
class DspPci;

// DSP memory as the DSP itself and the tests see it: the page the memory
// window shows lives in the window's storage, every other page in DspMemory.
class DspView {
public:
    explicit DspView(DspPci &pci) : pci_(pci) {}
    void read(uint32_t addr, void *out, size_t n) const;
    void write(uint32_t addr, const void *in, size_t n);
    uint32_t readLe32(uint32_t addr) const;
    void writeLe32(uint32_t addr, uint32_t value);
    uint32_t readBe32(uint32_t addr) const;
    void setStuckBits(uint32_t addr, uint32_t mask, uint32_t value);

private:
    DspPci &pci_;
};

class DspPci {
public:
    static constexpr uint16_t kVendorId = 0x104c;
    static constexpr uint16_t kDeviceId = 0xa106;
    static constexpr uint8_t kRevisionId = 0x01;

    static constexpr uint32_t kMemWindowSize = 0x400000;
    static constexpr uint32_t kRegWindowSize = 0x800000;
    static constexpr uint32_t kIoWindowSize = 0x10;

    // I/O window
    static constexpr uint32_t kHsr = 0x0;
    static constexpr uint32_t kHdcr = 0x4;
    static constexpr uint32_t kDspp = 0x8;
    static constexpr uint32_t kHdcrReset = 0x1;
    static constexpr uint32_t kHdcrDspInt = 0x2;
    static constexpr uint32_t kHsrHeld = 0x4;

    // Register window
    static constexpr uint32_t kIntAckOffset = 0x400000;
    static constexpr uint32_t kIntAckBit = 0x10;

    struct RegWrite {
        uint64_t time;
        uint32_t offset;
        uint32_t value;
    };

    explicit DspPci(sim::Board &board);
    ~DspPci();
    DspPci(const DspPci &) = delete;
    DspPci &operator=(const DspPci &) = delete;

    // Power-on state: configuration space as built, the DSP held in reset
    // with no image, page 0, every register and all memory cleared, no
    // answer pending. Stuck bits stay (they are the hardware), and so do
    // the records, the firmware's behaviour settings and injected faults.
    void reset();

    // Where the board placed the three windows (bus addresses).
    void setBars(uint32_t mem, uint32_t regs, uint32_t io);

    uint32_t configRead(uint32_t offset, unsigned size) const;
    void configWrite(uint32_t offset, unsigned size, uint32_t value);

    void memRead(uint32_t offset, void *out, size_t n) const;
    void memWrite(uint32_t offset, const void *in, size_t n);
    uint32_t regRead32(uint32_t offset) const;
    void regWrite32(uint32_t offset, uint32_t value);
    uint32_t ioRead32(uint32_t offset) const;
    void ioWrite32(uint32_t offset, uint32_t value);

    // The DSP's interrupt request towards the host (level).
    void setIrqOutput(std::function<void(bool)> out) { irqOut_ = std::move(out); }
    bool irqAsserted() const { return irqPending_; }
    void raiseIrq();

    uint32_t page() const { return dspp_; }
    uint32_t dspAddress(uint32_t windowOffset) const {
        return (dspp_ << 22) + (windowOffset & (kMemWindowSize - 1));
    }

    // The storage of the memory window: the board maps it as the window's
    // memory, so the host and bus masters reach the selected page directly.
    uint8_t *window() { return window_.get(); }

    DspView &memory() { return view_; }
    const DspView &memory() const { return view_; }
    DspFirmware &firmware() { return *firmware_; }
    sim::ModelClock &clock() { return clock_; }

    // Records for tests.
    const std::vector<RegWrite> &regWrites() const { return regWrites_; }
    const std::vector<uint32_t> &dsppWrites() const { return dsppWrites_; }
    unsigned resets() const { return resets_; }
    unsigned hostInterrupts() const { return hostInterrupts_; }
    unsigned acknowledges() const { return acks_; }
    uint32_t hsr() const { return hsr_; }
    void clearRecords();

private:
    void hostReset();
    void hostInterrupt();
    void updateIrq();

    friend class DspView;
    void selectPage(uint32_t page);

    sim::ModelClock clock_;
    DspMemory store_;
    struct FreeWindow {
        void operator()(uint8_t *p) const;
    };
    std::unique_ptr<uint8_t, FreeWindow> window_;  // page-aligned, as a mapped window is
    DspView view_{*this};
    std::unique_ptr<DspFirmware> firmware_;
    std::function<void(bool)> irqOut_;

    uint32_t bars_[3] = {};
    uint8_t config_[256] = {};
    uint32_t barSizing_[3] = {};  // 1 while the host sizes a BAR
    uint32_t hsr_ = kHsrHeld;
    uint32_t hdcr_ = 0;
    uint32_t dspp_ = 0;
    uint32_t intAckReg_ = 0;
    bool irqPending_ = false;
    std::map<uint32_t, uint32_t> regFile_;  // words of the register window that were written

    std::vector<RegWrite> regWrites_;
    std::vector<uint32_t> dsppWrites_;
    unsigned resets_ = 0;
    unsigned hostInterrupts_ = 0;
    unsigned acks_ = 0;
};

}  // namespace board
