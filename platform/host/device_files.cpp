#include "platform/host/device_files.h"
#include "platform/host/run_clock.h"

#include "platform/host/board_clock.h"
#include "platform/host/kernel_entry.h"
#include "platform/host/kernel_link.h"
#include "platform/host/real_libc.h"
#include "platform/kernel/sim_kernel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <vector>

namespace host {

namespace {

// The nodes the board's start-up makes for the majors the modules register.
struct Node {
    const char *path;
    const char *device;     // the character device's registered name
    const char *alternate;  // the other panel module's name, or null
    unsigned index;         // the how-manieth device of that name
};
const Node nodes[] = {
    {"/dev/fpga_if", "FPGA Driver", nullptr, 0},
    {"/dev/dsp_if", "DSP Driver", nullptr, 0},
    {"/dev/mps_audio", "DSP Driver", nullptr, 1},
    {"/dev/fp_if", "Front Panel Interface", "Front Panel Interface New Protocol", 0},
};

struct DeviceFile {
    sim::Kernel *kernel;
    int kfd;
    int accmode;
    bool nonblock;
    bool async;
    int owner;
};

std::mutex tableLock;
DeviceFile table[FD_SETSIZE];
std::atomic<bool> isDevice[FD_SETSIZE];

int fail(int e)
{
    errno = e;
    return -1;
}

const Node *nodeFor(const char *path)
{
    for (const Node &n : nodes)
        if (strcmp(path, n.path) == 0)
            return &n;
    return nullptr;
}

// Makes the node for the major its driver got; -ENXIO when no driver of
// that name is registered, as a node without its module.
int makeNode(sim::Kernel *k, const Node &n)
{
    unsigned seen = 0;
    for (const auto &dev : k->charDevices()) {
        if (dev.name != n.device && !(n.alternate && dev.name == n.alternate))
            continue;
        if (seen++ == n.index) {
            k->mknod(n.path, dev.major, 0);
            return 0;
        }
    }
    return -ENXIO;
}

// The entry for fd. Called inside a KernelEntry, so no signal handler of this
// thread can meet the table lock held.
bool lookup(int fd, DeviceFile *out)
{
    if (!isDeviceFd(fd))
        return false;
    std::lock_guard<std::mutex> g(tableLock);
    *out = table[fd];
    return true;
}

bool lookupEntered(int fd, DeviceFile *out)
{
    KernelEntry entry;
    return lookup(fd, out);
}

int registerFile(sim::Kernel *k, int kfd, int flags)
{
    int fd = __real_open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0 || fd >= FD_SETSIZE) {
        int e = fd < 0 ? errno : EMFILE;
        if (fd >= 0)
            __real_close(fd);
        k->close(kfd);
        return fail(e);
    }
    std::lock_guard<std::mutex> g(tableLock);
    table[fd] = {k, kfd, flags & O_ACCMODE, (flags & O_NONBLOCK) != 0, false, 0};
    isDevice[fd].store(true, std::memory_order_release);
    return fd;
}

int result(long rc)
{
    return rc < 0 ? fail(int(-rc)) : int(rc);
}

// The file's kernel, entered; null (errno EBADF) when that board is gone.
sim::Kernel *enterFor(const DeviceFile &f)
{
    sim::Kernel *k = enterKernel();
    if (k != f.kernel) {
        errno = EBADF;
        return nullptr;
    }
    return k;
}

} // namespace

bool isDeviceFd(int fd)
{
    return fd >= 0 && fd < FD_SETSIZE && isDevice[fd].load(std::memory_order_acquire);
}

int openBoardDevice(const char *path, int flags)
{
    if (!path)
        return kNotADevice;
    const Node *node = nodeFor(path);
    bool proc = strncmp(path, "/proc/", 6) == 0 && path[6];
    if (!node && !proc)
        return kNotADevice;
    KernelEntry entry;
    sim::Kernel *k = enterKernel();
    if (!k)
        return proc ? kNotADevice : fail(ENXIO);
    if (node) {
        int rc = makeNode(k, *node);
        if (rc < 0)
            return fail(-rc);
    }
    int kfd = k->open(path, flags & O_ACCMODE);
    if (kfd == -ENOENT && proc)
        return kNotADevice;  // not the kernel's: a file of the board ("/proc/link_up")
    if (kfd < 0)
        return fail(-kfd);
    if ((flags & O_NONBLOCK) && k->setNonBlocking(kfd, true) < 0) {
        k->close(kfd);
        return fail(EINVAL);
    }
    return registerFile(k, kfd, flags);
}

