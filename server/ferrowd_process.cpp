// The daemon's process: detach from the terminal, hold the lock file,
// redirect the standard streams, and hand over to the main loop. The signal
// handlers only note the signal; the main loop acts on it at the top of its
// next turn, where nothing of the server is half done.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error_report.h"
#include "core/trace.h"
#include "server/ferrowd.h"

namespace {

const char SOURCE[] = "ferrowd";

// The lock file's descriptor, open (and the lock held) for the life of the
// process.
int lockFd = -1;

void installHandler(int sig, void (*handler)(int))
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// Writes the process id alone into the lock file: a longer id left by an
// earlier run must not survive behind it.
void writePid(int fd)
{
    char text[24];
    int n = snprintf(text, sizeof(text), "%d\n", static_cast<int>(getpid()));
    if (lseek(fd, 0, SEEK_SET) == 0 && write(fd, text, static_cast<size_t>(n)) == n)
        (void)ftruncate(fd, n);
}

} // namespace

volatile sig_atomic_t sigIntPending = 0;
volatile sig_atomic_t sigIoPending = 0;

void sigIntHandler(int) { sigIntPending = 1; }

void sigIoHandler(int) { sigIoPending = 1; }

int ferrowdMain(ferrowd *server)
{
    printf("Ferrow Server Version 4.3.2_2.4\n");
    if (globalTraceLevel >= 0) {
        printf("(type help for a list of available commands)\n");
        fflush(stdout);
        // The console's prompt is the empty string.
        fflush(stdout);
    }
    fflush(stdout);
    fflush(stderr);

    installHandler(SIGINT, sigIntHandler);
    installHandler(SIGIO, sigIoHandler);
    // A peer that goes away under a socket write must not end the engine.
    signal(SIGPIPE, SIG_IGN);

    pid_t pid = fork();
    if (pid < 0) {
        reportError(SOURCE, "main", "Could not fork ferrowd.\n");
        exit(1);
    }
    if (pid > 0)
        exit(0);

    setsid();
    (void)chdir("/mnt/flash");

    lockFd = open("/tmp/ferrowd.lock", O_RDWR | O_CREAT, 0640);
    if (lockFd < 0) {
        reportError(SOURCE, "main", "Could not open lock file\n");
        exit(1);
    }
    if (lockf(lockFd, F_TLOCK, 0) < 0) {
        reportError(SOURCE, "main", "Cannot lock ferrow. Ferrow is already running.\n");
        exit(1);
    }
    writePid(lockFd);

    int in = open("/tmp/stdin", O_RDONLY | O_NONBLOCK);
    if (in < 0 || dup2(in, 0) < 0) {
        reportError(SOURCE, "main", "Could not redirect STDIN\n");
        return -1;
    }
    if (in != 0)
        close(in);

    fflush(stdout);
    int out = open("/dev/null", O_WRONLY);
    if (out < 0 || dup2(out, 1) < 0) {
        reportError(SOURCE, "main", "Could not redirect STDOUT\n");
        return -1;
    }
    if (out != 1)
        close(out);

    return server->mainLoop();
}
