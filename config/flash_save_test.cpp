// Writing a configuration file to flash: a file is replaced whole or not at
// all, and a failure is reported.
#include "config/config_test_dir.h"
#include "config/flash_save.h"
#include "platform/host/syslog_capture.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <string>

using config_test::WorkDirTest;

namespace {

// Runs f with the process's file-size limit at limit bytes and SIGXFSZ
// ignored, so a write past the limit fails with EFBIG instead of killing.
template <typename F> void withFileSizeLimit(rlim_t limit, F f)
{
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit lowered = old;
    lowered.rlim_cur = limit;
    struct sigaction ignore = {}, previous;
    ignore.sa_handler = SIG_IGN;
    // The previous SIGXFSZ action is kept so it can be restored after f.
    sigaction(SIGXFSZ, &ignore, &previous);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    f();
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);
}

} // namespace

using ReplaceFile = WorkDirTest;

TEST_F(ReplaceFile, WritesTheWholeTextAndKeepsThePermissionBits)
{
    // The old text is longer than the new one, so any leftover tail would show that the file was
    // not truncated.
    writeFile("ferrow.cfg", "old text that is longer than the new one\n");
    ASSERT_EQ(chmod((dir + "/ferrow.cfg").c_str(), 0600), 0);
    EXPECT_EQ(replaceFileContents("ferrow.cfg", "new\n", 4), 0);
    EXPECT_EQ(readFile("ferrow.cfg"), "new\n");
    struct stat st;
    ASSERT_EQ(stat((dir + "/ferrow.cfg").c_str(), &st), 0);
    // The file keeps 0600 instead of taking the 0644 given when the temporary file is opened.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(exists("ferrow.cfg.tmp"));

    // A name with no existing file is simply created.
    EXPECT_EQ(replaceFileContents("ferrow.cal", "created\n", 8), 0);
    EXPECT_EQ(readFile("ferrow.cal"), "created\n");
}

TEST_F(ReplaceFile, FailedWriteLeavesTheOldFileAndIsReported)
{
    const std::string old = "traceLevel: 1\n";
    writeFile("ferrow.cfg", old);
    // The 5000 bytes exceed the 1000-byte limit, so the write fails with EFBIG, which strerror
    // gives as "File too large".
    const std::string text(5000, 'n');
    host::clearSyslog();
    int rc = 0;
    // The report's output to standard output is captured and thrown away, so that only the syslog
    // is checked.
    testing::internal::CaptureStdout();
    withFileSizeLimit(1000, [&] { rc = replaceFileContents("ferrow.cfg", text.data(), text.size()); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(readFile("ferrow.cfg"), old);
    EXPECT_FALSE(exists("ferrow.cfg.tmp"));
    auto log = host::syslogEntries();
    // Each failure leaves two syslog entries: a heading naming the source and method, then the
    // message.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].text, "ERROR in config::ferrow_config_writeConfigValues_worker_thread(): ");
    EXPECT_EQ(log[1].text, "unable to write ferrow.cfg: File too large\n");
}

TEST_F(ReplaceFile, FailedOpenAndFailedRenameAreReported)
{
    host::clearSyslog();
    testing::internal::CaptureStdout();
    // The directory does not exist, so opening the temporary file fails.
    EXPECT_EQ(replaceFileContents("missing-dir/ferrow.cfg", "x", 1), -1);
    // A non-empty directory cannot be replaced by a file.
    ASSERT_EQ(mkdir((dir + "/ferrow.cal").c_str(), 0755), 0);
    writeFile("ferrow.cal/keep", "k");
    // Renaming a file over a non-empty directory fails, and the directory's contents stay.
    EXPECT_EQ(replaceFileContents("ferrow.cal", "x", 1), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile("ferrow.cal/keep"), "k");
    EXPECT_FALSE(exists("ferrow.cal.tmp"));
    auto log = host::syslogEntries();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].text, "unable to open missing-dir/ferrow.cfg\n");
    // Only the prefix is compared, because the strerror text that follows can differ.
    EXPECT_EQ(log[3].text.rfind("unable to replace ferrow.cal: ", 0), 0u) << log[3].text;
}
