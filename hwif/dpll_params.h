// The gains of one digital-PLL loop and the DAC range it may use.
#pragma once

#include <cstdint>

struct dpll_params {
    double proportional;  // A, on the smoothed phase error
    double integral;      // B, on the accumulated phase error
    double iir;           // k of the error smoothing
    uint16_t dacUpperLimit;
    uint16_t dacLowerLimit;
};
