// The server's two plain-text reports of itself: the statistics (link and
// DSP counters) and the status (version, mode, state and the blocks of the
// link, the FPGA and the audio streamer). Each block is appended where the
// text so far ends, with the room that is left, so the whole never runs
// past the caller's buffer.
#include "server/ferrowd.h"

#include "hwif/fpga_if.h"
#include "hwif/mps_audio.h"
#include "link/text_block.h"
#include "link/vrl_if.h"

namespace {

// A peer's block written at the current end; what it claims beyond the room
// it had is not counted.
int appendBlock(int written, int size, int blockLength)
{
    if (blockLength <= 0)
        return written;
    const int room = size - written - 1;
    return written + (blockLength < room ? blockLength : room);
}

bool hasRoom(const char *buffer, int size, int written) { return buffer && size > 0 && written < size - 1; }

const char *const kDspCounterLines[DSP_STATUS_COUNTERS] = {
    "    counter:               %7d\n", "    messageSentCountPass:  %7d\n", "    messageSentCountFail:  %7d\n",
    "    messageRecvCountPass:  %7d\n", "    messageRecvCountFail:  %7d\n", "    messageRecvCountTout:  %7d\n",
    "    crcErrorCount:         %7d\n", "    interruptCount:        %7d\n", "    messageMismatchCount:  %7d\n",
    "    commandSuccessCount:   %7d\n", "    commandFailureCount:   %7d\n",
};

const char *modeText(uint32_t mode)
{
    switch (mode) {
    case FERROW_MODE_FM:
        return "FM Mode\n";
    case FERROW_MODE_AM:
        return "AM Mode\n";
    case FERROW_MODE_TRANSPORT_FM:
        return "Transport FM Mode\n";
    case FERROW_MODE_TRANSPORT_AM:
        return "Transport AM Mode\n";
    default:
        return nullptr;
    }
}

const char *stateText(int state)
{
    switch (state) {
    case SERVER_STATE_RESET:
        return "RESET";
    case SERVER_STATE_INIT:
        return "INIT";
    case SERVER_STATE_SYNC:
        return "SYNC";
    case SERVER_STATE_RUN:
        return "RUN";
    default:
        return nullptr;
    }
}

} // namespace

int ferrowd::printStatistics(char *buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    buffer[0] = '\0';
    int n = appendBlock(0, size, vrlIf->printStatistics(buffer, size));
    if (config.e2xTransportMode)
        return n;
    n = appendText(buffer, size, n, "  FERROW DSP Statistics:\n");
    for (int i = 0; i < DSP_STATUS_COUNTERS; i++)
        n = appendText(buffer, size, n, kDspCounterLines[i], static_cast<int>(previousDspStatusCounters[i]));
    return n;
}

int ferrowd::printStatus(char *buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    buffer[0] = '\0';
    int n = appendText(buffer, size, 0, "Ferrow Server Version 4.3.2_2.4 (%s - %s) Status Information:\n", __DATE__,
                       __TIME__);
    const char *mode = modeText(config.ferrowMode);
    if (mode)
        n = appendText(buffer, size, n, "  Ferrow operating mode        %s", mode);
    else
        n = appendText(buffer, size, n, "  Ferrow operating mode        INVALID OPERATING MODE (%d)\n",
                       static_cast<int>(config.ferrowMode));
    const char *state = stateText(serverState);
    if (state)
        n = appendText(buffer, size, n, "  Server FSM State             %s\n", state);
    else
        n = appendText(buffer, size, n, "  Server FSM State             %d\n", serverState);

    if (hasRoom(buffer, size, n))
        n = appendBlock(n, size, vrlIf->printStatus(buffer + n, size - n));
    if (hasRoom(buffer, size, n))
        n = appendBlock(n, size, fpga->getStatus(buffer + n, size - n));
    if (hasRoom(buffer, size, n))
        n = appendBlock(n, size, mpsAudio->printStatus(buffer + n, size - n));
    buffer[n] = '\0';
    return n;
}
