// One asynchronous character as it crosses a serial line: a start bit, the
// data bits least significant first, an optional parity bit (the "ninth
// bit" when the data has eight) and the stop bits, each lasting one bit time.
// Bit times are kept as a fraction of clock ticks so that long runs of
// characters do not drift.
#pragma once

#include <cstdint>

namespace board {

// Bit k of a mask stands for bit k of a character (0 = start bit).
using BitMask = uint32_t;

struct CharFormat {
    int dataBits = 8;        // 5 to 8
    bool parity = false;     // a parity bit follows the data
    int stopBits = 1;        // 1 or 2

    int bitCount() const { return 1 + dataBits + (parity ? 1 : 0) + stopBits; }
    bool operator==(const CharFormat &o) const {
        return dataBits == o.dataBits && parity == o.parity && stopBits == o.stopBits;
    }
};

// Board time runs in nanoseconds.
constexpr uint64_t kNsPerSecond = 1000000000u;

// Bit time = num / den ticks.
struct BitTime {
    uint64_t num = 1;
    uint64_t den = 1;

    // 16 clock periods of the UART's input clock per bit and divisor.
    static BitTime fromDivisor(uint32_t divisor, uint64_t uartClockHz, uint64_t ticksPerSecond) {
        return {16u * uint64_t(divisor) * ticksPerSecond, uartClockHz};
    }
    // Bits per second at the given clock rate.
    static BitTime fromRate(uint64_t bitsPerSecond, uint64_t ticksPerSecond) {
        return {ticksPerSecond, bitsPerSecond};
    }
    // Offset in ticks of the start of bit k (k = bit count gives the end).
    uint64_t edge(int k) const { return uint64_t(k) * num / den; }
    // Offset of the middle of bit k, where a receiver samples it.
    uint64_t middle(int k) const { return (2u * uint64_t(k) + 1u) * num / (2u * den); }
    // True when two bit times differ by more than a receiver tolerates.
    bool mismatches(const BitTime &o) const;
};

struct SerialChar {
    uint64_t start = 0;      // tick at which the start bit begins
    BitTime bit;
    CharFormat format;
    uint8_t data = 0;        // only the low format.dataBits bits are sent
    bool parityBit = false;  // sent when format.parity

    uint64_t end() const { return start + bit.edge(format.bitCount()); }
    uint64_t sampleTime(int k) const { return start + bit.middle(k); }
    // Level of bit k as the sender drives it: 0 for the start bit, 1 for
    // the stop bits and for any position past the end (an idle line).
    bool level(int k) const;
};

// A character as a receiver samples it with its own format: `present` is
// false when no start bit was seen. Positions the sender did not drive, or
// the receiver did not hear, read as the idle level 1.
struct ReceivedChar {
    bool present = false;
    uint64_t time = 0;       // end of the character's last bit
    uint8_t data = 0;
    bool parityBit = false;
    bool framingError = false;
    bool complete = false;   // every bit was driven and heard
};

}  // namespace board
