// A report that an outside sender or a lasting condition can repeat without
// end. The first few of each interval of board time go out in full; the rest
// are only counted, and at the end of the interval one line gives their
// number and the text of the last of them, so no line tells of an event
// other than the ones it counts. An interval without an occurrence ends the
// run. A flood costs a few lines an interval, events that come now and then
// each show in full, and a fault that comes back after a quiet spell shows
// at once.
#pragma once

#include <climits>
#include <cstdarg>
#include <cstdint>

// How long occurrences are gathered into one count.
const uint64_t REPORT_INTERVAL_NS = 10000000000ull;

// How many occurrences of an interval go out in full.
const unsigned REPORTS_IN_FULL = 3;

// The threshold of a trace line printed whatever the trace level.
const int TRACE_ALWAYS = INT_MIN;

class limited_report {
public:
    // file and method name the error report; a trace needs neither.
    limited_report(const char *file, const char *method, uint64_t intervalNs = REPORT_INTERVAL_NS);
    // A report in its owner's own form of line, as the socket layer's
    // traces: print gets each text, the count's too.
    explicit limited_report(void (*print)(const char *text), uint64_t intervalNs = REPORT_INTERVAL_NS);

    // The daemon's error report, in full while the interval has room.
    void error(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // A trace line, printed when the trace level is above `above`, in full
    // while the interval has room.
    void trace(int above, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    // A text in the owner's form, in full while the interval has room.
    void say(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // Closes an interval that is over: one line, in the form of the reports,
    // with the number of occurrences it counted and the last one's text; an
    // interval with none ends the run. The owner calls it from work it does
    // every turn, so a run's last count comes out once the occurrences stop.
    void service();
    // Ends a run at once (its count so far said first), as when what the
    // report watches starts afresh: the next occurrences go out in full.
    void restart();

    limited_report(const limited_report &) = delete;
    limited_report &operator=(const limited_report &) = delete;

private:
    enum form { AS_ERROR, AS_TRACE, AS_OWN };
    void occur(form how, int above, const char *fmt, va_list ap);
    void emit(const char *text);
    void sayCount(uint64_t now);

    const char *file;
    const char *method;
    void (*printer)(const char *text);
    uint64_t interval;
    bool running;
    form lastForm;
    int traceThreshold;
    uint64_t intervalStart;
    unsigned shown;    // in full in this interval
    uint32_t counted;  // only counted in this interval
    char lastText[160];
};
