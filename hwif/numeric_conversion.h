// Conversions of doubles to integers as the clock work needs them: truncated
// toward zero, and clamped to the target's range first, because converting a
// double that does not fit (or a negative one to an unsigned type) is
// undefined and gives different answers on the board and on a host. NaN,
// which only broken inputs produce, becomes 0.
#pragma once

#include <cstdint>

inline int64_t truncateToInt64(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 9223372036854775807.0)
        return INT64_MAX;
    if (v <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(v);
}

inline int32_t truncateToInt32(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

inline uint32_t truncateToUint32(double v)
{
    if (!(v > 0.0))
        return 0;
    if (v >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

inline uint16_t truncateToUint16(double v)
{
    if (!(v > 0.0))
        return 0;
    if (v >= 65535.0)
        return 65535;
    return static_cast<uint16_t>(v);
}
