#include "platform/host/kernel_entry.h"

#include <initializer_list>
#include <pthread.h>

namespace host {

namespace {

// How deep the calling thread is in entries: only the outermost blocks and
// restores, so an entry inside another costs no system call.
thread_local unsigned t_entries = 0;

} // namespace

KernelEntry::KernelEntry()
{
    if (t_entries++ > 0)
        return;
    sigset_t all;
    sigfillset(&all);
    // Faults stay deliverable: they come from this thread's own code.
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT})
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
