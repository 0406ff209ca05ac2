// The console's input: one line a turn from standard input ("/tmp/stdin",
// read-only and non-blocking), never waiting. A line may arrive in pieces
// over several turns; it runs when its line feed comes. A line longer than
// the console takes is thrown away whole, with a report, so no tail of it
// ever runs as a command of its own.
#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/error_report.h"
#include "core/trace.h"
#include "hwif/dsp_if.h"
#include "hwif/fpga_if.h"
#include "server/ferrowd.h"

namespace {

const char SOURCE[] = "ferrowd";
const int CONSOLE_LINE_MAX = 80;

bool standardInputIsFifo()
{
    struct stat st;
    return fstat(0, &st) == 0 && S_ISFIFO(st.st_mode);
}

// The writer closed its end: a named pipe is opened again for the next
// writer. A plain file has been read to its end and stays there, so its
// commands run once and are not replayed on every turn.
void reopenStandardInput()
{
    if (!standardInputIsFifo())
        return;
    traceAbove(-1, "Reopening STDIN\n");
    const int fd = open("/tmp/stdin", O_RDONLY | O_NONBLOCK);
    if (fd < 0 || dup2(fd, 0) < 0) {
        reportError(SOURCE, "stdioHandler", "Could not redirect STDIN\n");
        if (fd > 0)
            close(fd);
        return;
    }
    if (fd != 0)
        close(fd);
}

bool standardInputReadable()
{
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(0, &readSet);
    struct timeval zero = {0, 0};
    return select(FD_SETSIZE, &readSet, nullptr, nullptr, &zero) > 0;
}

} // namespace

int ferrowd::stdioHandler()
{
    if (!standardInputReadable())
        return 0;

    for (;;) {
        char c;
        const ssize_t got = read(0, &c, 1);
        if (got == 0) {
            consoleLength = 0;
            consoleDiscarding = 0;
            reopenStandardInput();
            return 0;
        }
        if (got < 0)
            return 0; // nothing more this turn; the line so far waits

        if (consoleDiscarding) {
            if (c == '\n')
                consoleDiscarding = 0;
            continue;
        }
        if (c == '\n')
            break;
        if (consoleLength == CONSOLE_LINE_MAX) {
            reportError(SOURCE, "stdioHandler", "Console line longer than %d characters discarded\n",
                        CONSOLE_LINE_MAX);
            consoleLength = 0;
            consoleDiscarding = 1;
            continue;
        }
        consoleLine[consoleLength++] = c;
    }
    consoleLine[consoleLength] = '\0';
    consoleLength = 0;

    runConsoleLine(consoleLine);
    // The console's prompt is empty: only the flush remains of it.
    fflush(stdout);
    return 0;
}

void ferrowd::setTraceLevel(int level)
{
    fpga->setTraceLevel(level);
    dsp->setTraceLevel(level);
    globalTraceLevel = level;
}
