/*
 * Parses a soak's fault options and turns its rates into marks in an ExporterPeer's fault plan.
 * Each decision is one draw of a seeded Mersenne Twister, shared by mark and loseClock, so the
 * faults depend on the seed and on the order of calls.
 */
#include "tools/exporter_peer/fault_plan.h"

#include <cerrno>
#include <cstdlib>

namespace exporter {

bool parsePercent(const char *text, uint32_t *ppm)
{
    char *end = nullptr;
    const double percent = strtod(text, &end);
    // Refuses empty text, trailing text such as "1%" and values outside 0 to 100; NaN from "nan"
    // fails the range test because it compares false. The result rounds to the nearest part per
    // million, so "0.0001" gives 1.
    if (end == text || *end != '\0' || !(percent >= 0.0 && percent <= 100.0))
        return false;
    *ppm = static_cast<uint32_t>(percent * 10000.0 + 0.5);
    return true;
}

bool parseNumberStep(const char *text, int32_t *step)
{
    char *end = nullptr;
    // errno is cleared because strtol reports overflow only through ERANGE; on refusal *step keeps
    // its old value.
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < -65535 || value > 65535)
        return false;
    *step = static_cast<int32_t>(value);
    return true;
}

FaultPlan::FaultPlan(uint32_t seed, const FaultRates &faultRates) : rates(faultRates), generator(seed) {}

// One draw whatever the rate, so a plan with other rates strikes at the
// same places where its rates agree.
bool FaultPlan::strikes(uint32_t ppm) { return generator() % 1000000u < ppm; }

void FaultPlan::mark(ExporterPeer &peer, const std::vector<Segment> &segments)
{
    for (const Segment &seg : segments) {
        // Clock segments take no draw here.
        if (seg.type == SEG_CLOCK)
            continue;
        // All three draws are made even when a drop strikes, so each data segment uses three
        // draws; a drop wins over a swap, and a swap over a repeat.
        const bool drop = strikes(rates.dropPpm);
        const bool swap = strikes(rates.swapPpm);
        const bool repeat = strikes(rates.repeatPpm);
        if (drop) {
            peer.dropOnce(seg.seq);
            droppedCount++;
        } else if (swap) {
            peer.swapWithNext(seg.seq);
            swappedCount++;
        } else if (repeat) {
            peer.duplicate(seg.seq);
            repeatedCount++;
        }
    }
}

bool FaultPlan::loseClock()
{
    if (!strikes(rates.clockLossPpm))
        return false;
    clocksLostCount++;
    return true;
}

} // namespace exporter
