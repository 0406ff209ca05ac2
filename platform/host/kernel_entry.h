// A call into the simulated board runs as a system call does: no signal
// handler of the process runs inside it. Signals that arrive meanwhile, and
// those the simulated kernel raises, are delivered on the way out of the
// outermost entry (entries nest at no cost).
#pragma once

#include <signal.h>

namespace host {

class KernelEntry {
public:
    KernelEntry();
    ~KernelEntry();
    KernelEntry(const KernelEntry &) = delete;
    KernelEntry &operator=(const KernelEntry &) = delete;

private:
    sigset_t saved_;
};

// From now on entries leave signo deliverable, as they do the faults: for
// a watchdog of the whole process (the fuzzer's time-out), whose handler
// never enters the board and must run however long an entry lasts.
void leaveDeliverable(int signo);  // 1 to 31

} // namespace host
