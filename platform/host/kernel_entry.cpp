#include "platform/host/kernel_entry.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <pthread.h>

namespace host {

namespace {

// How deep the calling thread is in entries: only the outermost blocks and
// restores, so an entry inside another costs no system call.
thread_local unsigned t_entries = 0;

// Bit s for signal s that leaveDeliverable named (32 bits: the board's
// processor has no 64-bit atomics).
std::atomic<uint32_t> deliverable{0};

} // namespace

void leaveDeliverable(int signo)
{
    if (signo > 0 && signo < 32)
        deliverable |= uint32_t(1) << signo;
}

KernelEntry::KernelEntry()
{
    if (t_entries++ > 0)
        return;
    sigset_t all;
    sigfillset(&all);
    // Faults stay deliverable: they come from this thread's own code.
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT})
        sigdelset(&all, s);
    const uint32_t left = deliverable.load(std::memory_order_relaxed);
    for (int s = 1; s < 32; s++)
        if ((left >> s) & 1)
            sigdelset(&all, s);
    pthread_sigmask(SIG_BLOCK, &all, &saved_);
}

KernelEntry::~KernelEntry()
{
    if (--t_entries > 0)
        return;
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

} // namespace host
