// What the DSP model needs of the board around it: the board clock and a way
// to have something happen later on it. The board's adapter supplies it; the
// model's own tests use a hand-driven one.
#pragma once

#include <cstdint>
#include <functional>

namespace board {

class DspClock {
public:
    virtual ~DspClock() = default;
    virtual uint64_t now() const = 0;
    virtual void schedule(uint64_t delayNs, std::function<void()> event) = 0;
};

}  // namespace board
