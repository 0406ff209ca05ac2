/*
 * Prints error lines and level-gated traces on standard output, and wraps hexDump and the
 * byte-order conversions of arpa/inet. Each print is flushed so that it lands in order next to
 * other output and can be captured by tests. osaTrace and osaTraceAt share traceLine and differ
 * only in which setting gates the line; osaTraceLines splits multi-line text into separate level-0
 * traces.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/hex_dump.h"
#include "hdp/osa_socket.h"
#include "hdp/osa_trace.h"

#include <arpa/inet.h>

uint32_t osaTraceLevel = 0;

void osaError(const char *function, int line, const char *fmt, ...)
{
    printf("ERROR: %s()-%d:", function, line);
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}

namespace {

void traceLine(uint32_t setting, uint32_t level, const char *fmt, va_list ap)
{
    // A line prints when the setting is at least its level, so a level-0 trace always prints, even
    // with the setting at 0.
    if (setting < level)
        return;
    printf("T%u: ", static_cast<unsigned>(level));
    vprintf(fmt, ap);
    fflush(stdout);
}

} // namespace

void osaTrace(uint32_t level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    traceLine(osaTraceLevel, level, fmt, ap);
    va_end(ap);
}

void osaTraceAt(uint32_t setting, uint32_t level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    traceLine(setting, level, fmt, ap);
    va_end(ap);
}

void osaTraceLines(const char *text)
{
    while (*text) {
        const char *end = strchr(text, '\n');
        // n includes the newline so it is printed with its line; a last piece without one runs to
        // the end, so "a\nb" becomes "T0: a\n" and then "T0: b".
        const size_t n = end ? static_cast<size_t>(end - text) + 1 : strlen(text);
        // The text is passed through "%.*s" instead of being used as the format, so a '%' in it
        // prints as it stands.
        osaTrace(0, "%.*s", static_cast<int>(n), text);
        text += n;
    }
}

void osaHexDump(const void *data, uint32_t len)
{
    hexDump(data, len);
    fflush(stdout);
}

uint32_t osaHtonl(uint32_t value) { return htonl(value); }
uint16_t osaHtons(uint16_t value) { return htons(value); }
