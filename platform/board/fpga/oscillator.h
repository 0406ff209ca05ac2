// A clock whose frequency can change at any board time (the VCXO when its
// DAC is loaded, a reference input). Phase is kept in thousandths of a cycle
// and all conversions are exact integer arithmetic, so an oscillator at its
// nominal frequency ticks exactly every 1e9 / f nanoseconds.
#pragma once
#include <cstdint>

namespace board {

class Oscillator {
public:
    explicit Oscillator(uint64_t frequencyMilliHz = 10000000000ull) { setRatio(frequencyMilliHz); }

    uint64_t frequencyMilliHz() const { return freqMilliHz_; }
    // Phase in millicycles at board time t (t not before the last change).
    uint64_t phaseAt(uint64_t tNs) const;
    // First board time at which the phase has reached p millicycles.
    uint64_t timeAtPhase(uint64_t p) const;
    // From board time t on, the oscillator runs at the new frequency.
    void setFrequency(uint64_t tNs, uint64_t frequencyMilliHz);
    // Same frequency and the same phase at every time.
    bool sameAs(const Oscillator &o) const {
        return freqMilliHz_ == o.freqMilliHz_ && segmentStartNs_ == o.segmentStartNs_ &&
               segmentStartPhase_ == o.segmentStartPhase_;
    }

private:
    void setRatio(uint64_t frequencyMilliHz);
    uint64_t computeTimeAtPhase(uint64_t p) const;

    // The model asks for the same few phases again and again (the next
    // divider edge, the next FIFO tick worth a look) between changes: the
    // last two answers are kept, and dropped when the frequency changes.
    struct Remembered {
        bool valid = false;
        uint64_t phase = 0;
        uint64_t timeNs = 0;
    };
    mutable Remembered remembered_[2];
    mutable unsigned older_ = 0;

    uint64_t freqMilliHz_ = 0;
    // millicycles per ns as a reduced fraction, which keeps the products
    // small enough for plain 64-bit arithmetic in long runs
    uint64_t perNsNum_ = 1;
    uint64_t perNsDen_ = 1;
    uint64_t segmentStartNs_ = 0;
    uint64_t segmentStartPhase_ = 0;
};

}  // namespace board
