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

} // namespace host
