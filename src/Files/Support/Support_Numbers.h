#pragma once

#include <cstdint>

// A script's number as an int32: truncated toward zero, NaN as 0, and saturated at the limits, so
// no value a game computes makes the conversion undefined.
inline int32_t Number_ToInt32(double value)
{
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return int32_t(value);
}

// The same for 64 bits: truncated toward zero, NaN as 0, saturated at the int64 limits.
inline int64_t Number_ToInt64(double value)
{
    if (!(value == value)) return 0;
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(value);
}
