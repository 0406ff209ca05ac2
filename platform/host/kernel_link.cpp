#include "platform/host/kernel_link.h"

#include "platform/host/board_shell.h"
#include "platform/kernel/sim_kernel.h"

#include <atomic>
#include <mutex>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace host {

namespace {

std::atomic<bool> bootOnDemand{true};
std::atomic<sim::Kernel *> booted{nullptr};
std::atomic<bool> signalSent{false};
// The kernel whose signal handler is ours: a new kernel, even at the same
// address as the last one, has another generation. Under a mutex, as the
// board's 32-bit processor has no 64-bit atomics.
std::mutex handlerLock;
uint64_t handlerGeneration = 0;

std::function<void(sim::Kernel &)> &startupHook()
{
    static std::function<void(sim::Kernel &)> hook;
    return hook;
}

// The modules the board's start-up loads, in order, before the daemon runs.
const char *const bootModules[] = {"pinctl.o", "wavepump.o", "ofdmlink.o"};

sim::Kernel *bootBoard()
{
    sim::KernelOptions options;
    options.followHostClock = true;
    // Never destroyed: the server's own static objects close their devices
    // at exit, after every function-local static is gone.
    auto *kernel = new sim::Kernel(options);
    booted = kernel;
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
    if (s.pid == getpid()) {
        signalSent = true;
        // To the process's first thread, whose id is the process id that
        // F_SETOWN named, as the board's threads each have their own.
        syscall(SYS_tgkill, getpid(), getpid(), s.signo);
    }
}

} // namespace

namespace {
struct ConnectShell {
    ConnectShell() { connectKernelShell(); }
} connectShell;
} // namespace

void setBoardStartup(std::function<void(sim::Kernel &)> startup)
{
    startupHook() = std::move(startup);
}

bool followsHostClock(const sim::Kernel *k)
{
    return k && k == booted.load();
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
        static std::once_flag once;
        std::call_once(once, [] { bootBoard(); });
        k = sim::Kernel::current();
    }
    if (!k)
        return nullptr;
    if (sim::Kernel::currentProcess() != getpid())
        sim::Kernel::setCurrentProcess(getpid());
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