namespace {

ssize_t streamRead(void *cookie, char *buf, size_t size)
{
    return deviceRead(int(reinterpret_cast<intptr_t>(cookie)), buf, size);
}

ssize_t streamWrite(void *cookie, const char *buf, size_t size)
{
    ssize_t n = deviceWrite(int(reinterpret_cast<intptr_t>(cookie)), buf, size);
    return n < 0 ? 0 : n;  // a stream reports a failed write as 0 written
}

int streamClose(void *cookie)
{
    return deviceClose(int(reinterpret_cast<intptr_t>(cookie)));
}

int flagsOfMode(const char *mode)
{
    bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        return plus ? O_RDWR : O_RDONLY;
    case 'w':
        return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
        return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
        return -1;
    }
}

} // namespace

FILE *openBoardDeviceStream(const char *path, const char *mode, bool *handled)
{
    *handled = false;
    int flags = mode ? flagsOfMode(mode) : -1;
    if (flags < 0)
        return nullptr;
    int fd = openBoardDevice(path, flags);
    if (fd == kNotADevice)
        return nullptr;
    *handled = true;
    if (fd < 0)
        return nullptr;
    cookie_io_functions_t io{};
    io.read = streamRead;
    io.write = streamWrite;
    io.close = streamClose;
    FILE *f = fopencookie(reinterpret_cast<void *>(intptr_t(fd)), mode, io);
    if (!f)
        deviceClose(fd);
    return f;
}

ssize_t deviceRead(int fd, void *buf, size_t count)
{
    KernelEntry entry;
    DeviceFile f;
    if (!lookup(fd, &f))
        return fail(EBADF);
    sim::Kernel *k = enterFor(f);
    return k ? result(k->read(f.kfd, buf, count)) : -1;
}

ssize_t deviceWrite(int fd, const void *buf, size_t count)
{
    KernelEntry entry;
    DeviceFile f;
    if (!lookup(fd, &f))
        return fail(EBADF);
    sim::Kernel *k = enterFor(f);
    return k ? result(k->write(f.kfd, buf, count)) : -1;
}

int deviceIoctl(int fd, unsigned long request, void *arg)
{
    KernelEntry entry;
    DeviceFile f;
    if (!lookup(fd, &f))
        return fail(EBADF);
    sim::Kernel *k = enterFor(f);
    // The board's ioctl numbers are 32 bits; a 64-bit host widens them.
    return k ? result(k->ioctl(f.kfd, uint32_t(request), reinterpret_cast<unsigned long>(arg))) : -1;
}

int deviceFcntl(int fd, int cmd, void *arg)
{
    KernelEntry entry;
    DeviceFile f;
    if (!lookup(fd, &f))
        return fail(EBADF);
    long value = long(reinterpret_cast<intptr_t>(arg));
    switch (cmd) {
    case F_GETFD:
    case F_SETFD:
        return __real_fcntl(fd, cmd, arg);
    case F_GETFL:
        return f.accmode | (f.nonblock ? O_NONBLOCK : 0) | (f.async ? O_ASYNC : 0);
    case F_GETOWN:
        return f.owner;
    default:
        break;
    }
    sim::Kernel *k = enterFor(f);
    if (!k)
        return -1;
    if (cmd == F_SETOWN) {
        int rc = k->setOwner(f.kfd, int(value));
        if (rc < 0)
            return fail(-rc);
        std::lock_guard<std::mutex> g(tableLock);
        table[fd].owner = int(value);
        return 0;
    }
    if (cmd != F_SETFL)
        return fail(EINVAL);
    bool nonblock = value & O_NONBLOCK, async = value & O_ASYNC;
    if (nonblock != f.nonblock) {
        int rc = k->setNonBlocking(f.kfd, nonblock);
        if (rc < 0)
            return fail(-rc);
    }
    if (async != f.async) {
        int rc = k->setAsync(f.kfd, async);
        if (rc < 0)
            return fail(-rc);
    }
    std::lock_guard<std::mutex> g(tableLock);
    table[fd].nonblock = nonblock;
    table[fd].async = async;
    return 0;
}

int deviceClose(int fd)
{
    KernelEntry entry;
    DeviceFile f;
    if (!lookup(fd, &f))
        return fail(EBADF);
    {
        std::lock_guard<std::mutex> g(tableLock);
        isDevice[fd].store(false, std::memory_order_release);
    }
    if (sim::Kernel *k = enterFor(f))
        k->close(f.kfd);  // release's result is not the caller's, as on Linux
    __real_close(fd);
    return 0;
}

void forgetDevices()
{
    KernelEntry entry;
    std::lock_guard<std::mutex> g(tableLock);
    for (int fd = 0; fd < FD_SETSIZE; ++fd) {
        if (isDevice[fd].load()) {
            isDevice[fd].store(false);
            __real_close(fd);
        }
    }
}

