// System errors hold the output and, after five quiet seconds, reboot the
// board; a stopped data stream or new network settings restart the link.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error_report.h"
#include "core/trace.h"
#include "hwif/dsp_if.h"
#include "hwif/fpga_if.h"
#include "panel/fp_if.h"
#include "server/ferrowd.h"

namespace {
const char SOURCE[] = "ferrowd";
// How long a reboot waits for a configuration save to finish, in steps of
// 100 ms: a save must not be cut off by the board going down, nor may a
// writer that never finishes keep the board from rebooting.
const int SAVE_WAIT_STEPS = 100;
} // namespace

int ferrowd::checkSystemError()
{
    int result = 0;
    const int dspError = dsp->asyncError();
    const int fpgaError = fpga->asyncError(serverState == SERVER_STATE_RUN);

    if (dspError || fpgaError) {
        fpIf->setAlarm(FERROW_SYSTEM_ERROR);
        lastErrorTime = fpga->getPfdCount();
        traceAbove(-1, "FERROW_SYSTEM_ERROR\n");
        // Standard output is usually nowhere: the cause goes to syslog,
        // once when the output is first held and again with the reboot.
        noteSystemErrorCause(dspError, fpgaError);
        if (!errorActive)
            reportError(SOURCE, "checkSystemError",
                        "System error: %s. The output is held; the board reboots once 5 s pass without another.\n",
                        errorCause);
        errorActive = 1;
    } else if (errorActive) {
        if (fpga->getPfdCount() - lastErrorTime > FPGA_TICKS_5_S) {
            reportError(SOURCE, "checkSystemError", "Rebooting the board after %d system error%s, the last: %s\n",
                        errorsInForce, errorsInForce == 1 ? "" : "s", errorCause);
            fpIf->clearAlarm(FERROW_SYSTEM_ERROR);
            errorActive = 0;
            errorsInForce = 0;
            result = 1;
        }
    }
    if (errorActive) {
        fpga->stopFifo();
        fpga->pulseFifoRead();
    }
    return result;
}

void ferrowd::noteSystemErrorCause(int dspError, int fpgaError)
{
    errorsInForce++;
    errorCause[0] = '\0';
    if (dspError)
        dsp->describeAsyncError(errorCause, sizeof(errorCause));
    if (fpgaError) {
        const size_t used = strlen(errorCause);
        snprintf(errorCause + used, sizeof(errorCause) - used, "%sFPGA FIFO underflow while running",
                 used ? "; " : "");
    }
}

void ferrowd::restartExciterLink()
{
    fpga->stopFifo();
    fpga->pulseFifoRead();
    fpga->stopDpll();
    traceAbove(-1, "VRL interface detected dropped data stream.  Restarting VRL interface.\n");
    initEnet();
}

void ferrowd::rebootBoard()
{
    exitServer(false);
    for (int i = 0; i < SAVE_WAIT_STEPS && !config.isWriteConfigValuesDone(); i++)
        usleep(100000);
    for (;;) {
        (void)system("reboot");
        sleep(5);
        if (sigIntPending)
            exitServer(true);
    }
}
