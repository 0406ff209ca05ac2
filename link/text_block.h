// The daemon's text writers format line after line into the space left in a
// caller's buffer and return how many characters they wrote, so blocks chain
// into one page. Nothing goes past the buffer's end.
#pragma once

#include <cstdarg>
#include <cstdio>

// Appends to buffer (of size bytes) at written; returns the new count of
// characters in the buffer, never more than size - 1.
inline int appendText(char *buffer, int size, int written, const char *fmt, ...) __attribute__((format(printf, 4, 5)));

inline int appendText(char *buffer, int size, int written, const char *fmt, ...)
{
    if (!buffer || written < 0 || written >= size - 1)
        return written < 0 ? 0 : written;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buffer + written, static_cast<size_t>(size - written), fmt, ap);
    va_end(ap);
    if (n < 0)
        return written;
    return written + n < size - 1 ? written + n : size - 1;
}
