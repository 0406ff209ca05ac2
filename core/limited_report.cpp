#include "core/limited_report.h"

#include <cstdio>
#include <cstring>

#include "core/error_report.h"
#include "core/monotonic_time.h"
#include "core/trace.h"

limited_report::limited_report(const char *fileName, const char *methodName, uint64_t intervalNs)
    : file(fileName), method(methodName), interval(intervalNs), running(false), asError(true), traceThreshold(0),
      intervalStart(0), repeats(0)
{
    firstText[0] = '\0';
}

void limited_report::occur(bool error, int above, const char *fmt, va_list ap)
{
    service();
    if (running) {
        repeats++;
        return;
    }
    running = true;
    repeats = 0;
    intervalStart = monotonicNs();
    asError = error;
    traceThreshold = above;
    vsnprintf(firstText, sizeof(firstText), fmt, ap);
    // A text cut short still ends its line.
    const size_t n = strlen(firstText);
    if (n == sizeof(firstText) - 1 && firstText[n - 1] != '\n')
        firstText[n - 1] = '\n';
    emit(firstText);
}

void limited_report::emit(const char *text)
{
    if (asError)
        reportError(file, method, "%s", text);
    else
        traceAbove(traceThreshold, "%s", text);
}

void limited_report::error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    occur(true, 0, fmt, ap);
    va_end(ap);
}

void limited_report::trace(int above, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    occur(false, above, fmt, ap);
    va_end(ap);
}

void limited_report::restart()
{
    if (running && repeats > 0)
        sayRepeats(monotonicNs());
    running = false;
    repeats = 0;
}

void limited_report::service()
{
    if (!running)
        return;
    const uint64_t now = monotonicNs();
    const uint64_t elapsed = now - intervalStart;
    if (elapsed < interval)
        return;
    if (repeats == 0) {
        running = false;
        return;
    }
    sayRepeats(now);
}

void limited_report::sayRepeats(uint64_t now)
{
    char text[sizeof(firstText) + 48];
    snprintf(text, sizeof(text), "repeated %u times in %u s: %s", static_cast<unsigned>(repeats),
             static_cast<unsigned>((now - intervalStart) / 1000000000ull), firstText);
    emit(text);
    repeats = 0;
    intervalStart = now;
}
