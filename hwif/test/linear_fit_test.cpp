// The line fit against numpy.polyfit on a table of point sets
// (linear_fit_cases.inc, written by linear_fit_cases.py), and its edges.
#include "hwif/linear_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct NumpyCase {
    const char *name;
    int points;
    std::vector<uint64_t> x;
    std::vector<uint64_t> y;
    double intercept;
    double slope;
    double variance;
};

const NumpyCase kNumpyCases[] = {
#include "hwif/test/linear_fit_cases.inc"
};

// The fit truncates toward zero, so it may lie up to one below numpy's
// value in magnitude; beyond that only the rounding of sums may differ,
// which grows with the size of the values (most for the variance, which
// is a difference of large sums).
void expectNear(int64_t got, double expected, double relative)
{
    EXPECT_LE(std::fabs(static_cast<double>(got) - expected), 1.0 + relative * std::fabs(expected))
        << "got " << got << ", numpy " << expected;
}

TEST(LinearFit, MatchesNumpyPolyfit)
{
    for (const NumpyCase &c : kNumpyCases) {
        SCOPED_TRACE(c.name);
        linear_fit fit;
        for (int i = 0; i < c.points; i++)
            fit.addSample(c.x[i], c.y[i]);
        int64_t a = 0, b = 0, v = 0;
        ASSERT_EQ(fit.compute(&a, &b, &v), 1);
        expectNear(a, c.intercept, 1e-6);
        expectNear(b, c.slope, 1e-9);
        expectNear(v, c.variance, 1e-3);
        EXPECT_EQ(fit.getCount(), static_cast<uint32_t>(c.points));
    }
}

TEST(LinearFit, MergedAccumulatorsFitAsOne)
{
    const NumpyCase &c = kNumpyCases[4];  // the 128-packet synchronisation
    linear_fit whole, first, second, empty;
    for (int i = 0; i < c.points; i++) {
        whole.addSample(c.x[i], c.y[i]);
        (i < 50 ? first : second).addSample(c.x[i], c.y[i]);
    }
    first.merge(second.getAccumulator());
    first.merge(empty.getAccumulator());
    int64_t wa, wb, wv, ma, mb, mv;
    ASSERT_EQ(whole.compute(&wa, &wb, &wv), 1);
    ASSERT_EQ(first.compute(&ma, &mb, &mv), 1);
    EXPECT_EQ(ma, wa);
    EXPECT_EQ(mb, wb);
    EXPECT_NEAR(static_cast<double>(mv), static_cast<double>(wv), 1e-6 * static_cast<double>(wv));
    EXPECT_EQ(second.getCount(), 78u);  // the merged-in accumulator is left alone
}

TEST(LinearFit, GivesNoLineWithoutTwoDistinctX)
{
    struct Case {
        const char *name;
        std::vector<uint64_t> x;
    };
    const Case cases[] = {
        {"no points", {}},
        {"one point", {7}},
        {"three points at one x", {5, 5, 5}},
        {"one x far up", {0xFFFFFFFFFFFFF000ull, 0xFFFFFFFFFFFFF000ull}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        linear_fit fit;
        for (size_t i = 0; i < c.x.size(); i++)
            fit.addSample(c.x[i], 1000 * i);
        int64_t a = -11, b = -12, v = -13;
        EXPECT_EQ(fit.compute(&a, &b, &v), 0);
        EXPECT_EQ(a, -11);
        EXPECT_EQ(b, -12);
        EXPECT_EQ(v, -13);
    }
}

TEST(LinearFit, TruncatesTowardZero)
{
    struct Case {
        const char *name;
        uint64_t x0, y0, x1, y1;
        int64_t intercept, slope;
    };
    const Case cases[] = {
        {"slope 4643900.6", 0, 0, 5, 23219503, 0, 4643900},
        {"intercept -2.7, slope 0.9", 3, 0, 13, 9, -2, 0},
        {"slope -0.4", 0, 5, 5, 3, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        linear_fit fit;
        fit.addSample(c.x0, c.y0);
        fit.addSample(c.x1, c.y1);
        int64_t a, b, v;
        ASSERT_EQ(fit.compute(&a, &b, &v), 1);
        EXPECT_EQ(a, c.intercept);
        EXPECT_EQ(b, c.slope);
        EXPECT_EQ(v, 0);
    }
}

TEST(LinearFit, TakesValuesWithTheTopBitSetAsLargePositive)
{
    // Across 2^63: taken as signed, the second y would be far below the
    // first and the slope hugely negative.
    linear_fit fit;
    fit.addSample(0, 0x8000000000000000ull - 4096);
    fit.addSample(1, 0x8000000000000000ull + 4096);
    int64_t a, b, v;
    ASSERT_EQ(fit.compute(&a, &b, &v), 1);
    EXPECT_EQ(b, 8192);
    EXPECT_EQ(a, INT64_C(0x7FFFFFFFFFFFF000));
}

TEST(LinearFit, NeverGivesANegativeVariance)
{
    // Points exactly on a steep line far up the counts: the residual sum is
    // a difference of sums near 1e27 and rounds to about -2e8 here.
    linear_fit fit;
    for (uint64_t x = 0; x < 512; x++)
        fit.addSample(x, 1000000000000ull + 4643900ull * x);
    int64_t a, b, v;
    ASSERT_EQ(fit.compute(&a, &b, &v), 1);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(b, 4643900);
}

TEST(LinearFit, CountsAndClears)
{
    linear_fit fit;
    for (uint64_t i = 0; i < 512; i++)
        fit.addSample(i, 3 * i);
    EXPECT_EQ(fit.getCount(), 512u);
    fit.clear();
    EXPECT_EQ(fit.getCount(), 0u);
    int64_t a, b, v;
    EXPECT_EQ(fit.compute(&a, &b, &v), 0);
}

} // namespace
