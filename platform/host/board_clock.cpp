#include "platform/host/board_clock.h"

#include "platform/host/kernel_entry.h"
#include "platform/host/kernel_link.h"
#include "platform/host/real_libc.h"
#include "platform/kernel/sim_kernel.h"

#include <cerrno>
#include <ctime>
#include <mutex>

namespace host {

namespace {

// Under a mutex: the board's 32-bit processor has no 64-bit atomics. Only
// taken inside a KernelEntry or from test set-up, so no handler meets it held.
std::mutex settingsLock;
int64_t epochNs = kTestBoardEpochNs;
uint32_t costNs = 0;

// A sleep on a run's board waits in slices of at most this much host time,
// so device events and the kernel's signals are seen as they come.
constexpr uint64_t kRunSliceNs = 1000000;

int fail(int e)
{
    errno = e;
    return -1;
}

sim::Kernel *currentBoard()
{
    KernelEntry entry;
    return enterKernel();
}

int sleepOnTestBoard(sim::Kernel *k, uint64_t ns, uint64_t *remainingNs)
{
    uint64_t start, end;
    int rc;
    {
        KernelEntry entry;
        if (enterKernel() != k)
            return fail(EINTR);
        start = k->now();
        // A wait over no device: the clock moves on to the time-out, and a
        // signal the kernel raises for this process ends it early.
        rc = k->pollWait({}, {}, nullptr, ns);
        end = k->now();
    }
    if (rc != -EINTR)
        return 0;
    if (remainingNs)
        *remainingNs = start + ns > end ? start + ns - end : 0;
    return fail(EINTR);
}

int sleepOnRunBoard(uint64_t ns, uint64_t *remainingNs)
{
    uint64_t now = 0;
    if (!boardTimeNs(&now))
        return 0;
    const uint64_t deadline = now + ns;
    const double rate = runClockRate();
    clearSignalSent();
    for (;;) {
        boardLooked();
        if (!boardTimeNs(&now) || now >= deadline)
            return 0;
        bool interrupted = takeSignalSent();
        if (!interrupted && !boardCatchingUp()) {
            uint64_t hostNs = uint64_t(double(deadline - now) / rate) + 1;
            if (hostNs > kRunSliceNs)
                hostNs = kRunSliceNs;
            struct timespec ts = {0, long(hostNs)};
            interrupted = __real_nanosleep(&ts, nullptr) < 0 && errno == EINTR;
        }
        if (interrupted) {
            if (remainingNs)
                *remainingNs = boardTimeNs(&now) && now < deadline ? deadline - now : 0;
            return fail(EINTR);
        }
    }
}

int sleepOnTheMachine(uint64_t ns, uint64_t *remainingNs)
{
    struct timespec ts = {time_t(ns / 1000000000u), long(ns % 1000000000u)}, rem = {0, 0};
    if (__real_nanosleep(&ts, &rem) == 0)
        return 0;
    if (remainingNs)
        *remainingNs = uint64_t(rem.tv_sec) * 1000000000u + uint64_t(rem.tv_nsec);
    return -1;
}

} // namespace

uint64_t secondsToNs(uint64_t seconds, uint64_t ns)
{
    constexpr uint64_t kCentury = 100ull * 366 * 86400;
    return seconds >= kCentury ? kCentury * 1000000000ull : seconds * 1000000000ull + ns;
}

void setBoardEpochNs(int64_t ns)
{
    KernelEntry entry;
    std::lock_guard<std::mutex> g(settingsLock);
    epochNs = ns;
}

int64_t boardEpochNs()
{
    KernelEntry entry;
    std::lock_guard<std::mutex> g(settingsLock);
    return epochNs;
}

void setTurnCostNs(uint32_t ns)
{
    KernelEntry entry;
    std::lock_guard<std::mutex> g(settingsLock);
    costNs = ns;
}

uint32_t turnCostNs()
{
    KernelEntry entry;
    std::lock_guard<std::mutex> g(settingsLock);
    return costNs;
}

void resetBoardClock()
{
    setBoardEpochNs(kTestBoardEpochNs);
    setTurnCostNs(0);
}

bool boardTimeNs(uint64_t *ns)
{
    KernelEntry entry;
    sim::Kernel *k = enterKernel();
    if (!k)
        return false;
    if (followsHostClock(k))
        k->deliver();  // brings the board up to the host's clock
    *ns = k->now();
    return true;
}

bool boardCatchingUp()
{
    KernelEntry entry;
    sim::Kernel *k = enterKernel();
    return followsHostClock(k) && double(k->catchUpNowNs()) > double(kRunSliceNs) * runClockRate();
}

void boardLooked()
{
    KernelEntry entry;
    sim::Kernel *k = enterKernel();
    if (followsHostClock(k))
        k->looked();
}

int boardSleep(uint64_t ns, uint64_t *remainingNs)
{
    sim::Kernel *k = currentBoard();
    if (!k)
        return sleepOnTheMachine(ns, remainingNs);
    if (!followsHostClock(k))
        return sleepOnTestBoard(k, ns, remainingNs);
    return sleepOnRunBoard(ns, remainingNs);
}

} // namespace host
