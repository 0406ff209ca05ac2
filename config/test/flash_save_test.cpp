// Writing a configuration file to flash: a file is replaced whole or not at
// all, and a failure is reported.
#include "config/test/config_test_support.h"
#include "config/ferrow_config.h"
#include "config/flash_save.h"
#include "platform/host/board_root.h"
#include "platform/host/board_shell.h"
#include "platform/host/syslog_capture.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

using config_test::WorkDirTest;
using config_test::formattedText;

namespace {

// Runs f with the process's file-size limit at limit bytes and SIGXFSZ
// ignored, so a write past the limit fails with EFBIG instead of killing.
template <typename F> void withFileSizeLimit(rlim_t limit, F f)
{
    struct rlimit old;
    // The current limits are kept whole, so only the soft limit changes and the hard limit stays
    // as it was.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit lowered = old;
    lowered.rlim_cur = limit;
    struct sigaction ignore = {}, previous;
    ignore.sa_handler = SIG_IGN;
    // Ignored before the limit is lowered: with the default action, a write past the limit would
    // end the whole test process.
    sigaction(SIGXFSZ, &ignore, &previous);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    f();
    // Put back after f even when its expectations failed, since an EXPECT inside f does not return
    // early.
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);
}

} // namespace

class ReplaceFile : public WorkDirTest {
protected:
    // The report that replaceFileContents logs failures through; its two names form the "ERROR in
    // config::...()" heading matched below.
    limited_report report{"config", "ferrow_config_writeConfigValues_worker_thread"};
};

