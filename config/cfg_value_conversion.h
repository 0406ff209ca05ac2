// How a numeric member converts to and from the 32-bit integer and the single
// through which its text and channel forms pass. Integer members narrow to
// their low-order bits; reals truncate toward zero into integers. Results
// outside a type's range are defined here rather than left undefined: a real
// is clamped to 64 bits before it is narrowed, and a NaN becomes 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace cfg_conv {

inline int64_t truncateReal(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 9223372036854775807.0)
        return INT64_MAX;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

template <typename T, typename Enable = void> struct Conversion;

// Integers and 32-bit enumerations: B1 to B5.
template <typename T>
struct Conversion<T, typename std::enable_if<std::is_integral<T>::value || std::is_enum<T>::value>::type> {
    using Raw = typename std::conditional<std::is_enum<T>::value, std::underlying_type<T>,
                                          std::common_type<T>>::type::type;
    using URaw = typename std::make_unsigned<Raw>::type;

    static T fromRaw(uint64_t bits) { return static_cast<T>(static_cast<Raw>(static_cast<URaw>(bits))); }

    static int32_t toInt(T v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<Raw>(v))); }
    static double toDouble(T v) { return static_cast<double>(static_cast<Raw>(v)); }
    static float toSingle(T v) { return static_cast<float>(static_cast<Raw>(v)); }
    static T fromInt(int32_t i) { return fromRaw(static_cast<uint32_t>(i)); }
    static T fromSingle(float f) { return fromRaw(static_cast<uint64_t>(truncateReal(f))); }
    static T fromSwitch(bool on) { return fromRaw(on ? 1u : 0u); }
};

// float: B6.
template <> struct Conversion<float> {
    static int32_t toInt(float v) { return static_cast<int32_t>(static_cast<uint32_t>(truncateReal(v))); }
    static double toDouble(float v) { return v; }
    static float toSingle(float v) { return v; }
    static float fromInt(int32_t i) { return static_cast<float>(i); }
    static float fromSingle(float f) { return f; }
    static float fromSwitch(bool on) { return on ? 1.0f : 0.0f; }
};

// double: B7. Its text and image go through a single, so it keeps single
// precision once read back.
template <> struct Conversion<double> {
    static int32_t toInt(double v) { return static_cast<int32_t>(static_cast<uint32_t>(truncateReal(v))); }
    static double toDouble(double v) { return v; }
    static float toSingle(double v) { return static_cast<float>(v); }
    static double fromInt(int32_t i) { return i; }
    static double fromSingle(float f) { return f; }
    static double fromSwitch(bool on) { return on ? 1.0 : 0.0; }
};

} // namespace cfg_conv
