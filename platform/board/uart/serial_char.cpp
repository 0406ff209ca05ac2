#include "serial_char.h"

namespace board {

bool BitTime::mismatches(const BitTime &o) const {
    // A receiver resynchronises on every start bit, so a few percent apart
    // still reads correctly.
    const double a = double(num) / double(den);
    const double b = double(o.num) / double(o.den);
    const double diff = a > b ? a - b : b - a;
    return diff > b * 0.03;
}

bool SerialChar::level(int k) const {
    if (k == 0)
        return false;
    if (k <= format.dataBits)
        return (data >> (k - 1)) & 1;
    if (format.parity && k == format.dataBits + 1)
        return parityBit;
    return true;
}

}  // namespace board
