/*
 * Holds one fractional divider's state and turns its edge count into input phase. strobe() copies
 * the pending setting into the active one and stops the divider; start() then places edge 0 on a
 * given input phase. nextEdgePhase() reports where the next edge falls, and edgeTaken() advances
 * to the one after it. resume() restores a running state in which edge 0 has already been taken.
 */
#include "fractional_divider.h"

#include "muldiv.h"

namespace board {

// Stopping here means a newly taken setting gives no edges until start() supplies a phase for edge
// 0.
void FractionalDivider::strobe() {
    active_ = pending_;
    running_ = false;
}

void FractionalDivider::start(uint64_t startPhase) {
    startPhase_ = startPhase;
    nextIndex_ = 0;
    running_ = true;
}

void FractionalDivider::resume(const DividerSetting &active, bool running, uint64_t edge0Phase) {
    active_ = active;
    running_ = running;
    startPhase_ = edge0Phase;
    // Index 1, because edge 0 counts as already taken.
    nextIndex_ = 1;
}

uint64_t FractionalDivider::cyclesToEdge(uint64_t k) const {
    // When den is 0 the divider is a plain integer divider, and this branch never divides by zero.
    // For example, div 5 puts edge 3 at 3 * 2 * 5 = 30 cycles.
    if (active_.den == 0) return k * 2u * active_.div;
    // This is the period 2 * (div + num / den) scaled by den, so each edge lands on the floor of a
    // whole cycle. For example, div 1, num 1, den 3 gives 8, so edges fall at 0, 2, 5 and 8
    // cycles.
    const uint64_t twicePeriodNumerator = 2u * (uint64_t(active_.div) * active_.den + active_.num);
    return mulDivFloor(k, twicePeriodNumerator, active_.den);
}

// Phase is in millicycles, which is why the cycle count is multiplied by 1000. A setting with div
// 0 gives no edges, whatever num and den are.
bool FractionalDivider::nextEdgePhase(uint64_t *phase) const {
    if (!running_ || active_.div == 0) return false;
    *phase = startPhase_ + 1000u * cyclesToEdge(nextIndex_);
    return true;
}

}  // namespace board
