/*
 * The SIGIO handler only sets one flag; takeDspSignal reads and clears it.
 */
#include "hwif/dsp_signal.h"

#include <csignal>

namespace {

volatile sig_atomic_t signalNoted = 0;

} // namespace

void noteDspSignal(int)
{
    signalNoted = 1;
}

int takeDspSignal()
{
    if (!signalNoted)
        return 0;
    signalNoted = 0;
    return 1;
}
