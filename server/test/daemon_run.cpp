#include "server/test/daemon_run.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "server/ferrowd.h"

namespace servertest {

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
    char line[40];
    int n = snprintf(line, sizeof(line), "%d %d\n", static_cast<int>(getpid()), status & 0xff);
    (void)!write(fd, line, static_cast<size_t>(n));
    close(fd);
}

// The status the file notes for a process other than notThis; -1 when none.
int notedStatus(pid_t notThis, pid_t *pid)
{
    std::istringstream in(slurp(statusFile));
    int p = 0, status = 0;
    while (in >> p >> status) {
        if (p != notThis) {
            *pid = p;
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
        ferrowd *server = new ferrowd();
        exit(ferrowdMain(server) & 0xff);
    }
    int status = 0;
    waitpid(started, &status, 0);
    run.parentStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    bool told = false;
    for (int i = 0; i < 3000; i++) {
        pid_t pid = -1;
        int noted = notedStatus(started, &pid);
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
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (run.daemonStatus < 0 && run.daemonPid > 0)
        kill(run.daemonPid, SIGKILL);
    run.output = slurp(outputFile);
    return run;
}

} // namespace servertest
