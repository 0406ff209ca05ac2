// The daemon's monotonic clock in nanoseconds: the board's time since it
// started, unmoved by changes of the time of day.
#pragma once

#include <cstdint>

uint64_t monotonicNs();
