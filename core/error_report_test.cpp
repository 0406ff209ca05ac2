/*
 * Checks the error report's text on standard output and in syslog, the trace threshold, and how
 * addresses print.
 */
#include "core/error_report.h"
#include "core/trace.h"
#include "platform/host/syslog_capture.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <syslog.h>

TEST(ErrorReport, GoesToStdoutAndSyslogAsTwoLines)
{
    host::clearSyslog();
    testing::internal::CaptureStdout();
    reportError("packet", "checkCrc", "bad length %u\n", 17u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR in packet::checkCrc(): bad length 17\n");

    auto log = host::syslogEntries();
    // The head and the message are separate syslog entries, though standard output shows them on
    // one line.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].priority, LOG_INFO);
    EXPECT_EQ(log[0].text, "ERROR in packet::checkCrc(): ");
    EXPECT_EQ(log[1].text, "bad length 17\n");
}

TEST(ErrorReport, SystemErrorCarriesTheErrorText)
{
    host::clearSyslog();
    testing::internal::CaptureStdout();
    // reportSystemError reads errno on entry, so it is set immediately before the call.
    errno = ENOENT;
    reportSystemError("config", "readConfigFile", "open ferrow.cfg");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR in config::readConfigFile(): open ferrow.cfg: No such file or directory\n");
}

TEST(Trace, PrintsOnlyAboveTheThreshold)
{
    struct Case { int level; int above; bool prints; };
    // A line prints only when the level is strictly above the threshold: level 8 over 8 prints
    // nothing, level 0 over -1 prints.
    const Case cases[] = {
        {0, 0, false}, {1, 0, true}, {0, -1, true}, {-1, -1, false}, {9, 8, true}, {8, 8, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " above " << c.above);
        globalTraceLevel = c.level;
        testing::internal::CaptureStdout();
        traceAbove(c.above, "x%d\n", 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.prints ? "x1\n" : "");
    }
    // The level is global; it goes back to 0 for the tests that follow.
    globalTraceLevel = 0;
}

TEST(Trace, AddressesPrintAsTheLow32Bits)
{
    char buf[16];
    snprintf(buf, sizeof(buf), "0x%08lx", traceAddr(reinterpret_cast<void *>(uintptr_t{0x1234abcd})));
    EXPECT_STREQ(buf, "0x1234abcd");
}
