#include "server/test/daemon_run.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "server/ferrowd.h"

namespace servertest {

// The test's own sleeps and clocks follow the board clock, which a process
// test does not move.
void realSleepMs(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    syscall(SYS_nanosleep, &ts, nullptr);
}

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every process of the run notes its pid and exit status here as it ends,
// whether it returns or calls exit: the daemon is no child of the test.
std::string statusFile;

void noteStatus(int status, void *)
{
    int fd = open(statusFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    struct sigaction pipe;
    sigaction(SIGPIPE, nullptr, &pipe);
    char line[48];
    int n = snprintf(line, sizeof(line), "%d %d %d\n", static_cast<int>(getpid()), status & 0xff,
                     pipe.sa_handler == SIG_IGN ? 1 : 0);
    (void)!write(fd, line, static_cast<size_t>(n));
    close(fd);
}

// The status the file notes for a process other than notThis; -1 when none.
int notedStatus(pid_t notThis, pid_t *pid, bool *pipeIgnored)
{
    std::istringstream in(slurp(statusFile));
    int p = 0, status = 0, ignored = 0;
    while (in >> p >> status >> ignored) {
        if (p != notThis) {
            *pid = p;
            *pipeIgnored = ignored != 0;
            return status;
        }
    }
    return -1;
}

pid_t pidFromLockFile(const std::string &lockFile, pid_t notThis)
{
    std::string text = slurp(lockFile);
    pid_t pid = static_cast<pid_t>(atoi(text.c_str()));
    return pid > 0 && pid != notThis ? pid : -1;
}

} // namespace

DaemonRun runDaemon(const std::string &outputFile, const std::string &lockFile,
                    const std::function<void(pid_t)> &whileRunning)
{
    DaemonRun run;
    statusFile = outputFile + ".status";
    unlink(statusFile.c_str());
    const pid_t before = pidFromLockFile(lockFile, -1);

    fflush(stdout);
    fflush(stderr);
    pid_t started = fork();
    if (started == 0) {
        int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
        on_exit(noteStatus, nullptr);
        // Started in the flash directory, as the run command starts it, so
        // the first read of the configuration finds the board's file.
        (void)!chdir("/mnt/flash");
        ferrowd *server = new ferrowd();
        exit(ferrowdMain(server) & 0xff);
    }
    int status = 0;
    waitpid(started, &status, 0);
    run.parentStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    bool told = false;
    for (int i = 0; i < 3000; i++) {
        pid_t pid = -1;
        int noted = notedStatus(started, &pid, &run.pipeIgnored);
        if (noted >= 0) {
            run.daemonPid = pid;
            run.daemonStatus = noted;
            break;
        }
        if (whileRunning && !told) {
            pid_t running = pidFromLockFile(lockFile, before);
            if (running > 0) {
                told = true;
                run.daemonPid = running;
                whileRunning(running);
            }
        }
        realSleepMs(10);
    }
    if (run.daemonStatus < 0 && run.daemonPid > 0)
        kill(run.daemonPid, SIGKILL);
    run.output = slurp(outputFile);
    return run;
}

} // namespace servertest
