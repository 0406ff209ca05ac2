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

// The daemon's exit status, waiting at most about 20 s.
int waitForDaemon(pid_t pid)
{
    for (int i = 0; i < 2000; i++) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -2;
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
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t before = pidFromLockFile(lockFile, -1);

    fflush(stdout);
    fflush(stderr);
    pid_t started = fork();
    if (started == 0) {
        int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
        ferrowd *server = new ferrowd();
        _exit(ferrowdMain(server) & 0xff);
    }
    int status = 0;
    waitpid(started, &status, 0);
    run.parentStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    // The daemon is the one other child adopted here.
    for (int i = 0; i < 2000 && run.daemonPid < 0; i++) {
        int st = 0;
        pid_t r = waitpid(-1, &st, WNOHANG);
        if (r > 0) {
            run.daemonPid = r;
            run.daemonStatus = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        if (r < 0)
            break;
        if (whileRunning) {
            pid_t pid = pidFromLockFile(lockFile, before);
            if (pid > 0) {
                whileRunning(pid);
                run.daemonPid = pid;
                run.daemonStatus = waitForDaemon(pid);
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.output = slurp(outputFile);
    return run;
}

} // namespace servertest
