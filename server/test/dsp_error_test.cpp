// An asynchronous error of the DSP while the engine plays, end to end in
// board time: the DSP's memory has a stuck bit, the operator programs the
// DSP again ("prog"), ofdmlink's memory test finds the bit and raises SIGIO,
// and the server holds the output as a system error until five seconds have
// passed without another, then reboots the board through its shell.
#include "hwif/dsp_if.h"
#include "hwif/fpga_if.h"
#include "panel/fp_if.h"
#include "platform/host/board_shell.h"
#include "platform/host/process_state.h"
#include "server/test/engine_rig.h"

namespace servertest {
namespace {

// A word of the log buffer's first page, which every programming cycle
// tests with all ones and all zeros.
const uint32_t kStuckWord = 0x90000100;

struct ErrorCase {
    const char *name;
    // Board time after the first error at which it comes again; 0: never.
    uint64_t againAfterNs;
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

class DspErrorTest : public EngineRig, public testing::WithParamInterface<ErrorCase> {
protected:
    // Damaged memory shows only when the model sees every access.
    DspErrorTest() { dspWindow = board::DspBoard::Window::Trapped; }

    // The operator's "prog" on a DSP whose memory has the stuck bit.
    void programAgain()
    {
        sigIoPending = 0;
        server->runConsoleLine("prog");
        errorAt = kernel->now();
    }

    bool fifoReading()
    {
        fpgaDevice->sync();
        return fpgaDevice->model().reading();
    }

    uint64_t errorAt = 0;
};

TEST_P(DspErrorTest, HoldsTheOutputAndRebootsAfterFiveSecondsWithoutErrors)
{
    ASSERT_TRUE(startEngine());
    ASSERT_NO_FATAL_FAILURE(startOnStream());
    run(10 * kPacketNs);
    ASSERT_TRUE(fifoReading());
    ASSERT_FALSE(server->fpIf->getAlarms() & FERROW_SYSTEM_ERROR);

    engineBoard->dsp().dsp().memory().setStuckBits(kStuckWord, 0x1, 0x1);
    programAgain();
    EXPECT_EQ(sigIoPending, 1) << "ofdmlink signalled the error";
    EXPECT_TRUE(kernel->logContains("Memory test error")) << kernel->logText();

    testing::internal::CaptureStdout();
    run(kMs);
    const std::string checked = testing::internal::GetCapturedStdout();
    EXPECT_NE(checked.find("FERROW_SYSTEM_ERROR"), std::string::npos) << checked;
    // Standard output is /dev/null on the board: the cause goes to syslog.
    const std::string cause = "DSP asynchronous error 0x00000020 (DSP_ASYNC_MEMTEST_ERR)";
    EXPECT_NE(syslogText().find("ERROR in ferrowd::checkSystemError(): System error: " + cause +
                                ". The output is held; the board reboots once 5 s pass without another.\n"),
              std::string::npos)
        << syslogText();
    EXPECT_TRUE(server->fpIf->getAlarms() & FERROW_SYSTEM_ERROR);
    const uint64_t firstErrorAt = errorAt;

    // The hold-off: every turn holds the FIFO again; turns are spaced out
    // so the five seconds pass in a few hundred turns.
    turnNs = 50 * kMs;
    bool again = GetParam().againAfterNs != 0;
    run(12000 * kMs, [&] {
        if (fifoReading())
            ADD_FAILURE() << "the FIFO plays during the hold-off at " << kernel->now();
        if (again && kernel->now() - firstErrorAt >= GetParam().againAfterNs) {
            again = false;
            programAgain();
            EXPECT_TRUE(server->fpIf->getAlarms() & FERROW_SYSTEM_ERROR);
        }
        return false;
    });
    ASSERT_TRUE(rebootRequested) << "no reboot within 12 s";
    EXPECT_FALSE(again) << "rebooted before the second error";
    EXPECT_GT(kernel->now() - errorAt, 5000 * kMs);
    EXPECT_LE(kernel->now() - errorAt, 5101 * kMs);
    EXPECT_FALSE(server->fpIf->getAlarms() & FERROW_SYSTEM_ERROR) << "cleared just before the reboot";
    EXPECT_FALSE(fifoReading());
    const int errors = GetParam().againAfterNs != 0 ? 2 : 1;
    const std::string rebooting = "ERROR in ferrowd::checkSystemError(): Rebooting the board after " +
                                  std::to_string(errors) + (errors == 1 ? " system error" : " system errors") +
                                  ", the last: " + cause + "\n";
    EXPECT_NE(syslogText().find(rebooting), std::string::npos) << syslogText();
    // One report when the output is first held, one with the reboot.
    EXPECT_EQ(syslogText().find("System error: ", syslogText().find("System error: ") + 1), std::string::npos);

    // The main loop then reboots the board: the orderly shutdown, then the
    // shell's "reboot", which ends the process with its status.
    EXPECT_EXIT(server->rebootBoard(), testing::ExitedWithCode(host::kRebootExitStatus), "");
    ASSERT_FALSE(host::commandLog().empty());
    EXPECT_EQ(host::commandLog().back().command, "reboot");
}

INSTANTIATE_TEST_SUITE_P(Errors, DspErrorTest,
                         testing::Values(ErrorCase{"Once", 0}, ErrorCase{"AgainAfterThreeSeconds", 3000 * kMs}),
                         [](const testing::TestParamInfo<ErrorCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace servertest
