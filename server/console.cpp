// The console's place in the main loop. The operator's commands on
// "/tmp/stdin" are read and answered here once the console stands; until
// then a line is consumed and the trace level is the one setting it owns.
#include <unistd.h>

#include <cstring>

#include "core/trace.h"
#include "hwif/dsp_if.h"
#include "hwif/fpga_if.h"
#include "panel/fp_if.h"
#include "server/ferrowd.h"

int ferrowd::stdioHandler()
{
    char buffer[sizeof(consoleLine)];
    const ssize_t n = read(0, buffer, sizeof(buffer) - 1);
    return n < 0 ? -1 : 0;
}

void ferrowd::setTraceLevel(int level)
{
    globalTraceLevel = level;
    fpga->setTraceLevel(level);
    dsp->setTraceLevel(level);
}
