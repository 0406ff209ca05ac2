// Where a number lies from the stream of numbers it claims to belong to, and
// when the stream has moved to it. A CRC is no signature: anyone beside the
// exporter can send segments or frames numbered as they like, and a bit
// error or a stray datagram makes a far number as easily as an exporter that
// restarted its numbering does. So a number far from the stream, either
// way, is refused, and the stream moves there only once it has stopped:
// nothing within its reach was taken for a while, and the far numbers go on
// in sequence, as a restarted exporter's do. Beside a stream that goes on,
// nothing far is ever taken. Every link that extends or windows the
// exporter's numbers asks this one question here.
#pragma once

#include <cstdint>

// How far the 16-bit number s lies past `from`: -32767 to 32768. A number
// half the space away is no nearer one way than the other; it counts as
// ahead, so it is never taken for one already passed. Every comparison of
// 16-bit numbers in the daemon uses this.
inline int seq16Ahead(unsigned s, unsigned from)
{
    const int ahead = static_cast<uint16_t>(s - from);
    return ahead > 32768 ? ahead - 65536 : ahead;
}

class stream_reach {
public:
    // A number this far from the stream or further, either way, is far: the
    // data the engine keeps in reach ahead of what it plays.
    static constexpr int REACH = 512;
    // A far number carries on the far number refused before it when it
    // follows it by 1 to this many: a run, as a stream's own numbers are.
    static constexpr int FOLLOWING_STEP = 16;
    // The stream has stopped once nothing within its reach was taken for
    // this long: longer than the packet period (92.9 ms) in which a stream
    // that goes on sends again.
    static constexpr int64_t QUIET_US = 150000;

    // Whether a number `ahead` past the stream (negative: behind it) lies
    // within its reach.
    static bool near(int64_t ahead) { return ahead > -REACH && ahead < REACH; }

    // A number within the reach was taken at nowUs: the stream goes on.
    void wentOn(int64_t nowUs);
    // A number the stream refuses (far from it, or one it has passed): true
    // when the stream has moved to it. It must carry on a run of refused
    // numbers, unless `runNeeded` is false (nothing is left of the stream
    // to keep), and nothing may have been taken within the reach for
    // QUIET_US. A refused number that is not taken is remembered, as the
    // run's next member; one that lies among the run's numbers already
    // refused, up to FOLLOWING_STEP back from its last (a repeat, or a
    // datagram overtaken by the next), leaves the run as it was.
    bool movesTo(uint16_t seq, int64_t nowUs, bool runNeeded = true);
    // The first number of the run that the last refused number carried on:
    // the first the exporter sent of the numbers the stream moved to.
    uint16_t runStart() const { return firstOfRun; }
    // Nothing known: the next number is the stream's first.
    void forget();

private:
    bool quiet(int64_t nowUs) const;

    bool takenSeen = false;
    int64_t lastTakenUs = 0;
    bool refusedSeen = false;
    uint16_t lastRefused = 0;
    uint16_t firstOfRun = 0;
};
