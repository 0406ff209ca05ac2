// One point of the VCXO calibration sweep: a DAC value and the phase drift
// measured there over one update interval, in 50 MHz counts.
#pragma once

#include "core/linkedlist.h"

class cal_point : public LinkedListItem {
public:
    double dac;
    double drift;
};
