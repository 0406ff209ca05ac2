/*
 * Holds the daemon's trace level and prints printf-style messages, flushed, only when that level
 * exceeds the threshold.
 */
#include "core/trace.h"

#include <cstdarg>
#include <cstdio>

int globalTraceLevel = 0;

void traceAbove(int above, const char *fmt, ...)
{
    if (globalTraceLevel <= above)
        return;
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}
