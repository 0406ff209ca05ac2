/*
 * Drives limited_report with board time moved by hand, checking which lines come out when under
 * the interval rules and a restart, in the error, trace and owner forms, and for a cut text. Most
 * checks read syslog, where each error report is a head entry and a message entry.
 */
#include "core/limited_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/trace.h"
#include "platform/host/syslog_capture.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/kernel/sim_kernel.h"

namespace {

const uint64_t kMs = 1000000ull;

// The message lines of the error reports so far (each report is a head line
// and a message line).
std::vector<std::string> messages()
{
    std::vector<std::string> out;
    // Head entries start with "ERROR in "; rfind at position 0 tests just that prefix.
    for (const host::SyslogEntry &line : host::syslogEntries())
        if (line.text.rfind("ERROR in ", 0) != 0)
            out.push_back(line.text);
    return out;
}

class LimitedReport : public host::test::BoardTest {
protected:
    // Board time moves only by hand.
    sim::Kernel kernel;
    uint64_t nowMs = 0;
    void at(uint64_t ms)
    {
        // Times only move forward: an earlier ms would wrap the unsigned difference.
        kernel.advance((ms - nowMs) * kMs);
        nowMs = ms;
    }
};

TEST_F(LimitedReport, AFewOfAnIntervalGoOutInFullAndTheRestAreCountedWithTheLastOnesText)
{
    struct Step {
        uint64_t atMs;
        int occurrences; // after the turn's service at that time
        size_t reportsSoFar;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::vector<std::string> expected;
    };
    // One alone: the interval closed at 10000 ms counted nothing, so no count line. The flood: at
    // 5000 ms two more in full and 98 counted, said at 10000 ms with text 101; at 15000 ms 102 to
    // 104 in full and 297 counted, said at 20000 ms; at 30000 ms a quiet interval ends the run, so
    // 402 shows in full. Late: the interval closed at 12000 ms says 12 s and the next starts
    // there, so 21999 ms is too early.
    const Case cases[] = {
        {"one alone", {{0, 1, 1}, {10000, 0, 1}, {60000, 0, 1}}, {"bad datagram 1\n"}},
        {"events now and then each show in full", {{0, 1, 1}, {4000, 1, 2}, {9000, 1, 3}, {30000, 0, 3}},
         {"bad datagram 1\n", "bad datagram 2\n", "bad datagram 3\n"}},
        {"more within the interval: one count at its end, not before",
         {{0, 5, 3}, {9999, 0, 3}, {10000, 0, 4}, {20000, 0, 4}},
         {"bad datagram 1\n", "bad datagram 2\n", "bad datagram 3\n",
          "2 more in 10 s, the last: bad datagram 5\n"}},
        {"a flood: a few in full and a count an interval, until a quiet interval ends the run",
         {{0, 1, 1}, {5000, 100, 3}, {10000, 0, 4}, {15000, 300, 7}, {20000, 0, 8}, {30000, 0, 8}, {31000, 1, 9}},
         {"bad datagram 1\n", "bad datagram 2\n", "bad datagram 3\n",
          "98 more in 10 s, the last: bad datagram 101\n", "bad datagram 102\n", "bad datagram 103\n",
          "bad datagram 104\n", "297 more in 10 s, the last: bad datagram 401\n", "bad datagram 402\n"}},
        {"an interval closed late says how long it ran; what follows is counted in the next",
         {{0, 4, 3}, {12000, 5, 7}, {21999, 0, 7}, {22000, 0, 8}},
         {"bad datagram 1\n", "bad datagram 2\n", "bad datagram 3\n",
          "1 more in 12 s, the last: bad datagram 4\n", "bad datagram 5\n", "bad datagram 6\n",
          "bad datagram 7\n", "2 more in 10 s, the last: bad datagram 9\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host::clearSyslog();
        limited_report report("vrl_if", "readSegPacket");
        int occurrence = 0;
        // nowMs persists across the cases of this test, so each case's times are offsets from
        // where the last case left the clock.
        const uint64_t start = nowMs;
        // Standard output is captured only to keep the error reports' prints off the console; the
        // checks read syslog.
        testing::internal::CaptureStdout();
        for (const Step &s : c.steps) {
            at(start + s.atMs);
            report.service();
            for (int i = 0; i < s.occurrences; i++)
                report.error("bad datagram %d\n", ++occurrence);
            EXPECT_EQ(messages().size(), s.reportsSoFar) << "at " << s.atMs << " ms";
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(messages(), c.expected);
    }
}

TEST_F(LimitedReport, ARestartSaysTheCountSoFarAndTellsTheNextInFull)
{
    limited_report report("e2x_reassembler", "reassembleSegPacket");
    testing::internal::CaptureStdout();
    // The run starts at 0 ms; at 3000 ms segments 2 and 3 fill the interval's three and 4 and 5
    // are counted, so the restart says 2 in 3 s.
    report.error("bad segment %d\n", 1);
    at(3000);
    for (int i = 2; i <= 5; i++)
        report.error("bad segment %d\n", i);
    report.restart();
    // After the restart this starts a new run and shows in full.
    report.error("bad segment %d\n", 6);
    report.restart();  // nothing counted: nothing to say
    report.error("bad segment %d\n", 7);
    testing::internal::GetCapturedStdout();
    const std::vector<std::string> expected = {"bad segment 1\n", "bad segment 2\n", "bad segment 3\n",
                                               "2 more in 3 s, the last: bad segment 5\n", "bad segment 6\n",
                                               "bad segment 7\n"};
    EXPECT_EQ(messages(), expected);
}

TEST_F(LimitedReport, ReportsInTheDaemonsErrorFormAndTracesOnStandardOutput)
{
    host::clearSyslog();
    limited_report report("ferrow_hdp", "receiveHDPPackets");
    testing::internal::CaptureStdout();
    for (int size = 40000; size < 40004; size++)
        report.error("invalid payload size %d\n", size);
    at(10000);
    report.service();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR in ferrow_hdp::receiveHDPPackets(): invalid payload size 40000\n"
              "ERROR in ferrow_hdp::receiveHDPPackets(): invalid payload size 40001\n"
              "ERROR in ferrow_hdp::receiveHDPPackets(): invalid payload size 40002\n"
              "ERROR in ferrow_hdp::receiveHDPPackets(): 1 more in 10 s, the last: invalid payload size 40003\n");

    host::clearSyslog();
    // The trace form never passes file or method on, so they can be null.
    limited_report trace(nullptr, nullptr);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 4; i++)
        trace.trace(TRACE_ALWAYS, "Discard flag set:\n");
    at(20000);
    trace.service();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Discard flag set:\nDiscard flag set:\nDiscard flag set:\n1 more in 10 s, the last: Discard flag set:\n");
    // A trace goes only to standard output, not to syslog.
    EXPECT_TRUE(host::syslogEntries().empty());

    // Below its trace level a trace prints nothing, in full or counted.
    limited_report quiet(nullptr, nullptr);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 4; i++)
        quiet.trace(0, "Discarding packet from %s\n", "127.0.0.2");
    at(30000);
    // The count line takes the same trace threshold as the occurrences, so it stays silent too.
    quiet.service();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A global, because the printer is a plain function pointer and cannot carry state.
std::vector<std::string> printed;
void printInOwnersForm(const char *text) { printed.push_back(std::string("<") + text + ">"); }

TEST_F(LimitedReport, AReportInItsOwnersFormGivesEachTextAndTheCountToItsPrinter)
{
    host::clearSyslog();
    printed.clear();
    limited_report report(printInOwnersForm);
    testing::internal::CaptureStdout();
    // Each text starts with a newline, which the count line keeps right after its prefix.
    for (int fd = 10; fd < 15; fd++)
        report.say("\nNew connection %d\nfrom here\n", fd);
    at(10000);
    report.service();
    // The owner's form writes nothing to standard output or syslog itself; every text goes to the
    // printer.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(host::syslogEntries().empty());
    const std::vector<std::string> expected = {
        "<\nNew connection 10\nfrom here\n>", "<\nNew connection 11\nfrom here\n>",
        "<\nNew connection 12\nfrom here\n>", "<2 more in 10 s, the last: \nNew connection 14\nfrom here\n>"};
    EXPECT_EQ(printed, expected);
}

TEST_F(LimitedReport, ALongTextIsCutAndStillEndsItsLine)
{
    host::clearSyslog();
    limited_report report("ferrowd", "webUpdate");
    testing::internal::CaptureStdout();
    // The 400 characters are cut to the buffer's 159 and the last becomes the newline, so the
    // message entry stays under 200.
    report.error("could not write %s\n", std::string(400, 'x').c_str());
    testing::internal::GetCapturedStdout();
    const std::vector<std::string> got = messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_LT(got[0].size(), 200u);
    EXPECT_EQ(got[0].back(), '\n');
}

} // namespace
