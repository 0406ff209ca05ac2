#include "core/limited_report.h"

#include <cstdio>
#include <cstring>

#include "core/error_report.h"
#include "core/monotonic_time.h"
#include "core/trace.h"

limited_report::limited_report(const char *fileName, const char *methodName, uint64_t intervalNs)
    : file(fileName), method(methodName), interval(intervalNs), running(false), asError(true), traceThreshold(0),
      intervalStart(0), shown(0), counted(0)
{
    lastText[0] = '\0';
}

void limited_report::occur(bool error, int above, const char *fmt, va_list ap)
{
    service();
    if (!running) {
        running = true;
        intervalStart = monotonicNs();
        shown = 0;
        counted = 0;
    }
    asError = error;
    traceThreshold = above;
    vsnprintf(lastText, sizeof(lastText), fmt, ap);
    // A text cut short still ends its line.
    const size_t n = strlen(lastText);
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
    if (shown == 0) {
        running = false;
        return;
    }
    if (counted > 0)
        sayCount(now);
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
