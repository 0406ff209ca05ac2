// Runs the daemon's process life in child processes, as the board's start-up
// runs ferrowd: the started process forks, its parent exits, and the daemon
// lives on. The test process adopts the daemon so it can wait for it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace servertest {

struct DaemonRun {
    int parentStatus = -1;   // exit status of the started process
    int daemonStatus = -1;   // exit status of the daemon it forked; -1 when none
    pid_t daemonPid = -1;
    std::string output;
    bool pipeIgnored = false;  // SIGPIPE was ignored in the daemon when it ended      // what both wrote to standard output and error before redirection
};

// Starts ferrowdMain on a server built by make in a child, with standard
// output and error into outputFile (a machine path); whileRunning gets the
// daemon's pid once the lock file names it (not called when it never does).
// This machine's time, not the board's.
void realSleepMs(long ms);

DaemonRun runDaemon(const std::string &outputFile, const std::string &lockFile,
                    const std::function<void(pid_t)> &whileRunning = nullptr);

} // namespace servertest
