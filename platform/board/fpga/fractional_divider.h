// One fractional divider: it counts the cycles of its input clock and gives
// an edge every 2 * (div + num / den) input cycles (the divided clock's full
// period), placed on whole input cycles. A new setting is taken at the next
// strobe; the edges then start at the start instant, edge 0 on it.
#pragma once
#include <cstdint>

namespace board {

struct DividerSetting {
    uint32_t div = 0;
    uint16_t num = 0;
    uint16_t den = 0;
    uint16_t pattern = 0;
};

class FractionalDivider {
public:
    DividerSetting &pending() { return pending_; }
    const DividerSetting &active() const { return active_; }

    // Takes the pending setting and stops until start().
    void strobe();
    // Edge 0 falls on this input phase (millicycles).
    void start(uint64_t startPhase);
    void stop() { running_ = false; }
    // Runs (or not) with the setting as if started with edge 0 at this
    // input phase, that edge already taken; the pending setting stays.
    void resume(const DividerSetting &active, bool running, uint64_t edge0Phase);
    bool running() const { return running_; }

    // Input phase of the next edge; false when the divider gives no edges.
    bool nextEdgePhase(uint64_t *phase) const;
    void edgeTaken() { ++nextIndex_; }
    uint64_t edgesTaken() const { return nextIndex_; }

    // Whole input cycles from edge 0 to edge k.
    uint64_t cyclesToEdge(uint64_t k) const;

private:
    DividerSetting pending_;
    DividerSetting active_;
    bool running_ = false;
    uint64_t startPhase_ = 0;
    uint64_t nextIndex_ = 0;
};

}  // namespace board
