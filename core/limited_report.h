// A report that an outside sender or a lasting condition can repeat without
// end. The first of a run goes out in full; its repeats are only counted,
// and at the end of each interval of board time that had any, one line gives
// their number. An interval without a repeat ends the run, so the next
// occurrence goes out in full again. A flood costs a line an interval, and a
// fault that comes back after a quiet spell shows at once.
#pragma once

#include <climits>
#include <cstdarg>
#include <cstdint>

// How long repeats are gathered into one line.
const uint64_t REPORT_INTERVAL_NS = 10000000000ull;

// The threshold of a trace line printed whatever the trace level.
const int TRACE_ALWAYS = INT_MIN;

class limited_report {
public:
    // file and method name the error report; a trace needs neither.
    limited_report(const char *file, const char *method, uint64_t intervalNs = REPORT_INTERVAL_NS);

    // The daemon's error report, when this is the first of a run.
    void error(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // A trace line, printed when the trace level is above `above`, when this
    // is the first of a run.
    void trace(int above, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    // Closes an interval that is over: one line, in the form of the first
    // report, with the number of repeats it counted; none ends the run. The
    // owner calls it from work it does every turn, so a run's last count
    // comes out once the repeats stop.
    void service();
    // Ends a run at once (its count so far said first), as when what the
    // report watches starts afresh: the next occurrence goes out in full.
    void restart();

    limited_report(const limited_report &) = delete;
    limited_report &operator=(const limited_report &) = delete;

private:
    // Reports the first of a run, its text kept for the counts; counts the
    // rest.
    void occur(bool error, int above, const char *fmt, va_list ap);
    void emit(const char *text);
    void sayRepeats(uint64_t now);

    const char *file;
    const char *method;
    uint64_t interval;
    bool running;
    bool asError;
    int traceThreshold;
    uint64_t intervalStart;
    uint32_t repeats;
    char firstText[160];
};
