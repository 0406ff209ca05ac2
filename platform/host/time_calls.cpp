// The daemon's clock and sleep calls, on the board's clock (board_clock.h).
#include "platform/host/board_clock.h"
#include "platform/host/real_libc.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

namespace {

enum class Kind { Realtime, Monotonic, Other };

// Sorts clock ids into the ones board time replaces: coarse and raw variants follow their base
// clock, and boot time counts as monotonic.
Kind kindOf(clockid_t id)
{
    switch (id) {
    case CLOCK_REALTIME:
    case CLOCK_REALTIME_COARSE:
        return Kind::Realtime;
    case CLOCK_MONOTONIC:
    case CLOCK_MONOTONIC_RAW:
    case CLOCK_MONOTONIC_COARSE:
    case CLOCK_BOOTTIME:
        return Kind::Monotonic;
    default:
        return Kind::Other;  // CPU-time clocks are this machine's
    }
}

// The board's time of day in nanoseconds since 1970; false without a board.
bool boardRealtimeNs(int64_t *ns)
{
    uint64_t t;
    if (!host::boardTimeNs(&t))
        return false;
    *ns = host::boardEpochNs() + int64_t(t);
    return true;
}

// Splits a nanosecond count, so 1500000000 becomes tv_sec 1 and tv_nsec 500000000.
struct timespec toTimespec(int64_t ns)
{
    struct timespec ts;
    ts.tv_sec = time_t(ns / 1000000000);
    ts.tv_nsec = long(ns % 1000000000);
    return ts;
}

int sleepNs(uint64_t ns, uint64_t *remainingNs)
{
    return host::boardSleep(ns, remainingNs);
}

} // namespace

extern "C" {

int __wrap_clock_gettime(clockid_t id, struct timespec *ts)
{
    Kind kind = kindOf(id);
    if (kind == Kind::Other)
        return __real_clock_gettime(id, ts);
    uint64_t t;
    // Without a board the process keeps this machine's own clocks.
    if (!host::boardTimeNs(&t))
        return __real_clock_gettime(id, ts);
    // The null check comes after the board check, so without a board the real call decides how a
    // null ts is answered.
    if (!ts) {
        errno = EFAULT;
        return -1;
    }
    *ts = toTimespec(kind == Kind::Monotonic ? int64_t(t) : host::boardEpochNs() + int64_t(t));
    return 0;
}

int __wrap_gettimeofday(struct timeval *tv, void *tz)
{
    int64_t ns;
    if (!boardRealtimeNs(&ns))
        return __real_gettimeofday(tv, tz);
    if (tv) {
        tv->tv_sec = time_t(ns / 1000000000);
        // The nanoseconds past the whole second become microseconds, truncated: 2999999 ns gives
        // 2999 us.
        tv->tv_usec = suseconds_t(ns % 1000000000 / 1000);
    }
    if (tz) {
        // The zone is always reported as UTC with no daylight correction.
        struct timezone utc = {0, 0};
        *static_cast<struct timezone *>(tz) = utc;
    }
    return 0;
}

time_t __wrap_time(time_t *out)
{
    int64_t ns;
    if (!boardRealtimeNs(&ns))
        return __real_time(out);
    time_t t = time_t(ns / 1000000000);
    if (out)
        *out = t;
    return t;
}

int __wrap_nanosleep(const struct timespec *req, struct timespec *rem)
{
    // A null request fails with EFAULT and an out-of-range field with EINVAL, before any board
    // time passes.
    if (!req || req->tv_sec < 0 || req->tv_nsec < 0 || req->tv_nsec >= 1000000000) {
        errno = req ? EINVAL : EFAULT;
        return -1;
    }
    uint64_t remaining = 0;
    int rc = sleepNs(host::secondsToNs(uint64_t(req->tv_sec), uint64_t(req->tv_nsec)), &remaining);
    // rem is written only for an interrupted sleep and is otherwise left as the caller gave it.
    if (rc < 0 && errno == EINTR && rem)
        *rem = toTimespec(int64_t(remaining));
    return rc;
}

int __wrap_usleep(useconds_t us)
{
    return sleepNs(uint64_t(us) * 1000u, nullptr);
}

unsigned int __wrap_sleep(unsigned int seconds)
{
    uint64_t remaining = 0;
    if (sleepNs(uint64_t(seconds) * 1000000000u, &remaining) == 0)
        return 0;
    // 1500000000 ns left gives 2.
    return unsigned((remaining + 999999999u) / 1000000000u);  // the unslept seconds, rounded up
}

} // extern "C"
