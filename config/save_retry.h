// The attempts to save the configuration after a save failed, and what the
// operator is told of them. A flash that will not take a save (a remount
// that fails, a full flash) fails every attempt alike: tried again on every
// turn, it would flood the log and the shell and keep the main loop busy
// with nothing, so the attempts are spaced out, doubling from a second up
// to a minute, and told a few at a time. A failed save is never given up:
// its settings are not on the flash, and a restart waits for it. Board
// time; used by the main thread only.
#pragma once

#include <cstdint>

#include "core/limited_report.h"

// The spacing after the first failure, and the longest one.
const uint64_t SAVE_FIRST_SPACING_NS = 1000000000ull;
const uint64_t SAVE_LONGEST_SPACING_NS = 60000000000ull;

// Longer than the longest spacing, so a lasting failure is counted rather
// than told at every attempt.
const uint64_t SAVE_REPORT_INTERVAL_NS = 600000000000ull;

class save_retry {
public:
    save_retry();

    save_retry(const save_retry &) = delete;
    save_retry &operator=(const save_retry &) = delete;

    // A save failed at now; restartWaits when a restart waits for it.
    void failed(uint64_t now, bool restartWaits);
    // A save was written: what failed before is saved, and the next failure
    // starts the spacing afresh.
    void written();
    // Whether a save may be handed over at now. While it may not and a
    // restart waits for it, says so once.
    bool mayAttempt(uint64_t now, bool restartWaits);
    // True from a failed save until one is written.
    bool failing() const { return failures != 0; }
    // Closes the report's interval when it is over; called every turn.
    void service() { report.service(); }

private:
    void tellRestartWaits(uint64_t now);
    unsigned secondsToNextAttempt(uint64_t now) const;

    unsigned failures;   // since the last save that was written
    uint64_t spacing;    // before the next attempt
    uint64_t nextAttempt;
    bool restartToldOf;  // in this run of failures
    limited_report report;
};
