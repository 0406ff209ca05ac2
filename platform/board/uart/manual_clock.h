// A clock that only moves when told to, for tests of the serial models on
// their own: events run in time order, ties in the order scheduled.
#pragma once

#include "model_clock.h"

#include <map>
#include <utility>

namespace board {

class ManualClock : public ModelClock {
public:
    explicit ManualClock(uint64_t ticksPerSecond, uint64_t start = 0) : now_(start), tps_(ticksPerSecond) {}

    uint64_t now() const override { return now_; }
    uint64_t ticksPerSecond() const override { return tps_; }
    void at(uint64_t when, std::function<void()> fn) override
    {
        events_.emplace(std::make_pair(when < now_ ? now_ : when, seq_++), std::move(fn));
    }
    // Runs every event due up to `until` and leaves the clock there.
    void runUntil(uint64_t until)
    {
        while (!events_.empty() && events_.begin()->first.first <= until) {
            auto it = events_.begin();
            now_ = it->first.first;
            auto fn = std::move(it->second);
            events_.erase(it);
            fn();
        }
        if (until > now_)
            now_ = until;
    }
    void advance(uint64_t ticks) { runUntil(now_ + ticks); }
    bool idle() const { return events_.empty(); }

private:
    uint64_t now_;
    uint64_t tps_;
    uint64_t seq_ = 0;
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> events_;
};

}  // namespace board
