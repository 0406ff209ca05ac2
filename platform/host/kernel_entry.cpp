#include "platform/host/kernel_entry.h"

#include <initializer_list>
#include <pthread.h>

namespace host {

KernelEntry::KernelEntry()
{
    sigset_t all;
    sigfillset(&all);
    // Faults stay deliverable: they come from this thread's own code.
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT})
        sigdelset(&all, s);
    pthread_sigmask(SIG_BLOCK, &all, &saved_);
}

KernelEntry::~KernelEntry()
{
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

} // namespace host
