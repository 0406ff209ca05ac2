// The pieces of a Motorola S-record line that the DSP image loader reads.
#pragma once

#include <cstdint>

// 0-15 for '0'-'9', 'a'-'f', 'A'-'F'; every other character counts as 0.
unsigned hexDigitValue(char c);

// How the loader treats a record of the given type digit.
enum SRECORD_KIND_t {
    SRECORD_SKIPPED, // header, count and start-address records (S0, S5, S7, S8, S9)
    SRECORD_DATA,    // S1, S2, S3: data behind a 2-, 3- or 4-byte address
    SRECORD_REFUSED, // S4, S6 and anything else
};
SRECORD_KIND_t srecordKind(unsigned type);

// Address bytes of a data record (S1 2, S2 3, S3 4).
inline unsigned srecordAddressBytes(unsigned type) { return type + 1; }
