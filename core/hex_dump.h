// The daemon's general hexadecimal and character dump.
#pragma once

#include <cstdint>

// Prints len bytes to standard output (no flush) in lines of 16:
// "<address>: <hex bytes> | <characters>", the address being that of the
// line's first byte. A dump of 0 bytes prints one line with empty fields.
void hexDump(const void *data, unsigned len);

// The two fields of one dump line, shared with the packet print: " %02x" for
// each of the n (at most 16) bytes, and each byte as itself when it is 0x21
// to 0x7E, else '.'. Both are terminated.
const unsigned kDumpBytesPerLine = 16;
void dumpLineFields(const uint8_t *bytes, unsigned n, char hex[3 * kDumpBytesPerLine + 1],
                    char text[kDumpBytesPerLine + 1]);
