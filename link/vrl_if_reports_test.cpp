// Faults a sender can repeat without end: each kind is reported in full a
// few times an interval and then counted, on board time moved by hand.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/limited_report.h"
#include "core/trace.h"
#include "link/link_test_rig.h"
#include "platform/host/syslog_capture.h"
#include "platform/kernel/sim_kernel.h"

namespace {

using exporter::Bytes;
using linktest::OpenLink;

// Counts matches that may overlap, since each search resumes one past the previous match.
size_t countOf(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The simulated kernel gives the board a clock the test moves by hand, so an interval passes
// without real waiting.
struct RepeatedFaults : host::test::BoardTest {
    sim::Kernel kernel;
};

TEST_F(RepeatedFaults, EachKindIsReportedAFewTimesAndThenCountedOnceAnInterval)
{
    // One fault kind per case: the host the peer sends from, the call that sends thirty faults,
    // the stats counter that must reach 30, the text reported in full, and the error-log head
    // printed before that text.
    struct Case {
        const char *name;
        const char *from;
        std::function<void(OpenLink &)> thirtyFaults;
        std::function<uint32_t(const vrl_stats &)> counter;
        std::string first;
        const char *head; // of the error report; none for a trace on standard output
    };
    const Case cases[] = {
        {"segment datagrams shorter than a header", "127.0.0.1",
         [](OpenLink &rig) {
             for (int i = 0; i < 30; i++)
                 rig.peer.sendRaw(Bytes(5, 0x01));
         },
         [](const vrl_stats &s) { return s.badDatagrams; }, "Invalid read (requested: 16 bytes, got: 5 bytes)\n",
         "ERROR in vrl_if::readSegPacket(): "},
        {"packets failing their CRC", "127.0.0.1",
         [](OpenLink &rig) {
             for (uint32_t seq = 1; seq <= 30; seq++)
                 rig.feed(VRL_FM_CONTROL, seq, 8, true);
         },
         [](const vrl_stats &s) { return s.crcErrors; }, "CRC error detected\n",
         "ERROR in vrl_if::handlePacket(): "},
        {"datagrams from a host other than the exporter", "127.0.0.2", [](OpenLink &rig) { rig.send(30); },
         [](const vrl_stats &s) { return s.foreignDatagrams; }, "Discarding packet from 127.0.0.2\n", nullptr},
        {"data numbered before the expected number", "127.0.0.1",
         [](OpenLink &rig) {
             rig.link.setSequenceCheck(1);
             // With sequence checking on, data 100 sets the expected number to 101, so each 50
             // after it is numbered before the expected one.
             rig.feed(VRL_FM_DATA, 100);
             for (int i = 0; i < 30; i++)
                 rig.feed(VRL_FM_DATA, 50);
         },
         [](const vrl_stats &s) { return s.seqErrors; }, "Sequence error: this 50 next 101 id 4\n", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OpenLink rig(c.from);
        rig.cfg.enableRxFilter = 1;
        host::clearSyslog();
        globalTraceLevel = 1;
        testing::internal::CaptureStdout();
        c.thirtyFaults(rig);
        // Turns the link until all thirty are counted. The bound of 200 turns makes a lost fault
        // fail the check below instead of hanging the test.
        for (int i = 0; i < 200 && c.counter(rig.stats()) < 30; i++)
            rig.turn();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.counter(rig.stats()), 30u);
        std::vector<std::string> logged;
        for (const host::SyslogEntry &e : host::syslogEntries())
            logged.push_back(e.text);
        // A logged kind leaves a head and text pair for each report in full, three pairs here, and
        // nothing else.
        if (c.head)
            EXPECT_EQ(logged, (std::vector<std::string>{c.head, c.first, c.head, c.first, c.head, c.first}));
        else
            EXPECT_TRUE(logged.empty());
        EXPECT_EQ(countOf(out, c.first), REPORTS_IN_FULL) << out;

        // Once REPORT_INTERVAL_NS has passed, the next turn reports the rest as one count with the
        // last text: 30 faults less the 3 in full gives 27.
        kernel.advance(REPORT_INTERVAL_NS);
        testing::internal::CaptureStdout();
        rig.turn();
        const std::string later = testing::internal::GetCapturedStdout();
        globalTraceLevel = 0;
        const std::string count = "27 more in 10 s, the last: " + c.first;
        EXPECT_NE(later.find(count), std::string::npos) << later;
        if (c.head) {
            // Two more entries follow the six from before, and the last one is the count line.
            ASSERT_EQ(host::syslogEntries().size(), 8u);
            EXPECT_EQ(host::syslogEntries()[7].text, count);
        }
    }
}

} // namespace
