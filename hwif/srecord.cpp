/*
 * Turns S-record hex characters into values and record type digits into the way the loader treats
 * each record.
 */
#include "hwif/srecord.h"

unsigned hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return 0;
}

SRECORD_KIND_t srecordKind(unsigned type)
{
    switch (type) {
    case 0:
    case 5:
    case 7:
    case 8:
    case 9:
        return SRECORD_SKIPPED;
    case 1:
    case 2:
    case 3:
        return SRECORD_DATA;
    // Type digits above 9 land here too and are refused.
    default:
        return SRECORD_REFUSED;
    }
}
