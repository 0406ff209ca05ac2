/*
 * Google Test cases for seq16Ahead and stream_reach: the 16-bit distance, where half the space
 * counts as ahead, the bound on the reach, and when refused numbers move the stream. Each movesTo
 * case first calls wentOn(0), then feeds the refused numbers with times in milliseconds converted
 * to microseconds. Only the last call's result and runStart are checked.
 */
#include "core/stream_reach.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

TEST(Seq16Ahead, HalfTheSpaceIsAheadAndEveryOtherDistanceTheNearWay)
{
    struct Case {
        unsigned s, from;
        int ahead;
    };
    // 32768 away in either direction counts as +32768, while 32769 counts the near way as -32767.
    // For 0x12345 from 5 only the low 16 bits remain, giving 0x2340.
    const Case cases[] = {
        {5, 5, 0},           {6, 5, 1},           {4, 5, -1},          {1, 65535, 2},
        {65535, 1, -2},      {32767, 0, 32767},   {32768, 0, 32768},   {32769, 0, -32767},
        {0, 32768, 32768},   {100, 32868, 32768}, {0x12345, 0x5, 0x2340}, // only the low 16 bits count
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.s << " from " << c.from);
        EXPECT_EQ(seq16Ahead(c.s, c.from), c.ahead);
    }
}

TEST(StreamReach, NearIsWithinTheReachEitherWay)
{
    EXPECT_TRUE(stream_reach::near(0));
    EXPECT_TRUE(stream_reach::near(511));
    EXPECT_TRUE(stream_reach::near(-511));
    EXPECT_FALSE(stream_reach::near(512));
    EXPECT_FALSE(stream_reach::near(-512));
    // INT32_MIN counts as far; it is not wrapped back into range.
    EXPECT_FALSE(stream_reach::near(INT32_MIN));
}

// The stream took a number at 0 ms; refused numbers then come as given.
// Whether the last of them moves the stream, and where its run started.
TEST(StreamReach, MovesOnlyToARunOnceTheStreamWasQuiet)
{
    struct Refused {
        uint16_t seq;
        int64_t ms;
    };
    struct Case {
        const char *name;
        std::vector<Refused> refused;
        bool runNeeded;
        bool moves;
        uint16_t runStart;
    };
    // The stream needs 150 ms of quiet after wentOn(0), so 149 ms fails. A step of 1 to 16 carries
    // the run on, while 17 starts a new run at that number. A repeat, or a step back of at most 16
    // from the last refused number that is not before the run's start, leaves the run unchanged.
    const Case cases[] = {
        {"the second of a run, 150 ms after the stream's last", {{5000, 100}, {5001, 150}}, true, true, 5000},
        {"149 ms after", {{5000, 100}, {5001, 149}}, true, false, 5000},
        {"a step of 16 follows", {{5000, 100}, {5016, 200}}, true, true, 5000},
        {"a step of 17 does not", {{5000, 100}, {5017, 200}}, true, false, 5017},
        {"a repeat does not", {{5000, 100}, {5000, 200}}, true, false, 5000},
        {"a step back does not", {{5000, 100}, {4999, 200}}, true, false, 4999},
        {"across the wrap", {{65535, 100}, {0, 200}}, true, true, 65535},
        {"a run of three that began beside the stream", {{7, 10}, {8, 20}, {9, 160}}, true, true, 7},
        {"a repeat within the run keeps its start", {{5000, 100}, {5001, 110}, {5001, 120}, {5002, 200}}, true, true,
         5000},
        {"so does a swap", {{5000, 100}, {5002, 110}, {5001, 120}, {5003, 200}}, true, true, 5000},
        {"and one across the wrap", {{65534, 100}, {0, 110}, {65535, 120}, {1, 200}}, true, true, 65534},
        {"a repeat carries nothing on", {{5000, 100}, {5001, 110}, {5001, 200}}, true, false, 5000},
        {"nor does a lone number repeated", {{5000, 100}, {5000, 200}, {5000, 300}}, true, false, 5000},
        {"16 back within the run", {{5000, 100}, {5010, 110}, {5020, 120}, {5004, 130}, {5021, 200}}, true, true,
         5000},
        {"17 back starts a run", {{5000, 100}, {5010, 110}, {5020, 120}, {5003, 130}, {5004, 200}}, true, true, 5003},
        {"alone, the first is not enough", {{5000, 200}}, true, false, 5000},
        {"unless nothing is left to keep", {{5000, 200}}, false, true, 5000},
        {"and then not before the quiet", {{5000, 149}}, false, false, 5000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stream_reach reach;
        reach.wentOn(0);
        bool moved = false;
        for (const Refused &r : c.refused)
            moved = reach.movesTo(r.seq, r.ms * 1000, c.runNeeded);
        EXPECT_EQ(moved, c.moves);
        EXPECT_EQ(reach.runStart(), c.runStart);
    }
}

TEST(StreamReach, ANumberTakenKeepsTheRunOutAndAClockThatSteppedBackIsNoQuiet)
{
    stream_reach reach;
    reach.wentOn(0);
    EXPECT_FALSE(reach.movesTo(5000, 100000));
    // This wentOn restarts the quiet, so 269 ms is only 149 ms after it.
    reach.wentOn(120000);
    EXPECT_FALSE(reach.movesTo(5001, 269000)) << "149 ms after the stream's last";
    EXPECT_TRUE(reach.movesTo(5002, 270000));

    stream_reach stepped;
    stepped.wentOn(1000000);
    // A time before lastTakenUs gives a negative difference, which is no quiet. Only 1150000, 150
    // ms past 1000000, lets the run move.
    EXPECT_FALSE(stepped.movesTo(7, 0));
    EXPECT_FALSE(stepped.movesTo(8, 500000));
    EXPECT_TRUE(stepped.movesTo(9, 1150000));
}

TEST(StreamReach, BeforeAnythingWasTakenEveryRunMovesAndForgetStartsAgain)
{
    stream_reach reach;
    // With nothing taken, any time counts as quiet, so the second number of a run moves at once.
    EXPECT_FALSE(reach.movesTo(10, 0));
    EXPECT_TRUE(reach.movesTo(11, 0));
    reach.wentOn(0);
    reach.forget();
    // forget also drops the taken time from wentOn(0), so 13 moves at 1 µs without waiting for a
    // quiet.
    EXPECT_FALSE(reach.movesTo(12, 1)) << "12 follows nothing once forgotten";
    EXPECT_TRUE(reach.movesTo(13, 1));
}

} // namespace
