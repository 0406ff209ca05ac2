// The time the serial models run on: one monotonic count of the processor's
// time-base ticks and a way to run something at a later tick. Models never
// sleep or start threads; everything time-driven is an event.
#pragma once

#include <cstdint>
#include <functional>

namespace board {

class ModelClock {
public:
    virtual ~ModelClock() = default;
    virtual uint64_t now() const = 0;
    // Runs fn once the clock has reached `when` (at once if it already has,
    // after the current event). Events at the same tick run in the order
    // they were scheduled.
    virtual void at(uint64_t when, std::function<void()> fn) = 0;
    // Ticks per second of now().
    virtual uint64_t ticksPerSecond() const = 0;
};

}  // namespace board
