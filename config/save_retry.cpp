/*
 * Spaces out save attempts after a failure and tells the operator about them. failed widens the
 * spacing and sets the next attempt time, mayAttempt gates hand-overs on that time, and written
 * ends the run. Routine failures go through the rate-limited report, while the restart notice and
 * the final success go straight to reportError.
 */
#include "config/save_retry.h"

#include "core/error_report.h"

namespace {

const char SOURCE[] = "config";
const char METHOD[] = "writeConfigValues";

const char *plural(unsigned n)
{
    return n == 1 ? "" : "s";
}

} // namespace

save_retry::save_retry()
    : failures(0), spacing(0), nextAttempt(0), restartToldOf(false), report(SOURCE, METHOD, SAVE_REPORT_INTERVAL_NS)
{
}

void save_retry::failed(uint64_t now, bool restartWaits)
{
    failures++;
    // The spacing in seconds runs 1, 2, 4, 8, 16, 32 and then 60, since 32 is not below 30, and it
    // stays at 60.
    if (spacing == 0)
        spacing = SAVE_FIRST_SPACING_NS;
    else if (spacing < SAVE_LONGEST_SPACING_NS / 2)
        spacing *= 2;
    else
        spacing = SAVE_LONGEST_SPACING_NS;
    nextAttempt = now + spacing;
    report.error("The configuration could not be saved after %u attempt%s; the next is in %u s.\n", failures,
                 plural(failures), secondsToNextAttempt(now));
    // A restart that waits is told of only once in each run of failures.
    if (restartWaits && !restartToldOf)
        tellRestartWaits(now);
}

void save_retry::written()
{
    if (failures == 0)
        return;
    // The count of the failures not told in full comes first.
    report.restart();
    reportError(SOURCE, METHOD, "The configuration was saved after %u failed attempt%s.\n", failures,
                plural(failures));
    failures = 0;
    spacing = 0;
    restartToldOf = false;
}

bool save_retry::mayAttempt(uint64_t now, bool restartWaits)
{
    // With no failure outstanding, a save may always be handed over.
    if (failures == 0 || now >= nextAttempt)
        return true;
    if (restartWaits && !restartToldOf)
        tellRestartWaits(now);
    return false;
}

// Told in full whatever the report's count: a restart asked for long after
// the failures began must not pass unexplained.
void save_retry::tellRestartWaits(uint64_t now)
{
    reportError(SOURCE, METHOD,
                "A restart waits until the configuration is saved, so that no setting is lost: %u attempt%s "
                "failed, the next is in %u s.\n",
                failures, plural(failures), secondsToNextAttempt(now));
    restartToldOf = true;
}

unsigned save_retry::secondsToNextAttempt(uint64_t now) const
{
    const uint64_t second = 1000000000ull;
    // Rounds up, so 1.5 s left shows as 2; a time already due shows as 0.
    return now >= nextAttempt ? 0 : static_cast<unsigned>((nextAttempt - now + second - 1) / second);
}
