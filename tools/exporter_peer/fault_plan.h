// What a soak's exporter does wrong on purpose, the same on every run with
// the same seed: data segments dropped, swapped with the next or repeated
// on their first sending, clock packets lost, and outages of the link that
// come back every so often in board time.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "tools/exporter_peer/exporter_peer.h"

namespace exporter {

// How often each fault strikes, in parts per million.
struct FaultRates {
    uint32_t dropPpm = 0;
    uint32_t swapPpm = 0;
    uint32_t repeatPpm = 0;
    uint32_t clockLossPpm = 0;
};

// A percentage from 0 to 100 as a decimal number ("1", "0.25") in parts
// per million; false for anything else.
bool parsePercent(const char *text, uint32_t *ppm);

class FaultPlan {
public:
    FaultPlan(uint32_t seed, const FaultRates &faultRates);

    // Marks in the peer's fault plan the segments of a data packet to drop,
    // to swap with the next or to repeat, at most one fault each.
    void mark(ExporterPeer &peer, const std::vector<Segment> &segments);
    // Whether the next clock packet is lost.
    bool loseClock();

    uint64_t dropped() const { return droppedCount; }
    uint64_t swapped() const { return swappedCount; }
    uint64_t repeated() const { return repeatedCount; }
    uint64_t clocksLost() const { return clocksLostCount; }

private:
    bool strikes(uint32_t ppm);

    FaultRates rates;
    std::mt19937 generator;
    uint64_t droppedCount = 0, swappedCount = 0, repeatedCount = 0, clocksLostCount = 0;
};

// Something that comes back every `everyNs` of board time, from the first
// multiple of it on, and lasts `lengthNs`; never when `everyNs` is 0.
struct Recurrence {
    uint64_t everyNs = 0;
    uint64_t lengthNs = 0;

    bool within(uint64_t boardNs) const
    {
        return everyNs != 0 && boardNs >= everyNs && boardNs % everyNs < lengthNs;
    }
    // How many have begun by this time.
    uint64_t begun(uint64_t boardNs) const { return everyNs != 0 ? boardNs / everyNs : 0; }
};

} // namespace exporter
