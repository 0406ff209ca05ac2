/*
 * Implements the public Kernel calls as thin wrappers. Each one takes an Entry or Locked guard on
 * the KernelImpl, then either forwards to the module, filesystem or clock code or reads the impl's
 * tables and returns copies. A process-wide counter numbers each Kernel when it is built. cat and
 * the conditional runUntil are the methods with logic of their own. cat is made from the public
 * open, read and close, so each step is a separate entry. runUntil steps the board one event at a
 * time.
 */
#include "platform/kernel/sim_kernel.h"

#include "platform/kernel/runtime/kernel_impl.h"
#include "platform/kernel/runtime/user_memory.h"

#include <mutex>
#include <sys/mman.h>

namespace sim {

namespace {

// A mutex, not a 64-bit atomic: the board's 32-bit processor has none.
uint64_t nextGeneration()
{
    // Counts from 1, so the first Kernel gets 1 and no two Kernels share a number.
    static std::mutex lock;
    static uint64_t made = 0;
    std::lock_guard<std::mutex> g(lock);
    return ++made;
}

} // namespace

Kernel::Kernel(const KernelOptions &options)
    : impl_(std::make_unique<KernelImpl>(*this, options)), generation_(nextGeneration())
{
    // A new board, a new process: what its copies may reach is read afresh.
    forgetProcessMap();
}

Kernel::~Kernel() = default;

Kernel *Kernel::current()
{
    KernelImpl *k = currentImpl();
    // Null when currentImpl() has no impl.
    return k ? &k->owner : nullptr;
}

Board &Kernel::board() { return impl_->board; }
Dma4xx &Kernel::dma() { return *impl_->dma; }
Gpio4xx &Kernel::gpio() { return *impl_->gpio; }

// ---- modules ---------------------------------------------------------------------

int Kernel::insmod(const std::string &file, const std::vector<std::string> &params, std::string *message)
{
    Entry e(*impl_);
    return kernelInsmod(*impl_, file, params, message);
}

int Kernel::rmmod(const std::string &name)
{
    Entry e(*impl_);
    return kernelRmmod(*impl_, name);
}

bool Kernel::isLoaded(const std::string &name) const
{
    Locked l(*impl_);
    return impl_->findLoaded(name) != nullptr;
}

std::vector<std::string> Kernel::loadedModules() const
{
    Locked l(*impl_);
    std::vector<std::string> out;
    for (const auto &m : impl_->loaded)
        out.push_back(m.image->name);
    return out;
}

long Kernel::useCount(const std::string &name) const
{
    Locked l(*impl_);
    ModuleImage *m = impl_->findLoaded(name);
    // -1 for a name that is not loaded, so callers can tell it apart from a use count of 0.
    return m ? m->mod->usecount : -1;
}

std::vector<std::string> Kernel::availableModules()
{
    std::vector<std::string> out;
    // Static and lock-free. It lists the registry of linked-in modules, not the modules loaded in
    // this kernel.
    for (auto *m : moduleRegistry())
        out.push_back(m->file);
    return out;
}

// ---- devices -----------------------------------------------------------------------

std::vector<Kernel::CharDevice> Kernel::charDevices() const
{
    Locked l(*impl_);
    std::vector<CharDevice> out;
    for (const auto &c : impl_->chrdevs)
        out.push_back({c->major, c->name});
    return out;
}

int Kernel::majorOf(const std::string &name) const
{
    Locked l(*impl_);
    // When several devices share a name, the first in registration order wins.
    for (const auto &c : impl_->chrdevs)
        if (c->name == name)
            return static_cast<int>(c->major);
    return -1;
}

void Kernel::mknod(const std::string &path, unsigned major, unsigned minor)
{
    Entry e(*impl_);
    // Replaces any node already at path.
    impl_->nodes[path] = {major, minor};
}

void Kernel::unlink(const std::string &path)
{
    Entry e(*impl_);
    impl_->nodes.erase(path);
}

// ---- user space ---------------------------------------------------------------------

void Kernel::setCurrentProcess(Pid pid, const std::string &comm) { setThreadProcess(pid, comm); }
Kernel::Pid Kernel::currentProcess() { return threadProcess(); }

int Kernel::open(const std::string &path, int flags)
{
    Entry e(*impl_);
    return fsOpen(*impl_, path, flags);
}

long Kernel::read(int fd, void *buf, size_t count)
{
    Entry e(*impl_);
    return fsRead(*impl_, fd, buf, count);
}

long Kernel::write(int fd, const void *buf, size_t count)
{
    Entry e(*impl_);
    return fsWrite(*impl_, fd, buf, count);
}

int Kernel::ioctl(int fd, uint32_t cmd, unsigned long arg)
{
    Entry e(*impl_);
    return fsIoctl(*impl_, fd, cmd, arg);
}

int Kernel::poll(int fd)
{
    Entry e(*impl_);
    return fsPoll(*impl_, fd, nullptr);
}

int Kernel::pollWait(const std::vector<int> &fds, std::vector<int> *masks, uint64_t timeoutNs)
{
    Entry e(*impl_);
    // ~0 asks for every event bit on each fd, so any non-zero mask counts as ready.
    return fsPollWait(*impl_, fds, std::vector<int>(fds.size(), ~0), masks, timeoutNs);
}

int Kernel::pollWait(const std::vector<int> &fds, const std::vector<int> &events, std::vector<int> *masks,
                     uint64_t timeoutNs)
{
    Entry e(*impl_);
    // Mismatched lengths fail with -EINVAL before any descriptor is polled.
    if (events.size() != fds.size())
        return -EINVAL;
    return fsPollWait(*impl_, fds, events, masks, timeoutNs);
}

int Kernel::close(int fd)
{
    Entry e(*impl_);
    return fsClose(*impl_, fd);
}

int Kernel::setOwner(int fd, Pid pid)
{
    Entry e(*impl_);
    OpenFile *f = impl_->fileFor(fd);
    if (!f)
        return -EBADF;
    // Only stores the owner pid. No driver callback is made, unlike setAsync.
    f->file->f_owner.pid = pid;
    return 0;
}

int Kernel::setAsync(int fd, bool on)
{
    Entry e(*impl_);
    return fsSetAsync(*impl_, fd, on);
}

int Kernel::setNonBlocking(int fd, bool on)
{
    Entry e(*impl_);
    OpenFile *f = impl_->fileFor(fd);
    if (!f)
        return -EBADF;
    // Only O_NONBLOCK changes; the other flag bits are kept.
    if (on)
        f->file->f_flags |= O_NONBLOCK;
    else
        f->file->f_flags &= ~static_cast<unsigned int>(O_NONBLOCK);
    return 0;
}

std::string Kernel::cat(const std::string &path, int *rc)
{
    std::string out;
    // open, read and close here are the public calls, so each is its own entry and the lock is not
    // held between reads.
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
{
        // When open fails, rc gets its negative result and the text comes back empty.
        if (rc)
            *rc = fd;
        return out;
    }
    int status = 0;
    std::vector<char> buf(4096);
    while (true)
{
        // Reads 4096 bytes at a time until end of file (0) or an error. On an error the text read
        // so far is still returned and rc gets the error.
        const long n = read(fd, buf.data(), buf.size());
        if (n < 0)
{
            status = static_cast<int>(n);
            break;
        }
        if (n == 0)
            break;
        out.append(buf.data(), static_cast<size_t>(n));
    }
    // Reached on every path after a successful open, errors included.
    close(fd);
    if (rc)
        *rc = status;
    return out;
}

// ---- clock -----------------------------------------------------------------------------

uint64_t Kernel::now() const
{
    Locked l(*impl_);
    return impl_->board.now();
}

void Kernel::advance(uint64_t ns)
{
    Entry e(*impl_);
    // Measured from the board's current time.
    impl_->advanceTo(impl_->board.now() + ns);
}

void Kernel::runUntil(uint64_t timeNs)
{
    Entry e(*impl_);
    impl_->advanceTo(timeNs);
}

bool Kernel::runUntil(const std::function<bool()> &cond, uint64_t limitNs)
{
    Entry e(*impl_);
    KernelImpl &k = *impl_;
    // The limit is fixed from the time of the call, and cond is checked before any time passes.
    const uint64_t limit = k.board.now() + limitNs;
    while (true)
{
        if (cond())
            return true;
        // For example, with now 0, limitNs 1000 and events at 300 and 2000: cond is checked at 0
        // and the clock jumps to 300. The next event at 2000 lies past 1000, so the clock stops at
        // 1000 and cond decides one last time.
        const uint64_t next = k.board.nextEventTime();
        if (next > limit)
{
            k.advanceTo(limit);
            return cond();
        }
        k.advanceTo(next);
    }
}

void Kernel::deliver()
{
    Entry e(*impl_);
    impl_->workPending = true;
    impl_->deliver();
}

uint64_t Kernel::hostClockLagNs() const
{
    Locked l(*impl_);
    if (!impl_->options.followHostClock)
        return 0;
    const uint64_t target = impl_->hostTargetNs();
    // Clamps to 0 when the board is at or ahead of the host target.
    return target > impl_->board.now() ? target - impl_->board.now() : 0;
}

uint64_t Kernel::catchUpNowNs() const
{
    Locked l(*impl_);
    if (!impl_->options.followHostClock)
        return 0;
    return impl_->reachableNs(impl_->hostTargetNs()) - impl_->board.now();
}

void Kernel::looked()
{
    Locked l(*impl_);
    // Does nothing unless the board follows the host clock. When it does, the turn starts at the
    // host's time now.
    if (impl_->options.followHostClock)
        impl_->startTurn(impl_->hostNowNs());
}

uint64_t Kernel::timeBase() const
{
    Locked l(*impl_);
    return impl_->tbOffset + impl_->ticksAt(impl_->board.now());
}

void Kernel::setTimeBase(uint64_t ticks)
{
    Locked l(*impl_);
    // Picked so that timeBase() straight after returns ticks. Unsigned wrap keeps this true when
    // ticks is below the current count: with ticksAt 500 and ticks 100, the offset wraps, and 500
    // plus the offset gives 100.
    impl_->tbOffset = ticks - impl_->ticksAt(impl_->board.now());
}

// Takes no lock; it reads only the options given at construction.
uint64_t Kernel::timeBaseHz() const { return impl_->options.timeBaseHz; }

// Reads the runtime's jiffies counter without taking the lock.
unsigned long Kernel::jiffies() const { return kapi::jiffies; }

// ---- log -----------------------------------------------------------------------------

std::vector<Kernel::LogLine> Kernel::log() const
{
    Locked l(*impl_);
    // Returns a copy, so the caller may keep it after the log changes.
    return impl_->logLines;
}

std::string Kernel::logText() const
{
    Locked l(*impl_);
    std::string out;
    for (const auto &line : impl_->logLines)
        out += line.text + "\n";
    // A line printed without its newline yet comes last, unterminated.
    if (!impl_->partialLine.empty())
        out += impl_->partialLine;
    return out;
}

// Builds the whole log text on every call.
bool Kernel::logContains(std::string_view text) const { return logText().find(text) != std::string::npos; }

size_t Kernel::faultLines() const
{
    Locked l(*impl_);
    return impl_->faultLines;
}

void Kernel::clearLog()
{
    Locked l(*impl_);
    impl_->logLines.clear();
    // The fault count is cleared with the lines, so faultLines() counts from here.
    impl_->faultLines = 0;
    impl_->partialLine.clear();
}

// ---- faults ----------------------------------------------------------------------------

void Kernel::injectFault(Fault fault, unsigned skip, unsigned count)
{
    Locked l(*impl_);
    // Replaces any earlier skip and count for the same fault.
    impl_->faults[fault] = {skip, count};
}

void Kernel::clearFaults()
{
    Locked l(*impl_);
    impl_->faults.clear();
}

void Kernel::addBadUserRange(const void *start, size_t length)
{
    Locked l(*impl_);
    const uintptr_t a = reinterpret_cast<uintptr_t>(start);
    // Stored as the half-open range [start, start + length).
    impl_->badUser.push_back({a, a + length});
}

void *Kernel::badUserAddress()
{
    // One page no process owns; every kernel also refuses it as a user address.
    static void *page = [] {
        // Reserved once per process on first use and shared by every Kernel. It is PROT_NONE, so
        // any host access through it faults. Null if the mapping fails.
        void *p = mmap(nullptr, 65536, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }();
    return page;
}

void Kernel::setSignalPending(Pid pid, bool pending)
{
    Locked l(*impl_);
    impl_->task(pid).signalPending = pending;
    // Wakes every waiter, so a sleep already under way sees the change.
    impl_->wakeup.notify_all();
}

// ---- signals -------------------------------------------------------------------------

void Kernel::setSignalHandler(std::function<void(const Signal &)> handler)
{
    Locked l(*impl_);
    impl_->signalHandler = std::move(handler);
}

std::vector<Kernel::Signal> Kernel::takeSignals()
{
    Locked l(*impl_);
    std::vector<Signal> out;
    // The swap empties the queue and hands it over in one step under the lock.
    out.swap(impl_->signals);
    return out;
}

// ---- allocations -----------------------------------------------------------------------

size_t Kernel::liveAllocations() const
{
    Locked l(*impl_);
    return impl_->allocations.size();
}

size_t Kernel::liveAllocationBytes() const
{
    Locked l(*impl_);
    size_t n = 0;
    // allocations pairs each live block with its size; the bytes are summed on each call.
    for (const auto &a : impl_->allocations)
        n += a.second;
    return n;
}

size_t Kernel::liveMappings() const
{
    Locked l(*impl_);
    size_t n = impl_->mappings.size();
    return n;
}

} // namespace sim
