// The FPGA's four watchdog timers. WDT Count runs freely at a fixed rate
// (1 kHz by default) and wraps at 16 bits. An enabled timer expires at the
// tick on which the count becomes equal to its compare register, and again
// every 65536 ticks after that until it is kicked (its compare written) or
// disabled. Each expiry sets the timer's expired bit in WDT Control and is
// recorded as a board reset; writing the timer's compare register clears
// the expired bit.
#pragma once
#include <cstdint>
#include <vector>

namespace board {

struct BoardReset {
    uint64_t timeNs;
    unsigned timer;
    bool modeBit;  // the timer's mode bit at expiry
};

class Watchdogs {
public:
    explicit Watchdogs(uint32_t ticksPerSecond = 1000) : hz_(ticksPerSecond) {}

    uint16_t count(uint64_t tNs) const { return static_cast<uint16_t>(tickAt(tNs)); }
    uint16_t control() const { return control_; }
    uint16_t compare(unsigned n) const { return compare_[n]; }

    // Every timer disabled, compares 0, no expired bit; the record and a
    // stuck fault stay.
    void reset();
    void writeControl(uint64_t tNs, uint16_t v);
    void writeCompare(uint64_t tNs, unsigned n, uint16_t v);

    // Board time of the next expiry of any enabled timer; false when none.
    bool nextExpiry(uint64_t *tNs) const;
    // Expires every enabled timer due at t. True when one expired.
    bool expireDue(uint64_t tNs);

    const std::vector<BoardReset> &resets() const { return resets_; }
    // A faulty FPGA for tests: kicks no longer clear the expired bits.
    void setExpiredBitsStuck(bool stuck) { stuck_ = stuck; }

private:
    uint64_t tickAt(uint64_t tNs) const;
    uint64_t timeOfTick(uint64_t tick) const;
    void arm(uint64_t tNs, unsigned n);
    // Sets timer n's expiry tick and the board time it falls on, kept with
    // it: the FPGA model asks for the next expiry at every event.
    void setExpiry(unsigned n, uint64_t tick);
    bool enabled(unsigned n) const { return (control_ & (0x08u >> n)) != 0; }

    uint32_t hz_;
    uint16_t control_ = 0;
    uint16_t compare_[4] = {0, 0, 0, 0};
    uint64_t expiryTick_[4] = {0, 0, 0, 0};
    uint64_t expiryNs_[4] = {0, 0, 0, 0};
    std::vector<BoardReset> resets_;
    bool stuck_ = false;
};

}  // namespace board
