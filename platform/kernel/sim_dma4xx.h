// The processor's 4xx DMA controller: four channels at DCR 0x100-0x11f,
// the status register at 0x120 (write 1 to clear), channel n's interrupt
// on line 5 + n (level: the channel's interrupt enabled and any of its
// terminal-count, end-of-transfer or error bits set).
//
// Memory-to-memory moves the bytes over the board's bus at the copy rate,
// ending at once when the rate is 0. Memory-to-peripheral offers the data
// to the peripheral attached to the channel, which takes what it can;
// when it has room again it calls request(ch). The count register holds
// at most 65535 transfers of the channel's width.
#pragma once

#include "platform/kernel/sim_board.h"

#include <cstdint>
#include <vector>

namespace sim {

// A device on a channel's request and acknowledge lines (peripheral mode).
class DmaPeripheral {
public:
    virtual ~DmaPeripheral() = default;
    // Memory to peripheral: bytes in memory order, a whole number of
    // transfers of width bytes. Returns the bytes taken now (a multiple of
    // width, possibly 0).
    virtual uint32_t accept(const uint8_t *data, uint32_t bytes, unsigned width) = 0;
    // Peripheral to memory: fills up to bytes; returns the bytes given.
    virtual uint32_t provide(uint8_t * /*data*/, uint32_t /*bytes*/, unsigned /*width*/) { return 0; }
};

class Dma4xx : public DcrDevice {
public:
    static constexpr unsigned kChannels = 4;
    static constexpr uint32_t kDcrBase = 0x100;
    static constexpr uint32_t kStatusDcr = 0x120;
    static constexpr uint32_t kMaxTransfers = 65535;
    static constexpr unsigned irqOf(unsigned ch) { return 5 + ch; }

    explicit Dma4xx(Board &board);
    ~Dma4xx() override;

    void attach(unsigned ch, DmaPeripheral *peripheral);
    // The peripheral on ch can take (or give) data again.
    void request(unsigned ch);
    // Memory-to-memory speed in bytes per second; 0: instantaneous.
    void setCopyRate(uint64_t bytesPerSecond) { copyRate_ = bytesPerSecond; }
    // The next transfer on ch ends with the channel's error bit.
    void injectError(unsigned ch);

    // Registers as the kernel sees them.
    uint32_t control(unsigned ch) const;
    uint32_t count(unsigned ch) const;        // transfers left
    uint32_t source(unsigned ch) const;
    uint32_t destination(unsigned ch) const;
    uint32_t status() const;
    bool busy(unsigned ch) const;

    // What tests look at: one record per finished (or failed) transfer.
    struct Transfer {
        unsigned channel;
        uint64_t startNs;
        uint64_t endNs;
        uint32_t source;
        uint32_t destination;     // 0 in peripheral mode
        uint32_t bytes;           // bytes moved
        bool error;
    };
    const std::vector<Transfer> &transfers() const { return transfers_; }

    uint32_t readDcr(uint32_t dcrn) override;
    void writeDcr(uint32_t dcrn, uint32_t value) override;

private:
    struct Channel;
    void start(unsigned ch);
    void pump(unsigned ch);
    void finish(unsigned ch, bool error);
    void updateLine(unsigned ch);
    unsigned width(unsigned ch) const;

    Board &board_;
    uint64_t copyRate_ = 0;
    uint32_t status_ = 0;
    uint32_t polarity_ = 0;
    uint32_t sleep_ = 0;
    uint32_t sgCommand_ = 0;
    std::vector<Channel> channels_;
    std::vector<Transfer> transfers_;
};

} // namespace sim
