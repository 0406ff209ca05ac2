/*
 * Builds the hex and character fields of up to 16 bytes, and prints a buffer one line per 16 bytes
 * with the address of each line's first byte.
 */
#include "core/hex_dump.h"

#include "core/trace.h"

#include <cstdio>

void dumpLineFields(const uint8_t *bytes, unsigned n, char hex[3 * kDumpBytesPerLine + 1],
                    char text[kDumpBytesPerLine + 1])
{
    static const char digits[] = "0123456789abcdef";
    // Clamped so the fixed-size fields cannot overrun.
    if (n > kDumpBytesPerLine)
        n = kDumpBytesPerLine;
    for (unsigned i = 0; i < n; i++) {
        const uint8_t b = bytes[i];
        hex[3 * i] = ' ';
        hex[3 * i + 1] = digits[b >> 4];
        hex[3 * i + 2] = digits[b & 0xF];
        text[i] = (b >= 0x21 && b <= 0x7E) ? static_cast<char>(b) : '.';
    }
    hex[3 * n] = '\0';
    text[n] = '\0';
}

void hexDump(const void *data, unsigned len)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    char hex[3 * kDumpBytesPerLine + 1];
    char text[kDumpBytesPerLine + 1];
    unsigned offset = 0;
    // A do-while, so len 0 still prints one line with n = 0; len 17 gives n = 16, then 1.
    do {
        const unsigned n = len - offset < kDumpBytesPerLine ? len - offset : kDumpBytesPerLine;
        dumpLineFields(bytes + offset, n, hex, text);
        printf("%08lx: %-48s | %-16s\n", traceAddr(bytes + offset), hex, text);
        offset += n;
    } while (offset < len);
}
