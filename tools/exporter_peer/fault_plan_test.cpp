/*
 * Tests the fault options' parsers against tables of accepted and refused texts. It checks that
 * FaultPlan's tallies repeat under one seed and stay near its rates, and that Recurrence and
 * Restart give the right answers at the edges of their board-time windows.
 */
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
    // NaN is refused because it fails the range test, and "0.0001" is the smallest nonzero rate:
    // one part per million.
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
    // The peer is never opened: mark only inserts numbers into the peer's fault sets, so nothing
    // is sent, and repeating the same three numbers each period just re-inserts them while the
    // plan's counters grow.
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
    // A swap counts only where the drop draw missed, so about 120,000 × 0.99 × 0.002 ≈ 238 swaps;
    // a repeat needs both earlier draws to miss, giving about 237.
    EXPECT_NEAR(double(first.swapped), 240.0, 60.0);
    EXPECT_NEAR(double(first.repeated), 240.0, 60.0);
    EXPECT_NEAR(double(first.clocksLost), 40.0, 25.0);

    // A zero rate never strikes, since a draw taken modulo 1,000,000 is never below 0.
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
    // The period is 3600 s and the length 5 s. At t 0 nothing is within, because t is before the
    // first multiple even though 0 % 3600 s is 0. At 3605 s the remainder is 5 s, which is not
    // below 5 s. 86400 s is the 24th start.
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

// The periods (92.88 ms apart, the first 0.36 ms after 60 s) of a restart
// at 60 s: none sent while it pauses, the first at or after the pause's end
// starts the new numbering, and only once.
TEST(FaultPlan, ARestartStopsForItsPauseInWholePeriodsThenGoesOnOnce)
{
    const uint64_t period = 92879818, s = 1000000000ull;
    // 646 × 92,879,818 ns is 60,000,362,428 ns, which is 0.36 ms past the restart; 645 periods
    // fall 92.5 ms short of it.
    const uint64_t first = 646 * period; // the first period at or after 60 s
    ASSERT_TRUE(first >= 60 * s && first - period < 60 * s);
    using Step = exporter::Restart::Step;
    struct Case {
        const char *name;
        uint64_t pauseNs;
        std::vector<Step> steps; // from the period before 60 s on
    };
    const Step on = exporter::Restart::GOES_ON, stop = exporter::Restart::STOPPED, go = exporter::Restart::RESTARTS;
    // The first period starts 362,428 ns into the pause, so a pause of 0 restarts at once and a 1
    // ms pause stops it. A 1.5 s pause stops periods at 0.36 ms + k × 92.88 ms for k from 0 to 16:
    // seventeen periods.
    const Case cases[] = {
        {"no pause", 0, {on, go, on, on}},
        {"a pause within the first period", 1000000, {on, stop, go, on}},
        {"100 ms: two periods", 100000000, {on, stop, stop, go, on}},
        {"200 ms: three periods", 200000000, {on, stop, stop, stop, go, on}},
        {"1.5 s: seventeen periods", 1500000000, {on,   stop, stop, stop, stop, stop, stop, stop, stop, stop, stop,
                                                  stop, stop, stop, stop, stop, stop, stop, go,   on}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh Restart because done latches after the first RESTARTS; at never
        // reads the step, it is only carried.
        exporter::Restart restart(-20000, 60 * s, c.pauseNs);
        std::vector<Step> steps;
        for (size_t k = 0; k < c.steps.size(); k++)
            steps.push_back(restart.at(first - period + k * period));
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(restart.numberStep(), -20000);
    }
    exporter::Restart none;
    EXPECT_EQ(none.at(0), on);
    EXPECT_EQ(none.at(86400 * s), on);
}

TEST(FaultPlan, NumberStepsAreWholeNumbersWithinASixteenBitSpaceEitherWay)
{
    struct Case {
        const char *text;
        bool ok;
        int32_t step;
    };
    // In base 10, "0x10" stops at the x and "1.5" stops at the dot, and twenty digits overflow
    // long, so all three are refused.
    const Case cases[] = {
        {"32768", true, 32768},   {"-20000", true, -20000}, {"0", true, 0},       {"65535", true, 65535},
        {"-65535", true, -65535}, {"65536", false, 0},      {"-65536", false, 0}, {"1.5", false, 0},
        {"", false, 0},           {"0x10", false, 0},       {"99999999999999999999", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t step = 7;
        EXPECT_EQ(exporter::parseNumberStep(c.text, &step), c.ok);
        EXPECT_EQ(step, c.ok ? c.step : 7);
    }
}

} // namespace
