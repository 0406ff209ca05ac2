#include "core/stream_reach.h"

void stream_reach::wentOn(int64_t nowUs)
{
    takenSeen = true;
    lastTakenUs = nowUs;
}

bool stream_reach::movesTo(uint16_t seq, int64_t nowUs, bool runNeeded)
{
    const int step = refusedSeen ? seq16Ahead(seq, lastRefused) : 0;
    const bool follows = step > 0 && step <= FOLLOWING_STEP;
    // A datagram the network repeated, or one the next overtook, comes back
    // among the run's own numbers: it neither ends the run, which would
    // lose the refused numbers before it, nor carries it on.
    const bool withinRun = refusedSeen && step <= 0 && step >= -FOLLOWING_STEP && seq16Ahead(seq, firstOfRun) >= 0;
    if (!follows && !withinRun)
        firstOfRun = seq;
    refusedSeen = true;
    if (!withinRun)
        lastRefused = seq;
    if ((!follows && runNeeded) || !quiet(nowUs))
        return false;
    refusedSeen = false;
    return true;
}

// A clock that stepped back counts as no quiet: the stream is followed
// again once the time has passed.
bool stream_reach::quiet(int64_t nowUs) const
{
    return !takenSeen || nowUs - lastTakenUs >= QUIET_US;
}

void stream_reach::forget()
{
    *this = stream_reach();
}
