// What a soak's exporter does wrong on purpose, the same on every run with
// the same seed: data segments dropped, swapped with the next or repeated
// on their first sending, clock packets lost, outages of the link that come
// back every so often in board time, and an exporter that restarts once.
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

// A step of a sequence number, ahead or behind: a whole number from -65535
// to 65535 ("32768", "-20000"); false for anything else.
bool parseNumberStep(const char *text, int32_t *step);

// Once, at `atNs` of board time, the exporter stops, sends nothing for
// `pauseNs` and goes on as another exporter that took over would: its
// numbers from where it stopped plus `step`, ahead or behind, and nothing of
// the old stream kept. The periods that start within the pause are not
// sent, so a pause counts in whole periods (none for a pause of 0), and
// the numbers skip none of them.
class Restart {
public:
    enum Step { GOES_ON, STOPPED, RESTARTS };

    // None.
    Restart() = default;
    Restart(int32_t step, uint64_t atNs, uint64_t pauseNs) : planned(true), step(step), atNs(atNs), pauseNs(pauseNs) {}

    // What the period that starts at boardNs does: goes on as before, is
    // not sent, or is the first of the new numbering (once).
    Step at(uint64_t boardNs)
    {
        if (!planned || done || boardNs < atNs)
            return GOES_ON;
        if (boardNs - atNs < pauseNs)
            return STOPPED;
        done = true;
        return RESTARTS;
    }
    int32_t numberStep() const { return step; }

private:
    bool planned = false;
    bool done = false;
    int32_t step = 0;
    uint64_t atNs = 0;
    uint64_t pauseNs = 0;
};

} // namespace exporter
