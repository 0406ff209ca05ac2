// The daemon's one thread of work: turn after turn, without waiting, every
// source of work is polled in a fixed order; a link restart or a reboot
// decided during a turn is acted on near its end.
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/error_report.h"
#include "core/trace.h"
#include "e2xencap/e2x_transport.h"
#include "hwif/dsp_if.h"
#include "hwif/fpga_if.h"
#include "hwif/mps_audio.h"
#include "link/vrl_if.h"
#include "panel/ferrow_status.h"
#include "panel/fp_if.h"
#include "panel/new_fp_if.h"
#include "server/ferrowd.h"

namespace {
const char SOURCE[] = "ferrowd";
// Turns between the link check, the status pages and a retry of the network start in RESET; since
// select never waits, this counts turns, not time.
const int TURNS_BETWEEN_CHECKS = 200;
} // namespace

int ferrowd::mainLoop()
{
    if (startEngine() != 0)
        return -1;
    // runTurn returns false only once a reboot has been requested, so the loop ends only to reboot
    // the board.
    while (runTurn()) {
    }
    rebootBoard();
    return 0;
}

int ferrowd::startEngine()
{
    fpga->setLed1(1);
    fpga->setLed0(1);
    fpga->setLed2(0);

    if (initFerrow() != 0)
        return -1;

    traceAbove(-1, "Setting ferrow priority to %d\n", config.ferrowNice);
    // nice may rightly return -1 (an increment of -1 from 0): only errno
    // tells a failure.
    errno = 0;
    if (nice(config.ferrowNice) == -1 && errno != 0)
        reportError(SOURCE, "mainLoop", "nice(): %s", strerror(errno));

    passModesToPanel();
    return 0;
}

// A negative descriptor, or one not below FD_SETSIZE, is left out of the set, so it is never
// reported ready.
void ferrowd::addToSet(int fd, fd_set *set)
{
    if (fd >= 0 && fd < FD_SETSIZE)
        FD_SET(fd, set);
}

bool ferrowd::runTurn()
{
    // The signals are acted on here, between turns, where no step of the
    // server is half done.
    if (sigIntPending)
        exitServer(true);
    // The flag is cleared before the check, so a signal arriving during checkSystemError is seen
    // again on the next turn.
    if (sigIoPending) {
        sigIoPending = 0;
        if (checkSystemError() == 1)
            rebootRequest = 1;
    }

    FD_ZERO(&readFds);
    FD_ZERO(&writeFds);
    addToSet(0, &readFds);

    const int dspFd = dsp->getFd();
    // The DSP is asked about only while a packet is held or waiting in the link, so it is polled
    // just when there is something for it.
    if (requestPkt || vrlIf->pktAvailable()) {
        addToSet(dspFd, &writeFds);
        addToSet(dspFd, &readFds);
    }
    const int panelFd = fpIf->getFd();
    const int fpgaFd = fpga->getFd();
    addToSet(panelFd, &readFds);
    addToSet(fpgaFd, &readFds);

    if (config.e2xTransportMode)
        transport->addToFdSet(&readFds);

    if (serverState != SERVER_STATE_RESET)
        vrlIf->setFds(&readFds, &writeFds);

    // Cleared each turn, so a restart asked for by the panel, a network change or the link status
    // applies to this turn only.
    restartLink = 0;
    struct timeval zero = {0, 0};
    // A zero timeout makes select only poll: it never waits, and FD_SETSIZE covers every
    // descriptor addToSet accepts.
    if (select(FD_SETSIZE, &readFds, &writeFds, nullptr, &zero) < 0) {
        // No readiness is known for this turn: nothing may act on a
        // descriptor that was only asked about.
        FD_ZERO(&readFds);
        FD_ZERO(&writeFds);
    }

    // Both watchdogs set up in initFerrow are kicked on every turn, whatever select returned.
    fpga->kickWatchdog(0);
    fpga->kickWatchdog(1);
    mpsAudio->serviceRtp();

    if (serverState != SERVER_STATE_RESET)
        vrlIf->processFds(&readFds, &writeFds);

    if (FD_ISSET(0, &readFds))
        stdioHandler();

    // A packet taken by getVrlPacket is sent only when this turn's select found the DSP writable;
    // otherwise it stays in requestPkt for a later turn.
    if (serverState != SERVER_STATE_RESET) {
        getVrlPacket();
        // Checked again because FD_ISSET on a descriptor outside the set would read past it.
        if (dspFd >= 0 && dspFd < FD_SETSIZE) {
            if (FD_ISSET(dspFd, &writeFds))
                handlePacket();
            if (FD_ISSET(dspFd, &readFds))
                handleResponse();
        }
    }
    dsp->serviceReports();

    if (panelFd >= 0 && panelFd < FD_SETSIZE && FD_ISSET(panelFd, &readFds)) {
        if (fpIf->handleFpCommand() == LINK_STATUS_RESTART)
            restartLink = 1;
    }

    if (fpgaFd >= 0 && fpgaFd < FD_SETSIZE && FD_ISSET(fpgaFd, &readFds))
        fpga->handleFpgaEvents();

    if (config.e2xTransportMode) {
        transport->handleSockets(&readFds);
        if (transport->handleTimeout() == 1)
            fpga->setLed0(1);
    }

    if (checkSystemError() == 1)
        rebootRequest = 1;

    if (++loopCount >= TURNS_BETWEEN_CHECKS) {
        loopCount = 0;
        everyTwoHundredTurns();
    }

    handleChangeFlags();

    // The alarm follows the state on each turn: raised in RESET or while isHdpOpen reports false,
    // cleared otherwise.
    if (serverState == SERVER_STATE_RESET || !vrlIf->isHdpOpen())
        fpIf->setAlarm(FERROW_NETWORK_MISCONFIG);
    else
        fpIf->clearAlarm(FERROW_NETWORK_MISCONFIG);

    const int linkStatus = vrlIf->getLinkStatus();
    if (linkStatus == LINK_STATUS_RESTART)
        restartLink = 1;
    else if (linkStatus == LINK_STATUS_RESET)
        rebootRequest = 1;

    // A reboot comes first: the turn ends before any link restart, playback repeat or status
    // refresh.
    if (rebootRequest)
        return false;
    if (restartLink)
        restartExciterLink();

    if (repeatSeconds != 0) {
        struct timeval now;
        gettimeofday(&now, nullptr);
        const uint32_t seconds = static_cast<uint32_t>(now.tv_sec);
        // With lastRepeat 100 and repeatSeconds 30, playback is asked for again on the first turn
        // at second 131.
        if (seconds - lastRepeat > repeatSeconds) {
            traceAbove(-1, "Repeating playback ...\n");
            vrlIf->setPlaybackRequest(1);
            lastRepeat = seconds;
        }
    }

    refreshStatusObject();
    return true;
}

