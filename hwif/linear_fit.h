// A running least-squares fit of a straight line y = a + b·x. Only the six
// sums are kept, so adding a point, merging two fits and clearing cost the
// same whatever the number of points, and a fit can be taken at any moment.
// The clock work fits arrival times (50 MHz counts) over clock counts.
#pragma once

#include <cstdint>

class linear_fit {
public:
    linear_fit() { clear(); }

    void clear();
    // x and y are taken as unsigned magnitudes: a value with the top bit set
    // is a large positive number, never a negative one.
    void addSample(uint64_t x, uint64_t y);
    // The line through the points so far: intercept a, slope b and the
    // residual variance (the mean squared distance from the line with two
    // degrees of freedom taken off), each truncated toward zero. 1 when a
    // line exists; 0, with the outputs untouched, when there are fewer than
    // two points or the x values have no spread.
    int compute(int64_t *intercept, int64_t *slope, int64_t *variance) const;
    void merge(const linear_fit &other);
    linear_fit &getAccumulator() { return *this; }
    uint32_t getCount() const;

private:
    double n;
    double sumX;
    double sumXX;
    double sumY;
    double sumYY;
    double sumXY;
};