namespace {

constexpr int kReadable = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
constexpr int kWritable = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;
constexpr int kAlways = POLLERR | POLLHUP | POLLNVAL;

struct Watched {
    int fd;
    DeviceFile file;
    int events;  // what the caller waits for, in poll's terms
    int mask;    // what the driver's poll said
};

// Asks every driver once; the number of devices with an event the caller
// waits for. Descriptors whose board is gone answer POLLNVAL.
int pollOnce(std::vector<Watched> &devs)
{
    KernelEntry entry;
    sim::Kernel *k = enterKernel();
    int ready = 0;
    for (auto &d : devs) {
        d.mask = POLLNVAL;
        if (k && d.file.kernel == k) {
            int m = k->poll(d.file.kfd);
            d.mask = m < 0 ? POLLNVAL : m;
        }
        ready += (d.mask & (d.events | kAlways)) != 0;
    }
    return ready;
}

constexpr uint64_t kSliceNs = 1000000;
// A wait without a time-out on a board that is driven by hand gives up after
// this much board time, rather than spin its clock on for ever.
constexpr uint64_t kForeverOnATestBoardNs = 3600ull * 1000000000ull;
// Such a wait that also watches real descriptors looks at them after each
// step of board time: 1 ms at first, doubling up to 1 s.
constexpr uint64_t kLongestTestStepNs = 1000000000ull;

// The kernel's own select over the devices (none: a plain sleep): the board
// clock moves on to whatever wakes a driver, up to the time-out. A signal
// the kernel raises for this process meanwhile ends it (EINTR).
int waitInKernel(std::vector<Watched> &devs, sim::Kernel *k, uint64_t timeoutNs)
{
    std::vector<int> fds, events, masks;
    for (const auto &d : devs) {
        fds.push_back(d.file.kfd);
        events.push_back(d.events);
    }
    int n;
    {
        KernelEntry entry;
        if (enterKernel() != k)
            return fail(EBADF);  // the board went away
        n = k->pollWait(fds, events, &masks, timeoutNs);
    }
    if (n == -EBADF)
        return pollOnce(devs);  // closed meanwhile: it answers POLLNVAL
    if (n < 0)
        return fail(EINTR);
    for (size_t i = 0; i < devs.size(); ++i)
        devs[i].mask = masks[i];
    return n;
}

// On a test's board a wait never takes real time: each select or poll
// first costs the turn's board time, then the wait moves the clock on to
// the event that makes a device ready or to the time-out. Real descriptors
// are looked at before and after (and, in a wait without a time-out, after
// each step of board time).
template <typename RealCheck>
int waitOnTestBoard(std::vector<Watched> &devs, bool anyReal, sim::Kernel *k, bool forever, uint64_t timeoutNs,
                    RealCheck realCheck)
{
    if (uint32_t cost = turnCostNs()) {
        KernelEntry entry;
        if (enterKernel() == k)
            k->advance(cost);
    }
    int devReady = pollOnce(devs);
    int realReady = anyReal ? realCheck(0) : 0;
    if (realReady < 0)
        return -1;
    if (devReady + realReady > 0 || (!forever && timeoutNs == 0))
        return devReady + realReady;
    if (takeSignalSent())
        return fail(EINTR);
    if (!forever || !anyReal) {
        int n = waitInKernel(devs, k, forever ? kForeverOnATestBoardNs : timeoutNs);
        if (n < 0)
            return -1;
        if (n == 0 && forever)
            return fail(EINTR);
        realReady = anyReal ? realCheck(0) : 0;
        return realReady < 0 ? -1 : n + realReady;
    }
    uint64_t step = kSliceNs;
    for (uint64_t waited = 0; waited < kForeverOnATestBoardNs; waited += step) {
        step = std::min(step * 2, kLongestTestStepNs);
        int n = waitInKernel(devs, k, step);
        realReady = realCheck(0);
        if (n < 0 || realReady < 0)
            return -1;
        if (n + realReady > 0)
            return n + realReady;
    }
    return fail(EINTR);
}

uint64_t hostNs()
{
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// On a run's board (or, for devices whose board is gone, on none) the wait
// takes real time, in slices: the real descriptors wait, the drivers are
// asked after each slice. The time-out is board time, which a run's board
// keeps at its rate to the host's.
template <typename RealCheck>
int waitInHostTime(std::vector<Watched> &devs, bool anyReal, bool forever, uint64_t timeoutNs, RealCheck realCheck)
{
    int devReady = pollOnce(devs);
    if (devReady > 0 || (!forever && timeoutNs == 0)) {
        int realReady = anyReal ? realCheck(0) : 0;
        return realReady < 0 ? -1 : devReady + realReady;
    }
    if (takeSignalSent())
        return fail(EINTR);
    uint64_t start = 0;
    const bool onBoard = boardTimeNs(&start);
    const double rate = onBoard ? runClockRate() : 1.0;
    if (!onBoard)
        start = hostNs();
    for (;;) {
        uint64_t now = 0;
        if (onBoard)
            boardLooked();  // waiting, not turning
        if (!onBoard || !boardTimeNs(&now))
            now = onBoard ? start + timeoutNs : hostNs();
        uint64_t elapsed = now > start ? now - start : 0;
        bool last = !forever && elapsed >= timeoutNs;
        uint64_t left = forever ? kSliceNs : last ? 0 : uint64_t(double(timeoutNs - elapsed) / rate) + 1;
        if (onBoard && boardCatchingUp())
            left = 0;
        uint64_t slice = std::min(left, kSliceNs);
        int realReady = 0;
        if (anyReal) {
            realReady = realCheck(slice);
            if (realReady < 0)
                return -1;
        } else if (slice) {
            struct timespec ts = {0, long(slice)};
            __real_nanosleep(&ts, nullptr);
        }
        devReady = pollOnce(devs);
        if (devReady + realReady > 0 || last)
            return devReady + realReady;
        if (takeSignalSent())
            return fail(EINTR);
    }
}

// The wait of select and poll. realCheck(waitNs) looks at the real
// descriptors, waiting up to waitNs of host time, and returns how many are
// ready (or -1). Devices are asked every turn.
template <typename RealCheck>
int waitForEvents(std::vector<Watched> &devs, bool anyReal, bool forever, uint64_t timeoutNs, RealCheck realCheck)
{
    clearSignalSent();
    sim::Kernel *k;
    {
        KernelEntry entry;
        k = enterKernel();
    }
    if (k && !followsHostClock(k))
        return waitOnTestBoard(devs, anyReal, k, forever, timeoutNs, realCheck);
    if (k)
        boardLooked();
    return waitInHostTime(devs, anyReal, forever, timeoutNs, realCheck);
}

// Whether the process has a board whose clock the time-outs follow.
bool haveBoard()
{
    KernelEntry entry;
    return enterKernel() != nullptr;
}

int selectEvents(int fd, const fd_set *r, const fd_set *w, const fd_set *e)
{
    return (r && FD_ISSET(fd, r) ? kReadable : 0) | (w && FD_ISSET(fd, w) ? kWritable : 0) |
           (e && FD_ISSET(fd, e) ? POLLPRI : 0);
}

// The main loop asks select about FD_SETSIZE descriptors every turn; none
// past the highest one named can be ready, so the scans stop after it.
int namedLimit(int limit, const fd_set *r, const fd_set *w, const fd_set *e)
{
    constexpr int kWordBits = int(8 * sizeof(unsigned long));
    constexpr int kWords = int(sizeof(fd_set) / sizeof(unsigned long));
    unsigned long words[3][kWords] = {};
    const fd_set *sets[3] = {r, w, e};
    for (int s = 0; s < 3; ++s) {
        if (sets[s])
            memcpy(words[s], sets[s], sizeof(fd_set));
    }
    for (int i = kWords - 1; i >= 0; --i) {
        if (words[0][i] | words[1][i] | words[2][i]) {
            const int end = (i + 1) * kWordBits;
            return end < limit ? end : limit;
        }
    }
    return 0;
}

// Whether select found none of the descriptors it was asked to read ready.
bool noneSet(const fd_set &asked, const fd_set &ready, int limit)
{
    for (int fd = 0; fd < limit; ++fd) {
        if (FD_ISSET(fd, &asked) && FD_ISSET(fd, &ready))
            return false;
    }
    return true;
}

struct timeval toTimeval(uint64_t ns)
{
    struct timeval tv;
    tv.tv_sec = time_t(ns / 1000000000u);
    tv.tv_usec = suseconds_t((ns % 1000000000u) / 1000u);
    return tv;
}

} // namespace

int boardSelect(int nfds, fd_set *r, fd_set *w, fd_set *e, struct timeval *timeout)
{
    std::vector<Watched> devs;
    fd_set realR, realW, realE;
    FD_ZERO(&realR);
    FD_ZERO(&realW);
    FD_ZERO(&realE);
    bool anyReal = false;
    const int limit = namedLimit(nfds < FD_SETSIZE ? nfds : FD_SETSIZE, r, w, e);
    {
        KernelEntry lookups;  // one for every device the sets name
        for (int fd = 0; fd < limit; ++fd) {
            int events = selectEvents(fd, r, w, e);
            if (!events)
                continue;
            DeviceFile f;
            if (isDeviceFd(fd) && lookupEntered(fd, &f)) {
                devs.push_back({fd, f, events, 0});
                continue;
            }
            anyReal = true;
            if (r && FD_ISSET(fd, r))
                FD_SET(fd, &realR);
            if (w && FD_ISSET(fd, w))
                FD_SET(fd, &realW);
            if (e && FD_ISSET(fd, e))
                FD_SET(fd, &realE);
        }
    }
    if (devs.empty() && !haveBoard())
        return __real_select(nfds, r, w, e, timeout);
    if (timeout && (timeout->tv_sec < 0 || timeout->tv_usec < 0))
        return fail(EINVAL);

    fd_set outR, outW, outE;
    auto realCheck = [&](uint64_t waitNs) {
        outR = realR;
        outW = realW;
        outE = realE;
        struct timeval tv = toTimeval(waitNs);
        return __real_select(nfds, &outR, &outW, &outE, &tv);
    };
    FD_ZERO(&outR);
    FD_ZERO(&outW);
    FD_ZERO(&outE);
    uint64_t timeoutNs = timeout ? secondsToNs(uint64_t(timeout->tv_sec), uint64_t(timeout->tv_usec) * 1000u) : 0;
    const uint32_t sendsBefore = runClockSendsBeforeLook();
    int n = waitForEvents(devs, anyReal, !timeout, timeoutNs, realCheck);
    if (n < 0)
        return -1;
    if (noneSet(realR, outR, limit))
        runClockSocketsDrained(sendsBefore);
    for (const auto &d : devs) {
        if (d.mask & POLLNVAL)
            return fail(EBADF);
    }
    int count = 0;
    for (int fd = 0; fd < limit; ++fd)
        count += (r && FD_ISSET(fd, &outR)) + (w && FD_ISSET(fd, &outW)) + (e && FD_ISSET(fd, &outE));
    for (const auto &d : devs) {
        if ((d.events & POLLIN) && (d.mask & kReadable)) {
            FD_SET(d.fd, &outR);
            ++count;
        }
        if ((d.events & POLLOUT) && (d.mask & kWritable)) {
            FD_SET(d.fd, &outW);
            ++count;
        }
        if ((d.events & POLLPRI) && (d.mask & POLLPRI)) {
            FD_SET(d.fd, &outE);
            ++count;
        }
    }
    if (r)
        *r = outR;
    if (w)
        *w = outW;
    if (e)
        *e = outE;
    return count;
}

int boardPoll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    std::vector<Watched> devs;
    std::vector<nfds_t> devIndex;
    bool anyReal = false;
    for (nfds_t i = 0; i < nfds; ++i) {
        DeviceFile f;
        if (isDeviceFd(fds[i].fd) && lookupEntered(fds[i].fd, &f)) {
            devs.push_back({fds[i].fd, f, fds[i].events, 0});
            devIndex.push_back(i);
        } else if (fds[i].fd >= 0) {
            anyReal = true;
        }
    }
    if (devs.empty() && !haveBoard())
        return __real_poll(fds, nfds, timeout);

