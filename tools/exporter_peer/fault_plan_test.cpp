#include "tools/exporter_peer/fault_plan.h"

#include <gtest/gtest.h>

namespace {

TEST(FaultPlan, PercentagesAreDecimalNumbersFromZeroToAHundred)
{
    struct Case {
        const char *text;
        bool ok;
        uint32_t ppm;
    };
    const Case cases[] = {
        {"1", true, 10000},     {"0.25", true, 2500}, {"0", true, 0},       {"100", true, 1000000},
        {"100.5", false, 0},    {"-1", false, 0},     {"", false, 0},       {"1%", false, 0},
        {"nan", false, 0},      {"0.0001", true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t ppm = 7;
        EXPECT_EQ(exporter::parsePercent(c.text, &ppm), c.ok);
        if (c.ok) {
            EXPECT_EQ(ppm, c.ppm);
        }
    }
}

struct Tally {
    uint64_t dropped, swapped, repeated, clocksLost;
    bool operator==(const Tally &o) const
    {
        return dropped == o.dropped && swapped == o.swapped && repeated == o.repeated && clocksLost == o.clocksLost;
    }
};

// A stretch of the stream: three data segments and a clock packet a
// period.
Tally runStretch(uint32_t seed, const exporter::FaultRates &rates)
{
    exporter::ExporterPeer peer;
    exporter::FaultPlan plan(seed, rates);
    std::vector<exporter::Segment> data(3);
    for (uint16_t i = 0; i < 3; i++)
        data[i].seq = i;
    for (int period = 0; period < 40000; period++) {
        plan.mark(peer, data);
        plan.loseClock();
    }
    return {plan.dropped(), plan.swapped(), plan.repeated(), plan.clocksLost()};
}

TEST(FaultPlan, StrikesAtItsRatesAndTheSameOnEveryRunWithTheSameSeed)
{
    exporter::FaultRates rates;
    rates.dropPpm = 10000;   // 1 %
    rates.swapPpm = 2000;    // 0.2 %
    rates.repeatPpm = 2000;
    rates.clockLossPpm = 1000;
    const Tally first = runStretch(7, rates);
    EXPECT_TRUE(first == runStretch(7, rates));
    EXPECT_FALSE(first == runStretch(8, rates));
    // 120,000 segments and 40,000 clock packets: within a few standard
    // deviations of the rates (the draws are the same on every run).
    EXPECT_NEAR(double(first.dropped), 1200.0, 150.0);
    EXPECT_NEAR(double(first.swapped), 240.0, 60.0);
    EXPECT_NEAR(double(first.repeated), 240.0, 60.0);
    EXPECT_NEAR(double(first.clocksLost), 40.0, 25.0);

    const Tally none = runStretch(7, exporter::FaultRates());
    EXPECT_TRUE(none == (Tally{0, 0, 0, 0}));
}

TEST(FaultPlan, AnOutageComesBackEveryPeriodFromTheFirstOnAndLastsItsLength)
{
    const uint64_t s = 1000000000ull;
    const exporter::Recurrence silence{3600 * s, 5 * s};
    struct Case {
        uint64_t t;
        bool within;
        uint64_t begun;
    };
    const Case cases[] = {
        {0, false, 0},          {5 * s, false, 0},         {3600 * s - 1, false, 0},   {3600 * s, true, 1},
        {3605 * s - 1, true, 1}, {3605 * s, false, 1},      {7200 * s + s, true, 2},    {86400 * s, true, 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(silence.within(c.t), c.within);
        EXPECT_EQ(silence.begun(c.t), c.begun);
    }
    EXPECT_FALSE(exporter::Recurrence().within(0));
    EXPECT_EQ(exporter::Recurrence().begun(86400 * s), 0u);
}

} // namespace
