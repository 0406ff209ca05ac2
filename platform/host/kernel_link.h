// The simulated kernel that the daemon's device calls and kernel commands
// reach: the one that exists in the process (sim::Kernel::current()). A run
// of a program boots one on first need, with its clock following the host's
// monotonic clock; tests make their own and drive its clock by hand.
#pragma once

namespace sim {
class Kernel;
}

namespace host {

// The kernel to enter, set up for an entry from this process; null when the
// board has none. Call inside a KernelEntry.
sim::Kernel *enterKernel();

// Whether k's clock follows the host's (the board a run booted); a test's
// kernel moves only when driven.
bool followsHostClock(const sim::Kernel *k);

// Set whenever a kernel signal has been sent to this process; a wait that
// sees it ends with EINTR, as a sleep in the kernel does.
bool takeSignalSent();
void clearSignalSent();

// Whether enterKernel boots a board when none exists (on at start; the test
// fixture turns it off).
void setBootOnDemand(bool on);

// Connects the board shell's "insmod" and "cat /proc/..." to the kernel.
void connectKernelShell();

} // namespace host
