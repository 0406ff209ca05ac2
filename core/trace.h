// Trace output of the daemon: printf to standard output, flushed after each
// message, printed only when the trace level is above the line's threshold.
#pragma once

#include <cstdint>

// The daemon-wide trace level; 0 until the server sets it.
extern int globalTraceLevel;

// Prints when globalTraceLevel > above. A line "at level 0 or above" uses -1.
void traceAbove(int above, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Addresses in traces and dumps are eight hexadecimal digits, as the board's
// addresses are 32 bits: the low 32 bits, explicitly, so the text does not
// depend on the width of a pointer.
inline unsigned long traceAddr(const void *p)
{
    return static_cast<unsigned long>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
}