TEST_F(ReplaceFile, WritesTheWholeTextAndKeepsThePermissionBits)
{
    // The old text is longer than the new one, so a write that only overwrote in place would leave
    // its tail behind.
    writeFile("ferrow.cfg", "old text that is longer than the new one\n");
    // The 0600 mode is checked after the replace to show the permissions were carried over from
    // the replaced file.
    ASSERT_EQ(chmod((dir + "/ferrow.cfg").c_str(), 0600), 0);
    EXPECT_EQ(replaceFileContents("ferrow.cfg", "new\n", 4, report), 0);
    EXPECT_EQ(readFile("ferrow.cfg"), "new\n");
    struct stat st;
    ASSERT_EQ(stat((dir + "/ferrow.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // No temporary file may remain after a successful replace.
    EXPECT_FALSE(exists("ferrow.cfg.tmp"));

    // A file that does not exist yet is created rather than treated as a failure.
    EXPECT_EQ(replaceFileContents("ferrow.cal", "created\n", 8, report), 0);
    EXPECT_EQ(readFile("ferrow.cal"), "created\n");
}

TEST_F(ReplaceFile, FailedWriteLeavesTheOldFileAndIsReported)
{
    const std::string old = "traceLevel: 1\n";
    writeFile("ferrow.cfg", old);
    // 5000 bytes against a 1000-byte limit, so the write fails with EFBIG partway through.
    const std::string text(5000, 'n');
    host::clearSyslog();
    int rc = 0;
    testing::internal::CaptureStdout();
    withFileSizeLimit(1000, [&] { rc = replaceFileContents("ferrow.cfg", text.data(), text.size(), report); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(readFile("ferrow.cfg"), old);
    EXPECT_FALSE(exists("ferrow.cfg.tmp"));
    auto log = host::syslogEntries();
    // Each report is two syslog entries: the heading, then the message with the error's text.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].text, "ERROR in config::ferrow_config_writeConfigValues_worker_thread(): ");
    EXPECT_EQ(log[1].text, "unable to write ferrow.cfg: File too large\n");
}

TEST_F(ReplaceFile, FailedOpenAndFailedRenameAreReported)
{
    host::clearSyslog();
    testing::internal::CaptureStdout();
    // The directory does not exist, so the open fails and nothing is written.
    EXPECT_EQ(replaceFileContents("missing-dir/ferrow.cfg", "x", 1, report), -1);
    // A non-empty directory cannot be replaced by a file.
    ASSERT_EQ(mkdir((dir + "/ferrow.cal").c_str(), 0755), 0);
    writeFile("ferrow.cal/keep", "k");
    // The temporary file can be written, but the rename onto a non-empty directory fails; the
    // directory and its file must survive.
    EXPECT_EQ(replaceFileContents("ferrow.cal", "x", 1, report), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile("ferrow.cal/keep"), "k");
    EXPECT_FALSE(exists("ferrow.cal.tmp"));
    auto log = host::syslogEntries();
    // Two failures of two entries each, with the messages at the odd indexes; the rename's reason
    // varies by host, so only its prefix is checked.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].text, "unable to open missing-dir/ferrow.cfg\n");
    EXPECT_EQ(log[3].text.rfind("unable to replace ferrow.cal: ", 0), 0u) << log[3].text;
}

// A save killed at any point leaves a "ferrow.cfg" that is either the old
// file or the new one, whole, with every setting.
namespace {

// One place at which the child doing a save is killed, and how it is made to die there.
struct KillPoint {
    const char *name;
    // FILE_SIZE kills by SIGXFSZ at its default action, PROC_READ by SIGKILL from the simulated
    // /proc read, and NONE lets the save finish.
    enum { FILE_SIZE, PROC_READ, NONE } how;
    long fileSizeLimit;  // FILE_SIZE: the process dies writing past it
    const char *procEntry; // PROC_READ: dies reading this entry
};

} // namespace

class InterruptedSave : public host::test::BoardTest {
protected:
    void SetUp() override { ASSERT_EQ(chdir("/mnt/flash"), 0); }
};

TEST_F(InterruptedSave, LeavesAWholeConfigFile)
{
    // The defaults form the old files, so each file afterwards can be compared as exactly old,
    // exactly new, or neither.
    const std::string oldCfg = config_test::defaultConfigText();
    const std::string oldCal = config_test::defaultCalibrationText();
    // The new texts are longer, so a write can die inside the new file after
    // the backup copy of the old one went through.
    ferrow_config changed(true);
    // Values near the top of their ranges widen their fields, so the new texts come out longer
    // than the defaults.
    changed.mpsIp = {192, 168, 100, 200};
    changed.retransmitSpacing = 4000000000u;
    changed.syncMaxClockJitter = 4000000000u;
    changed.vcxoOffset = 12345;
    // 2^49: exact as a single, and wider than the value column.
    const double wide = 562949953421312.0;
    for (double *d : {&changed.vcxoLowerLimit, &changed.vcxoUpperLimit, &changed.enetDpllWn, &changed.enetDpllDf,
                      &changed.gpsDpllWn, &changed.gpsDpllDf, &changed.ppsDpllWn, &changed.ppsDpllDf})
        *d = wide;
    for (float *f : {&changed.amAnalogGain, &changed.amIqScaleFactor, &changed.amDcOffset})
        *f = static_cast<float>(wide);
    const std::string newCfg = formattedText(changed, false);
    const std::string newCal = formattedText(changed, true);
    ASSERT_GT(newCfg.size(), oldCfg.size() + 20);

    // Halfway between the two lengths: an old text of 1000 bytes and a new one of 1200 give 1100,
    // so the limit is passed only while the new file is written.
    const long insideNewFile = static_cast<long>(oldCfg.size() + (newCfg.size() - oldCfg.size()) / 2);
    const KillPoint points[] = {
        {"before anything", KillPoint::FILE_SIZE, 0, nullptr},
        {"after the remount", KillPoint::PROC_READ, 0, "flash_write_enable"},
        {"inside the backup copy", KillPoint::FILE_SIZE, 4000, nullptr},
        {"inside the new ferrow.cfg", KillPoint::FILE_SIZE, insideNewFile, nullptr},
        {"inside ferrow.cal", KillPoint::FILE_SIZE, static_cast<long>(oldCal.size() + 2), nullptr},
        {"at the end of the sequence", KillPoint::PROC_READ, 0, "flash_write_disable"},
        {"not at all", KillPoint::NONE, 0, nullptr},
    };
    for (const auto &p : points) {
        SCOPED_TRACE(p.name);
        // Each point starts from the old files on a read-only flash.
        board.write("/mnt/flash/ferrow.cfg", oldCfg);
        board.write("/mnt/flash/ferrow.cal", oldCal);
        host::setFlashReadOnly(true);

        // The save runs in a child, so a kill leaves the files as a crash would while the test
        // process carries on.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct rlimit noCore = {0, 0};
            // The killed child leaves no core file.
            setrlimit(RLIMIT_CORE, &noCore);
            if (p.how == KillPoint::FILE_SIZE) {
                struct rlimit limit;
                getrlimit(RLIMIT_FSIZE, &limit);
                // Only the soft limit is lowered; SIGXFSZ keeps its default action in the child,
                // so passing the limit kills it.
                limit.rlim_cur = static_cast<rlim_t>(p.fileSizeLimit);
                setrlimit(RLIMIT_FSIZE, &limit);
            } else if (p.how == KillPoint::PROC_READ) {
                const std::string entry = p.procEntry;
                host::KernelShellHooks hooks;
                hooks.readProc = [entry](const std::string &name, std::string &text) {
                    // SIGKILL cannot be caught, so the child dies inside the command with nothing
                    // cleaned up.
                    if (name == entry)
                        raise(SIGKILL);
                    text.clear();
                    return true;
                };
                host::setKernelShellHooks(hooks);
            }
            limited_report report("config", "ferrow_config_writeConfigValues_worker_thread");
            saveConfigTexts(newCfg.c_str(), CFG_TEXT_BUFFER_SIZE, newCal.c_str(), CFG_TEXT_BUFFER_SIZE, nullptr,
                            report);
            // _exit skips the static destructors and exit handlers, which belong to the parent.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (p.how == KillPoint::NONE) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            EXPECT_TRUE(WIFSIGNALED(status)) << "the save was not interrupted: status " << status;
        }

        const std::string cfg = board.read("/mnt/flash/ferrow.cfg");
        // Each file may be old or new independently of the other, but each must be whole.
        EXPECT_TRUE(cfg == oldCfg || cfg == newCfg) << "ferrow.cfg of " << cfg.size() << " bytes";
        const std::string cal = board.read("/mnt/flash/ferrow.cal");
        EXPECT_TRUE(cal == oldCal || cal == newCal) << "ferrow.cal of " << cal.size() << " bytes";
        if (p.how == KillPoint::NONE) {
            EXPECT_TRUE(cfg == newCfg && cal == newCal) << "the save did not complete";
        }

        // What the daemon reads at its next start has every setting.
        ferrow_config reread(true);
        testing::internal::CaptureStdout();
        // The surviving file must parse, and formatting what was read must give back the same text
        // byte for byte.
        EXPECT_EQ(reread.readConfigFile(), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(formattedText(reread, false) == cfg) << "a setting was lost";
        EXPECT_TRUE(formattedText(reread, true) == cal) << "a calibration value was lost";

        // Nothing the next save trips over.
        host::setFlashReadOnly(false);
        // The temporary files of an interrupted save are removed before the next point.
        unlink("ferrow.cfg.tmp");
        unlink("ferrow.cal.tmp");
    }
}
