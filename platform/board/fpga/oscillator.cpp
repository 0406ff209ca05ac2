#include "oscillator.h"

#include "muldiv.h"

namespace board {

// millicycles = ns * mHz / 1e9
static const uint64_t kNsMilliHzPerMilliCycle = 1000000000ull;

static uint64_t gcd(uint64_t a, uint64_t b) {
    while (b) {
        const uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

void Oscillator::setRatio(uint64_t frequencyMilliHz) {
    freqMilliHz_ = frequencyMilliHz;
    const uint64_t g = frequencyMilliHz ? gcd(frequencyMilliHz, kNsMilliHzPerMilliCycle) : 1;
    perNsNum_ = frequencyMilliHz / g;
    perNsDen_ = kNsMilliHzPerMilliCycle / g;
}

uint64_t Oscillator::phaseAt(uint64_t tNs) const {
    if (tNs <= segmentStartNs_) return segmentStartPhase_;
    return segmentStartPhase_ + mulDivFloor(tNs - segmentStartNs_, perNsNum_, perNsDen_);
}

uint64_t Oscillator::timeAtPhase(uint64_t p) const {
    if (p <= segmentStartPhase_ || freqMilliHz_ == 0) return segmentStartNs_;
    return segmentStartNs_ + mulDivCeil(p - segmentStartPhase_, perNsDen_, perNsNum_);
}

void Oscillator::setFrequency(uint64_t tNs, uint64_t frequencyMilliHz) {
    // A new segment starts from a whole number of millicycles; starting one
    // for an unchanged frequency (a DAC loaded again with its value) would
    // drop the fraction each time and slow the clock down.
    if (frequencyMilliHz == freqMilliHz_) return;
    if (tNs > segmentStartNs_) {
        segmentStartPhase_ = phaseAt(tNs);
        segmentStartNs_ = tNs;
    }
    setRatio(frequencyMilliHz);
}

}  // namespace board