    std::vector<struct pollfd> real(fds, fds + nfds);
    for (nfds_t i : devIndex)
        real[i].fd = -1;  // poll passes over negative descriptors
    auto realCheck = [&](uint64_t waitNs) {
        for (auto &p : real)
            p.revents = 0;
        return __real_poll(real.data(), nfds, int((waitNs + 999999) / 1000000));
    };
    for (auto &p : real)
        p.revents = 0;
    uint64_t timeoutNs = timeout > 0 ? uint64_t(timeout) * 1000000u : 0;
    const uint32_t sendsBefore = runClockSendsBeforeLook();
    if (waitForEvents(devs, anyReal, timeout < 0, timeoutNs, realCheck) < 0)
        return -1;
    bool anyReadable = false;
    for (const auto &p : real)
        anyReadable |= p.fd >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
    if (!anyReadable)
        runClockSocketsDrained(sendsBefore);
    int count = 0;
    for (nfds_t i = 0; i < nfds; ++i) {
        fds[i].revents = real[i].fd >= 0 ? real[i].revents : 0;
    }
    for (size_t j = 0; j < devs.size(); ++j)
        fds[devIndex[j]].revents = short(devs[j].mask & (devs[j].events | kAlways));
    for (nfds_t i = 0; i < nfds; ++i)
        count += fds[i].revents != 0;
    return count;
}

} // namespace host
