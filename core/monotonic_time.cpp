/*
 * Reads CLOCK_MONOTONIC and folds its seconds and nanoseconds into one nanosecond count.
 */
#include "core/monotonic_time.h"

#include <ctime>

uint64_t monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}
