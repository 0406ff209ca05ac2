#include "platform/host/kernel_link.h"

#include "platform/host/board_clock.h"
#include "platform/host/board_files.h"
#include "platform/host/board_root.h"
#include "platform/host/board_shell.h"
#include "platform/host/device_files.h"
#include "platform/host/run_clock.h"
#include "platform/kernel/model_history.h"
#include "platform/kernel/sim_kernel.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace host {

namespace {

std::atomic<bool> bootOnDemand{true};
std::atomic<bool> bootManual{false};
std::atomic<sim::Kernel *> booted{nullptr};
std::atomic<bool> bootedFollowsHost{false};
// Boots and drops, one at a time.
std::mutex bootLock;
// The rate of the board booted last, read from the environment at its boot.
std::mutex rateLock;
double bootRate = 1.0;
std::atomic<bool> signalSent{false};
// The kernel whose signal handler is ours: a new kernel, even at the same
// address as the last one, has another generation. Under a mutex, as the
// board's 32-bit processor has no 64-bit atomics.
std::mutex handlerLock;
uint64_t handlerGeneration = 0;

// The process's id, asked of the machine once and again in a forked child
// only: every entry wants it, and the C library asks the machine each time.
std::atomic<pid_t> cachedPid{0};

void forgetPid()
{
    cachedPid.store(0, std::memory_order_relaxed);
}

pid_t processId()
{
    pid_t pid = cachedPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        cachedPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

std::function<void(sim::Kernel &)> &startupHook()
{
    static std::function<void(sim::Kernel &)> hook;
    return hook;
}

std::function<std::shared_ptr<void>(sim::Kernel &)> &hardwareHook()
{
    static std::function<std::shared_ptr<void>(sim::Kernel &)> hook;
    return hook;
}

std::shared_ptr<void> &bootedHardware()
{
    static std::shared_ptr<void> hardware;
    return hardware;
}

double rateFromEnvironment()
{
    const char *text = getenv("FERROW_BOARD_RATE");
    if (!text || !*text)
        return 1.0;
    char *end = nullptr;
    double rate = strtod(text, &end);
    if (*end || !(rate > 0) || rate > 1e6) {
        fprintf(stderr, "board: FERROW_BOARD_RATE=%s is not a positive rate; the board runs at 1\n", text);
        return 1.0;
    }
    return rate;
}

// The most board time a turn of a run's daemon may take, from one look at
// its descriptors to the next: a turn takes about 1.5 ms at rate 50 on this
// machine, and a packet's way from the socket to the FIFO a few turns
// against the 280 ms the FIFO holds, so a process too slow for its rate
// (a loaded machine, a sanitized build) slows its board instead of losing
// packets to it. At 5 ms the daemon's longer turns (a status page written)
// held a rate of 50 to 37.
constexpr uint64_t kRunMaxTurnNs = 10000000;

// The modules the board's start-up loads, in order, before the daemon runs.
const char *const bootModules[] = {"pinctl.o", "wavepump.o", "ofdmlink.o"};

// A run's board and its peers keep one time base through this page: never
// destroyed, as the board is not.
BoardClockPage *runClockPage = nullptr;

// The daemon's process forks away from the one that booted its board.
void runClockPageAfterFork()
{
    if (runClockPage)
        runClockPage->adopt(uint32_t(getpid()));
}

void shareClockWithPeers(sim::KernelOptions &options)
{
    auto *page = new BoardClockPage;
    std::string error;
    if (!attachRunClockPage(*page, boardRoot(), &error)) {
        fprintf(stderr, "board start-up: %s; the board's clock is not shared with its peers\n", error.c_str());
        delete page;
        return;
    }
    runClockPage = page;
    options.clockLimit = [page](uint64_t boardNs) { return page->limit(boardNs); };
    options.clockMoved = [page](uint64_t boardNs, uint64_t targetNs) { page->publish(boardNs, targetNs); };
    pthread_atfork(nullptr, nullptr, runClockPageAfterFork);
}

sim::Kernel *bootBoard()
{
    sim::KernelOptions options;
    options.followHostClock = !bootManual;
    options.maxTurnNs = kRunMaxTurnNs;
    {
        std::lock_guard<std::mutex> g(rateLock);
        bootRate = options.followHostClock ? rateFromEnvironment() : 1.0;
        options.hostClockRate = bootRate;
    }
    if (options.followHostClock) {
        std::string error;
        if (!furnishBoardRoot(boardRoot(), &error))
            fprintf(stderr, "board start-up: %s\n", error.c_str());
        shareClockWithPeers(options);
        sim::setHistoryLimit(sim::kRunHistoryLimit);
    }
    // A run's board is never destroyed: the server's own static objects
    // close their devices at exit, after every function-local static is gone.
    auto *kernel = new sim::Kernel(options);
    bootedFollowsHost = options.followHostClock;
    booted = kernel;
    if (runClockPage)
        runClockPage->boot(uint32_t(getpid()), options.hostClockRate);
    if (options.followHostClock) {
        // The board's time of day starts at the host's.
        int64_t hostNow = int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
        setBoardEpochNs(hostNow);
    }
    if (hardwareHook())
        bootedHardware() = hardwareHook()(*kernel);
    if (startupHook())
        startupHook()(*kernel);
    std::vector<std::string> available = sim::Kernel::availableModules();
    for (const char *module : bootModules) {
        bool linked = false;
        for (const auto &a : available)
            linked |= a == module;
        if (!linked)
            continue;
        std::string message;
        if (kernel->insmod(module, {}, &message) < 0)
            fprintf(stderr, "board start-up: insmod %s failed: %s\n", module, message.c_str());
    }
    return kernel;
}

// kill_fasync's signals reach their owner as the kernel hands them over, on
// the way out and without the kernel lock. Signals are blocked inside an
// entry, so the handler runs once the entry returns. Only this process is
// ever signalled: an owner that names another process of this machine is
// not a process of the board.
void deliver(const sim::Kernel::Signal &s)
{
    if (s.pid == processId()) {
        signalSent = true;
        // To the process's first thread, whose id is the process id that
        // F_SETOWN named, as the board's threads each have their own.
        syscall(SYS_tgkill, s.pid, s.pid, s.signo);
    }
}

} // namespace

namespace {
// Before any static object of the program: the server's static construction
// already loads a module through the shell.
__attribute__((constructor(102))) void connectShellEarly()
{
    connectKernelShell();
    pthread_atfork(nullptr, nullptr, forgetPid);
}
} // namespace

void setBootClock(BootClock clock)
{
    bootManual = clock == BootClock::Manual;
}

double runClockRate()
{
    std::lock_guard<std::mutex> g(rateLock);
    return bootRate;
}

void setBoardHardware(std::function<std::shared_ptr<void>(sim::Kernel &)> hardware)
{
    hardwareHook() = std::move(hardware);
}

void dropBootedBoard()
{
    std::lock_guard<std::mutex> g(bootLock);
    sim::Kernel *k = booted.exchange(nullptr);
    if (!k)
        return;
    forgetDevices();
    bootedHardware().reset();
    delete k;
}

BoardClockPage *bootedRunClockPage()
{
    return runClockPage;
}

void setBoardStartup(std::function<void(sim::Kernel &)> startup)
{
    startupHook() = std::move(startup);
}

bool followsHostClock(const sim::Kernel *k)
{
    return k && k == booted.load() && bootedFollowsHost;
}

bool takeSignalSent()
{
    return signalSent.exchange(false);
}

void clearSignalSent()
{
    signalSent = false;
}

void setBootOnDemand(bool on)
{
    bootOnDemand = on;
}

sim::Kernel *enterKernel()
{
    sim::Kernel *k = sim::Kernel::current();
    if (!k && bootOnDemand) {
        std::lock_guard<std::mutex> g(bootLock);
        if (!sim::Kernel::current())
            bootBoard();
        k = sim::Kernel::current();
    }
    if (!k)
        return nullptr;
    const pid_t pid = processId();
    if (sim::Kernel::currentProcess() != pid)
        sim::Kernel::setCurrentProcess(pid);
    std::lock_guard<std::mutex> g(handlerLock);
    if (handlerGeneration != k->generation()) {
        k->setSignalHandler(deliver);
        handlerGeneration = k->generation();
    }
    return k;
}

void connectKernelShell()
{
    KernelShellHooks hooks;
    hooks.insmod = [](const std::vector<std::string> &argv, std::string &err) {
        sim::Kernel *k = enterKernel();
        std::string file = argv[1].substr(argv[1].rfind('/') + 1);
        if (!k) {
            err += "insmod: can't read '" + argv[1] + "': " + strerror(ENOENT) + "\n";
            return 1;
        }
        std::string message;
        int rc = k->insmod(file, std::vector<std::string>(argv.begin() + 2, argv.end()), &message);
        if (rc >= 0)
            return 0;
        err += message.empty() ? "insmod: " + file + ": " + strerror(-rc) + "\n" : message;
        if (!err.empty() && err.back() != '\n')
            err += "\n";
        return 1;
    };
    hooks.readProc = [](const std::string &name, std::string &text) {
        sim::Kernel *k = enterKernel();
        if (!k)
            return -ENOENT;
        int rc = 0;
        text = k->cat("/proc/" + name, &rc);
        return rc;
    };
    setKernelShellHooks(hooks);
}

} // namespace host
