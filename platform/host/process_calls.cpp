// Process calls of the daemon that would change this machine's process
// rather than the board's: they act on the simulated board only.
#include "platform/host/process_state.h"

#include <atomic>

namespace {

constexpr int kNiceMin = -20;
constexpr int kNiceMax = 19;

std::atomic<int> &niceness()
{
    static std::atomic<int> n{0};
    return n;
}

} // namespace

namespace host {

int boardNiceness()
{
    return niceness().load();
}

void resetProcessState()
{
    niceness().store(0);
}

} // namespace host

extern "C" {

// As on the board, where the daemon runs as root: the kernel clamps the new
// value to its range and nice() returns it. A result of -1 is then a valid
// value, so errno is left alone as the C library leaves it.
int __wrap_nice(int increment)
{
    int old = niceness().load();
    int next;
    do {
        long wanted = long(old) + increment;
        next = int(wanted < kNiceMin ? kNiceMin : wanted > kNiceMax ? kNiceMax : wanted);
    } while (!niceness().compare_exchange_weak(old, next));
    return next;
}

} // extern "C"
