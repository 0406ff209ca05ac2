#include "hwif/linear_fit.h"

#include "hwif/numeric_conversion.h"

void linear_fit::clear()
{
    n = 0.0;
    sumX = 0.0;
    sumXX = 0.0;
    sumY = 0.0;
    sumYY = 0.0;
    sumXY = 0.0;
}

void linear_fit::addSample(uint64_t x, uint64_t y)
{
    const double dx = static_cast<double>(x);
    const double dy = static_cast<double>(y);
    n += 1.0;
    sumX += dx;
    sumXX += dx * dx;
    sumY += dy;
    sumYY += dy * dy;
    sumXY += dx * dy;
}

int linear_fit::compute(int64_t *intercept, int64_t *slope, int64_t *variance) const
{
    // A line needs two points with different x; anything less would divide
    // by zero below (or by a spread that rounding made zero or negative).
    if (!(n >= 2.0))
        return 0;
    const double meanX = sumX / n;
    const double meanY = sumY / n;
    const double sxx = sumXX - (n * meanX) * meanX;
    const double sxy = sumXY - (n * meanX) * meanY;
    const double syy = sumYY - (n * meanY) * meanY;
    if (!(sxx > 0.0))
        return 0;

    const double b = sxy / sxx;
    const double a = meanY - b * meanX;
    double v = 0.0;
    if (n > 2.0)
        v = (syy - b * sxy) / (n - 2.0);
    // Points on a line can leave a residual just below zero after rounding;
    // a variance is never negative, and its square root is taken later.
    if (v < 0.0)
        v = 0.0;

    *intercept = truncateToInt64(a);
    *slope = truncateToInt64(b);
    *variance = truncateToInt64(v);
    return 1;
}

void linear_fit::merge(const linear_fit &other)
{
    n += other.n;
    sumX += other.sumX;
    sumXX += other.sumXX;
    sumY += other.sumY;
    sumYY += other.sumYY;
    sumXY += other.sumXY;
}

uint32_t linear_fit::getCount() const
{
    return truncateToUint32(n);
}