void ferrowd::everyTwoHundredTurns()
{
    if (!isLinkUp()) {
        fpIf->setAlarm(FERROW_ETHERNET_LINK_DOWN);
        fpga->setLed2(0);
    } else {
        fpIf->clearAlarm(FERROW_ETHERNET_LINK_DOWN);
        fpga->setLed2(1);
    }
    webUpdate();
    // In RESET the network start is retried here, once every 200 turns; initEnet itself turns down
    // attempts within 500 ms of a failed one.
    if (serverState == SERVER_STATE_RESET)
        initEnet();
}

void ferrowd::handleChangeFlags()
{
    // A network change only requests a link restart, which runTurn performs later in this turn
    // unless a reboot was requested.
    if (config.getChangeFlags() & CFG_CHANGE_NETWORK) {
        restartLink = 1;
        config.clearChangeFlags(CFG_CHANGE_NETWORK);
    }
    // In a mode other than AM or FM nothing is sent, but the flag is still cleared.
    if (config.getChangeFlags() & CFG_CHANGE_CONTROL) {
        if (config.ferrowMode == FERROW_MODE_AM)
            sendAmControlPkt();
        else if (config.ferrowMode == FERROW_MODE_FM)
            sendFmControlPkt();
        config.clearChangeFlags(CFG_CHANGE_CONTROL);
    }
    // A restart is considered only on a turn with no save flag and once isWriteConfigValuesDone is
    // true, so the reboot is not requested ahead of the write.
    if (config.getChangeFlags() & CFG_CHANGE_SAVE) {
        config.writeConfigValues();
    } else if ((config.getChangeFlags() & CFG_CHANGE_RESTART) && config.isWriteConfigValuesDone()) {
        rebootRequest = 1;
        config.clearChangeFlags(CFG_CHANGE_RESTART);
    }
}

void ferrowd::refreshStatusObject()
{
    // The cast below relies on a panel above protocol version 1 being a new_fp_if.
    if (fpIf->getProtocolVersion() <= 1)
        return;
    ferrow_status *status = static_cast<new_fp_if *>(fpIf)->getStatus();
    status->setServerState(static_cast<uint8_t>(serverState));
    vrlIf->getStats(&status->vrlStats);
    status->clockpacketjitterinms = fpga->getClockJitter();
    status->dpllalignerrorinms = fpga->getTimeAlignmentError();
    status->packetfifodepth = fpga->getCurrentBufferDepth();
    status->updateRxBytes();
}
