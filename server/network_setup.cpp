// Bringing the engine up: the devices, the DSP image of the operating mode,
// the watchdogs, and the network: eth0 and the default route through the
// board's shell, then the exciter link.
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

#include "core/error_report.h"
#include "core/trace.h"
#include "e2xencap/e2x_config.h"
#include "hwif/dsp_if.h"
#include "hwif/fpga_if.h"
#include "hwif/mps_audio.h"
#include "link/vrl_if.h"
#include "panel/fp_if.h"
#include "server/ferrowd.h"

namespace {

const char SOURCE[] = "ferrowd";

bool isSet(const ip_addr_t &a) { return a.ip3 || a.ip2 || a.ip1 || a.ip0; }

} // namespace

int ferrowd::initFerrow()
{
    const int readResult = config.readConfigFile();
    config.initialize_writeConfigValues_worker_thread();
    e2xConfig->readConfigFile();

    requestPkt = nullptr;
    respPkt = nullptr;
    serverState = SERVER_STATE_RESET;
    setTraceLevel(config.traceLevel);

    if (dsp->devOpen() < 0) {
        reportError(SOURCE, "initFerrow", "Could not open DSP device node for writing ... \n");
        return -1;
    }
    if (fpga->devOpen() < 0) {
        reportError(SOURCE, "initFerrow", "Could not open FPGA device node for writing ... \n");
        return -1;
    }
    if (fpIf->openInterface() < 0) {
        reportError(SOURCE, "initFerrow", "Could not open front panel RS485 port for writing ... \n");
        return -1;
    }
    if (readResult != 0)
        fpIf->setAlarm(FERROW_SYSTEM_ERROR);
    modeRefused = refuseUnrunnableMode() ? 1 : 0;

    const char *image = nullptr;
    if (config.ferrowMode == FERROW_MODE_FM)
        image = "vrl_fm.m0";
    else if (config.ferrowMode == FERROW_MODE_AM)
        image = "vrl_am.m0";
    if (image && dsp->dspProgram(image) != 0) {
        reportError(SOURCE, "initFerrow", "Could not program DSP device ... \n");
        return -1;
    }

    // The console's prompt, which is the empty string.
    fflush(stdout);

    fpga->stopDpll();
    fpga->stopFifo();
    mpsAudio->initMpsAudio();
    initEnet();
    fpga->setupWatchdog(1, 1, 2000, 0);
    fpga->setupWatchdog(0, 1, 3000, 1);
    return 0;
}

// The transport modes load no DSP image and only relay the stream: without
// relay mode, or in a mode that does not exist, the DSP would be handed
// commands it cannot run, and each of its errors reboots the board a few
// seconds after every start. Such a mode is refused: the alarm is raised,
// the reason goes to syslog, and the feed gives the DSP nothing.
bool ferrowd::refuseUnrunnableMode()
{
    const ferrowMode_t mode = config.ferrowMode;
    if (mode == FERROW_MODE_FM || mode == FERROW_MODE_AM)
        return false;
    const bool transportMode = mode == FERROW_MODE_TRANSPORT_FM || mode == FERROW_MODE_TRANSPORT_AM;
    if (transportMode && config.e2xTransportMode)
        return false;
    if (transportMode)
        reportError(SOURCE, "initFerrow",
                    "ferrowMode %u only relays the stream and loads no DSP image, but e2xTransportMode is off. "
                    "The engine plays nothing until one of them is changed.\n",
                    static_cast<unsigned>(mode));
    else
        reportError(SOURCE, "initFerrow",
                    "ferrowMode %u is no operating mode (0 FM, 1 AM, 2 TransportFM, 3 TransportAM). "
                    "The engine plays nothing until it is changed.\n",
                    static_cast<unsigned>(mode));
    fpIf->setAlarm(FERROW_SYSTEM_ERROR);
    return true;
}

// Runs shellCmd when the server configures eth0 itself; its exit status, or
// 0 when nothing ran.
int ferrowd::runShellCommand()
{
    if (!config.configureEnet)
        return 0;
    traceAbove(4, "%s\n", shellCmd);
    const int status = system(shellCmd);
    if (status == -1)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ferrowd::initEnet()
{
    const uint64_t now = fpga->getPfdCount();
    traceAbove(0, "Starting ethernet at %lld\n", static_cast<long long>(now));

    // The whole 64-bit count: a window on the low word alone would refuse
    // again each time that word wraps (every 86 s).
    if (lastFailedEnet != 0) {
        const int64_t since = static_cast<int64_t>(now - lastFailedEnet);
        if (since > -static_cast<int64_t>(FPGA_TICKS_500_MS) && since < static_cast<int64_t>(FPGA_TICKS_500_MS)) {
            traceAbove(0, "Delaying initEnet beyond 500 ms from last open.\n");
            serverState = SERVER_STATE_RESET;
            fpga->setLed1(1);
            return -1;
        }
    }
    lastFailedEnet = now;

    snprintf(shellCmd, sizeof(shellCmd), "ifconfig eth0 down");
    runShellCommand();

    bool ok = true;
    if (isSet(config.ferrowIp) && isSet(config.netmask)) {
        const ip_addr_t &ip = config.ferrowIp;
        const ip_addr_t &mask = config.netmask;
        snprintf(shellCmd, sizeof(shellCmd), "ifconfig eth0 up %d.%d.%d.%d netmask %d.%d.%d.%d", ip.ip3, ip.ip2,
                 ip.ip1, ip.ip0, mask.ip3, mask.ip2, mask.ip1, mask.ip0);
        if (runShellCommand() != 0) {
            reportError(SOURCE, "initEnet", "eth0 could not be brought up.\n");
            ok = false;
            fpIf->setAlarm(FERROW_NETWORK_MISCONFIG);
        }
        if (isSet(config.gateway)) {
            const ip_addr_t &gw = config.gateway;
            snprintf(shellCmd, sizeof(shellCmd), "route del default 2> /dev/null");
            runShellCommand();
            snprintf(shellCmd, sizeof(shellCmd), "route add default gw %d.%d.%d.%d", gw.ip3, gw.ip2, gw.ip1,
                     gw.ip0);
            runShellCommand();
        }
        if (vrlIf->open() < 0) {
            reportError(SOURCE, "initEnet", "Could not open Ethernet socket connection to Exporter ... \n");
            fpIf->setAlarm(FERROW_NETWORK_MISCONFIG);
        }
    }

    fpga->stopDpll();
    fpga->stopFifo();

    if (ok) {
        serverState = SERVER_STATE_INIT;
        lastFailedEnet = 0;
        fpga->setLed1(0);
        return 0;
    }
    serverState = SERVER_STATE_RESET;
    fpga->setLed1(1);
    return -1;
}
