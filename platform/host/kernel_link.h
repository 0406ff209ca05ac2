// The simulated kernel that the daemon's device calls and kernel commands
// reach: the one that exists in the process (sim::Kernel::current()). A run
// of a program boots one on first need, with its clock following the host's
// monotonic clock; tests make their own and drive its clock by hand.
#pragma once

#include <functional>
#include <memory>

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

// How a board booted on demand keeps time: a run's follows the host's clock
// (at the rate FERROW_BOARD_RATE gives, 1 without it); a test program's is
// driven by hand, so a static object that loads a module before any test
// runs still gets a board of a test's kind.
enum class BootClock { Host, Manual };
void setBootClock(BootClock clock);

// The rate at which a run's board clock follows the host's.
double runClockRate();

// The board's hardware for a run: called once when a run boots its board,
// before the start-up modules load, to plug in the device models.
void setBoardStartup(std::function<void(sim::Kernel &)> startup);
// The same for hardware the layer keeps with the board it booted: what the
// function returns lives until that board is dropped, and goes first.
void setBoardHardware(std::function<std::shared_ptr<void>(sim::Kernel &)> hardware);

// Drops the board the layer booted on demand, if any (its descriptors, its
// hardware, then its kernel), so a test can make its own.
void dropBootedBoard();

// Connects the board shell's "insmod" and "cat /proc/..." to the kernel.
void connectKernelShell();

} // namespace host
