/*
 * Each occurrence first lets service close an interval that has run out, starts a run if none is
 * going, keeps its text as the last one, and emits it while fewer than REPORTS_IN_FULL have gone
 * out this interval, else only counts it. The count line goes through emit as well, in the form of
 * the last occurrence.
 */
#include "core/limited_report.h"

#include <cstdio>
#include <cstring>

#include "core/error_report.h"
#include "core/monotonic_time.h"
#include "core/trace.h"

limited_report::limited_report(const char *fileName, const char *methodName, uint64_t intervalNs)
    : file(fileName), method(methodName), printer(nullptr), interval(intervalNs), running(false),
      lastForm(AS_ERROR), traceThreshold(0), intervalStart(0), shown(0), counted(0)
{
    lastText[0] = '\0';
}

limited_report::limited_report(void (*print)(const char *text), uint64_t intervalNs)
    : file(nullptr), method(nullptr), printer(print), interval(intervalNs), running(false), lastForm(AS_OWN),
      traceThreshold(0), intervalStart(0), shown(0), counted(0)
{
    lastText[0] = '\0';
}

void limited_report::occur(form how, int above, const char *fmt, va_list ap)
{
    // Closing an ended interval first puts its count line before this occurrence, which then falls
    // in a fresh interval.
    service();
    if (!running) {
        running = true;
        intervalStart = monotonicNs();
        shown = 0;
        counted = 0;
    }
    lastForm = how;
    traceThreshold = above;
    vsnprintf(lastText, sizeof(lastText), fmt, ap);
    // A text cut short still ends its line.
    const size_t n = strlen(lastText);
    // Only a text that filled all 159 characters is taken as cut; its last character becomes the
    // newline.
    if (n == sizeof(lastText) - 1 && lastText[n - 1] != '\n')
        lastText[n - 1] = '\n';
    if (shown < REPORTS_IN_FULL) {
        shown++;
        emit(lastText);
    } else {
        counted++;
    }
}

void limited_report::emit(const char *text)
{
    if (lastForm == AS_ERROR)
        reportError(file, method, "%s", text);
    else if (lastForm == AS_TRACE)
        traceAbove(traceThreshold, "%s", text);
    else if (printer)
        printer(text);
}

void limited_report::error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    occur(AS_ERROR, 0, fmt, ap);
    va_end(ap);
}

void limited_report::trace(int above, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    occur(AS_TRACE, above, fmt, ap);
    va_end(ap);
}

void limited_report::say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    occur(AS_OWN, 0, fmt, ap);
    va_end(ap);
}

void limited_report::restart()
{
    if (running && counted > 0)
        sayCount(monotonicNs());
    running = false;
}

void limited_report::service()
{
    if (!running)
        return;
    const uint64_t now = monotonicNs();
    if (now - intervalStart < interval)
        return;
    // Every occurrence of a fresh interval is shown before any is counted, so shown 0 means a
    // quiet interval, which ends the run.
    if (shown == 0) {
        running = false;
        return;
    }
    if (counted > 0)
        sayCount(now);
    // The next interval starts now, not when the last one was due, so a late service gives a count
    // line with the longer time, as 12 s.
    intervalStart = now;
    shown = 0;
    counted = 0;
}

void limited_report::sayCount(uint64_t now)
{
    char text[sizeof(lastText) + 48];
    snprintf(text, sizeof(text), "%u more in %u s, the last: %s", static_cast<unsigned>(counted),
             static_cast<unsigned>((now - intervalStart) / 1000000000ull), lastText);
    emit(text);
}
