// The processor and the kernel's core: the lock, the clock, delivery of
// device events and interrupts, sleeping, the log and failure injection.
#include "platform/kernel/runtime/kernel_impl.h"
#include "platform/kernel/runtime/user_memory.h"
#include "platform/kernel/model_history.h"

#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/mman.h>

namespace kapi {
extern "C" {
// jiffies is recomputed from board time by updateJiffies rather than counted up tick by tick.
volatile unsigned long jiffies = 0;
// The constructor overwrites this from options.timeBaseHz.
unsigned long tb_ticks_per_sec = 200000000;
}
} // namespace kapi

namespace sim {

// The one live kernel. The constructor sets it and the destructor clears it, and module calls find
// the kernel through it.
KernelImpl *g_kernel = nullptr;

namespace {

// Through the C++ library, never the C call by name: a program of the
// daemon's side routes its clock_gettime to the board clock, which is this.
uint64_t hostMonotonicNs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// A line whose handler leaves it high this many times in a row at one
// delivery point is taken as stuck and masked, so a faulty handler shows
// as a log line instead of a hung test.
constexpr unsigned kStuckLineRuns = 100000;

// A board this much host time behind its clock catches up before it waits.
constexpr uint64_t kCatchUpHostNs = 1000000;

} // namespace

KernelImpl *currentImpl() { return g_kernel; }

// Ends the process when a module call arrives while g_kernel is null, since no kernel state exists
// to serve it.
void noKernel()
{
    fprintf(stderr, "ferrow kernel: a module called the kernel while no sim::Kernel exists\n");
    abort();
}

// Refuses a second instance, then starts board time and jiffies at 0 and the host reference times
// at now. A line change only sets workPending, so the lines are scanned at the next delivery
// point. Guest errors become BUG lines, which logText counts. The 64 KiB from
// Kernel::badUserAddress() is a range that userRangeOk rejects.
KernelImpl::KernelImpl(Kernel &k, const KernelOptions &opts) : owner(k), options(opts)
{
    if (g_kernel) {
        fprintf(stderr, "ferrow kernel: only one sim::Kernel may exist at a time\n");
        abort();
    }
    g_kernel = this;
    tb_ticks_per_sec = static_cast<unsigned long>(options.timeBaseHz);
    tbOffset = options.timeBaseStart;
    jiffies = 0;
    hostStartNs = hostNowNs();
    lastSyncHostNs = hostStartNs;
    lastLookHostNs = hostStartNs;
    board.onLineChange = [this](unsigned, bool) { workPending = true; };
    board.onGuestError = [this](const std::string &what) { logf("<0>BUG: %s\n", what.c_str()); };
    board.mapMemory(0, options.ramSize, "RAM");
    badUser.push_back({reinterpret_cast<uintptr_t>(Kernel::badUserAddress()),
                       reinterpret_cast<uintptr_t>(Kernel::badUserAddress()) + 65536});
    dma = std::make_unique<Dma4xx>(board);
    gpio = std::make_unique<Gpio4xx>(board);
}

// Module memory is released with free, and I/O reservations are unmapped, before g_kernel is
// cleared.
KernelImpl::~KernelImpl()
{
    // Power off: nothing of the modules runs any more; what they left is freed.
    for (auto &a : allocations)
        free(const_cast<void *>(a.first));
    allocations.clear();
    for (auto &m : mappings)
        if (m.second.reserved)
            releaseReservation(m.second.virt, m.second.reserved);
    mappings.clear();
    lastMapping = nullptr;
    forgetMemoryStores();
    for (auto &f : files) {
        delete f.second->file;
        delete f.second->inode;
    }
    for (auto &f : closedFiles) {
        delete f->file;
        delete f->inode;
    }
    for (auto &p : procEntries)
        delete p.entry;
    for (auto *fa : fasyncEntries)
        delete fa;
    g_kernel = nullptr;
}

// ---- lock ------------------------------------------------------------------

namespace {
// How deep the calling thread is inside the kernel (0: it holds no lock).
thread_local unsigned t_depth = 0;
} // namespace

// Takes the lock like enter, but without enabling interrupts, syncing the clock or delivering.
void KernelImpl::enterQuietly()
{
    if (t_depth > 0) {
        ++t_depth;
        return;
    }
    lock.lock();
    t_depth = 1;
}

// A nested entry by the same thread only deepens t_depth. The outermost entry takes the lock,
// enables interrupts, brings the board clock up to the host's, and delivers anything due, so the
// module's call sees the board as of now.
void KernelImpl::enter()
{
    if (t_depth > 0) {
        ++t_depth;
        return;
    }
    lock.lock();
    t_depth = 1;
    ee = true;
    workPending = true;
    syncHostClock();
    deliver();
}

// Only the outermost leave unlocks. Queued signals are handed to the handler after the lock is
// released.
void KernelImpl::leave()
{
    if (--t_depth > 0)
        return;
    if (signals.empty() || !signalHandler) {
        lock.unlock();
        return;
    }
    // Copies, so the handler may set another handler or enter again.
    std::vector<Kernel::Signal> out;
    out.swap(signals);
    std::function<void(const Kernel::Signal &)> handler = signalHandler;
    lock.unlock();
    for (const auto &s : out)
        handler(s);
}

// ---- clock -------------------------------------------------------------------

uint64_t KernelImpl::ticksAt(uint64_t ns) const
{
    const uint64_t hz = options.timeBaseHz;
    // Whole seconds and the remainder are scaled separately so ns*hz cannot overflow. For example,
    // 1.5e9 ns at 200 MHz gives 1*200e6 + 5e8*200e6/1e9 = 300e6 ticks.
    return (ns / 1000000000ull) * hz + (ns % 1000000000ull) * hz / 1000000000ull;
}

void KernelImpl::updateJiffies()
{
    // Jiffies are whole HZ periods of board time; with HZ 100, each jiffy is 10 ms.
    jiffies = static_cast<unsigned long>(board.now() / (1000000000ull / HZ));
}

uint64_t KernelImpl::boardTimeOfHost(uint64_t hostNs) const
{
    // Host time since start is scaled by hostClockRate: at rate 2, the board moves 2 ns per host
    // ns.
    return uint64_t(double(hostNs - hostStartNs) * options.hostClockRate);
}

uint64_t KernelImpl::hostNowNs() const
{
    return options.hostClock ? options.hostClock() : hostMonotonicNs();
}

uint64_t KernelImpl::hostTargetNs() const
{
    return boardTimeOfHost(hostNowNs());
}

// The clockLimit callback may cap the target, but the result is never below board.now(), so the
// clock never runs backwards.
uint64_t KernelImpl::reachableNs(uint64_t target) const
{
    uint64_t t = target;
    if (options.clockLimit) {
        const uint64_t limit = options.clockLimit(board.now());
        if (limit < t)
            t = limit;
    }
    return t > board.now() ? t : board.now();
}

// Moves board time toward the host-derived target under three limits. The first is clockLimit. The
// second is a catch-up step of host time since the last sync × rate × catchUpSpeed, capped at
// maxCatchUpNs: 2 ms at rate 1 and speed 1.5 allow 3 ms. The third is maxTurnNs counted from
// turnStartNs.
void KernelImpl::syncHostClock()
{
    if (!options.followHostClock)
        return;
    const uint64_t hostNow = hostNowNs();
    const uint64_t target = boardTimeOfHost(hostNow);
    uint64_t t = reachableNs(target);
    const double sinceLast = hostNow > lastSyncHostNs ? double(hostNow - lastSyncHostNs) : 0.0;
    const double allowance = sinceLast * options.hostClockRate * options.catchUpSpeed;
    const uint64_t step = allowance < double(options.maxCatchUpNs) ? uint64_t(allowance) : options.maxCatchUpNs;
    lastSyncHostNs = hostNow;
    // reachableNs keeps t at or above board.now(), so this subtraction cannot wrap.
    if (t - board.now() > step)
        t = board.now() + step;
    if (options.maxTurnNs) {
        // After kLookRenewHostNs of host time without a renewal, a fresh turn begins at the
        // current board time.
        if (hostNow - lastLookHostNs > KernelOptions::kLookRenewHostNs)
            startTurn(hostNow);
        const uint64_t turnEnd = turnStartNs + options.maxTurnNs;
        if (t > turnEnd)
            t = turnEnd > board.now() ? turnEnd : board.now();
    }
    if (t > board.now())
        advanceTo(t);
    if (options.clockMoved)
        options.clockMoved(board.now(), target);
}

void KernelImpl::startTurn(uint64_t hostNs)
{
    turnStartNs = board.now();
    lastLookHostNs = hostNs;
}

// Steps to each due event in turn and delivers after each one, so interrupts and timers run at
// their own board time rather than all at t. It then settles at t with one final delivery.
void KernelImpl::advanceTo(uint64_t t)
{
    while (true) {
        const uint64_t next = board.nextEventTime();
        if (next > t)
            break;
        if (next > board.now()) {
            board.setNow(next);
            updateJiffies();
        }
        workPending = true;
        deliver();
    }
    if (t > board.now()) {
        board.setNow(t);
        updateJiffies();
    }
    workPending = true;
    deliver();
}

// ---- delivery ------------------------------------------------------------------

void KernelImpl::deliver()
{
    // Returns cheaply when nothing has been flagged and no event is due.
    if (!workPending && board.nextEventTime() > board.now())
        return;
    workPending = false;
    // Events run first so the lines they raise are seen in the scan below. With interrupts off,
    // lines stay pending.
    board.runDueEvents();
    if (!ee)
        return;
    unsigned lastIrq = Board::kLines;
    unsigned runs = 0;
    while (ee) {
        // The lowest raised line that has a handler, is enabled and is not
        // already being served.
        unsigned irq = Board::kLines;
        for (uint32_t raised = board.raisedLines() & ~inService; raised; raised &= raised - 1) {
            const unsigned i = static_cast<unsigned>(__builtin_ctz(raised));
            if (!actions[i].empty() && disableDepth[i] == 0) {
                irq = i;
                break;
            }
        }
        if (irq == Board::kLines)
            break;
        // runs counts how many times in a row the same line was served. Once it passes
        // kStuckLineRuns, the line is masked through disableDepth and the scan goes on.
        runs = (irq == lastIrq) ? runs + 1 : 1;
        lastIrq = irq;
        if (runs > kStuckLineRuns) {
            logf("<0>BUG: irq %u stays high after its handler; line masked\n", irq);
            ++disableDepth[irq];
            continue;
        }
        runInterrupt(irq);
        // A handler may schedule events that are already due, so they run before the lines are
        // rescanned.
        board.runDueEvents();
    }
    // Timers run only at task level: never inside a handler or another timer.
    if (ee && irqDepth == 0 && !inTimer)
        runTimers();
}

// Works on a copy, so handlers may add or remove actions meanwhile. If the first action has
// SA_INTERRUPT, every handler on the line runs with interrupts off; otherwise other lines may
// nest. inService keeps the same line from re-entering, and currentModule credits each call to its
// module.
void KernelImpl::runInterrupt(unsigned irq)
{
    const std::vector<IrqAction> list = actions[irq];
    const bool fast = !list.empty() && (list.front().flags & SA_INTERRUPT);
    const bool savedEe = ee;
    ModuleImage *savedModule = currentModule;
    inService |= 1u << irq;
    ++irqDepth;
    ee = !fast;
    if (ee)
        workPending = true;
    pt_regs regs{};
    for (const auto &a : list) {
        currentModule = a.module;
        a.handler(static_cast<int>(irq), a.devId, &regs);
    }
    // Interrupts stay off until the bookkeeping is restored, so nothing is delivered halfway
    // through.
    ee = false;
    --irqDepth;
    inService &= ~(1u << irq);
    currentModule = savedModule;
    ee = savedEe;
    workPending = true;
}

// The scan restarts after each timer fires, because its function may add or delete timers and
// invalidate the iterator. The timer is unlinked first, so timer_pending reads false and the
// function may re-add it.
void KernelImpl::runTimers()
{
    bool ran = true;
    while (ran) {
        ran = false;
        for (auto it = timers.begin(); it != timers.end(); ++it) {
            timer_list *t = it->first;
            // The difference is taken as signed so that wraparound still works. With jiffies 5 and
            // expires 0xFFFFFFFE, the difference is 7, so the timer is due.
            if (static_cast<long>(jiffies - t->expires) < 0)
                continue;
            ModuleImage *m = it->second;
            timers.erase(it);
            t->next = nullptr;
            t->prev = nullptr;
            ModuleImage *savedModule = currentModule;
            currentModule = m;
            inTimer = true;
            t->function(t->data);
            inTimer = false;
            currentModule = savedModule;
            ran = true;
            break;
        }
    }
}

// ---- sleeping --------------------------------------------------------------------

int KernelImpl::sleepUntil(const std::function<bool()> &done, bool interruptible, uint64_t deadline)
{
    // Returns 0 when done() holds, -EINTR on a pending signal or when nothing can wake the
    // sleeper, and 1 at the deadline. Interrupts are on while it sleeps, and the caller's state is
    // restored on return.
    if (irqDepth > 0 || inTimer)
        logf("<0>BUG: sleeping in interrupt context\n");
    const bool savedEe = ee;
    ee = true;
    workPending = true;
    int result = 0;
    while (true) {
        deliver();
        if (done()) {
            result = 0;
            break;
        }
        if (interruptible && currentTask().signalPending) {
            result = -EINTR;
            break;
        }
        if (board.now() >= deadline) {
            result = 1;
            break;
        }
        if (options.followHostClock) {
            const uint64_t next = std::min(board.nextEventTime(), deadline);
            const uint64_t target = hostTargetNs();
            const uint64_t reachable = reachableNs(target);
            // Behind the host's clock: catch up without waiting. Held by a
            // peer: wait a little for it. Otherwise wait for the host's
            // clock to reach the next event.
            const double behindHostNs = double(reachable - board.now()) / options.hostClockRate;
            std::chrono::nanoseconds wait(0);
            if (behindHostNs > double(kCatchUpHostNs))
                wait = std::chrono::nanoseconds(0);
            else if (reachable < target && reachable == board.now())
                wait = std::chrono::microseconds(100);
            else if (next == UINT64_MAX)
                wait = std::chrono::milliseconds(50);
            else if (next > target)
                wait = std::chrono::nanoseconds(uint64_t(double(next - target) / options.hostClockRate));
            if (wait.count() > 0) {
                // The held lock is adopted so that wait_for releases it and other threads can
                // enter. t_depth is zeroed meanwhile, and release() keeps the unique_lock from
                // unlocking when it goes out of scope.
                std::unique_lock<std::mutex> ul(lock, std::adopt_lock);
                const unsigned savedDepth = t_depth;
                t_depth = 0;
                wakeup.wait_for(ul, wait);
                t_depth = savedDepth;
                ul.release();
            }
            // A process that waits takes no turn.
            startTurn(hostNowNs());
            syncHostClock();
            continue;
        }
        const uint64_t next = std::min(board.nextEventTime(), deadline);
        // No event and no deadline means nothing can change. An interruptible sleep gives up with
        // -EINTR, and an uninterruptible one panics.
        if (next == UINT64_MAX) {
            logf("<4>process %d sleeps with nothing on the board to wake it\n", currentTask().ts.pid);
            if (!interruptible)
                panicNow("process sleeps uninterruptibly with nothing to wake it");
            result = -EINTR;
            break;
        }
        // Without the host clock, the board jumps straight to the next event.
        advanceTo(next);
    }
    ee = savedEe;
    return result;
}

// ---- processes ---------------------------------------------------------------------

namespace {
// These are the identity of a thread that never called setThreadProcess.
thread_local int t_pid = 100;
thread_local std::string t_comm = "ferrowd";
} // namespace

void setThreadProcess(int pid, const std::string &comm)
{
    t_pid = pid;
    t_comm = comm;
}

int threadProcess() { return t_pid; }

// Tasks are created on first use. Only the calling thread's pid takes its comm; any other pid gets
// "task".
Task &KernelImpl::task(int pid)
{
    auto &slot = tasks[pid];
    if (!slot) {
        slot = std::make_unique<Task>();
        slot->ts.pid = pid;
        slot->ts.state = TASK_RUNNING;
        // comm holds 15 characters plus the terminator, so longer names are cut.
        std::snprintf(slot->ts.comm, sizeof(slot->ts.comm), "%s", pid == t_pid ? t_comm.c_str() : "task");
    }
    return *slot;
}

Task &KernelImpl::currentTask() { return task(t_pid); }

// ---- log -----------------------------------------------------------------------------

void KernelImpl::logText(const char *text)
{
    // Text is buffered until a newline, so a line printed in pieces is recorded once, whole.
    partialLine += text;
    size_t pos;
    while ((pos = partialLine.find('\n')) != std::string::npos) {
        std::string line = partialLine.substr(0, pos);
        partialLine.erase(0, pos + 1);
        int level = DEFAULT_MESSAGE_LOGLEVEL;
        // "<3>x" gives level 3 and text "x". Text without a valid prefix keeps
        // DEFAULT_MESSAGE_LOGLEVEL.
        if (line.size() >= 3 && line[0] == '<' && line[1] >= '0' && line[1] <= '7' && line[2] == '>') {
            level = line[1] - '0';
            line.erase(0, 3);
        }
        if (options.echoLog)
            fprintf(stderr, "[%12.6f] <%d>%s\n", board.now() / 1e9, level, line.c_str());
        if (line.find("BUG:") != std::string::npos)
            ++faultLines;
        // keepRecent bounds the log to the recent past.
        keepRecent(logLines, {level, std::move(line), board.now()});
    }
}

void KernelImpl::logf(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    // Output longer than 1023 characters is cut.
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    logText(buf);
}

// ---- faults --------------------------------------------------------------------------

bool KernelImpl::fault(Kernel::Fault f)
{
    // Skips are consumed before counts: with skip 2 and count 1, calls return false, false, true,
    // then false.
    auto it = faults.find(f);
    if (it == faults.end() || it->second.count == 0)
        return false;
    if (it->second.skip > 0) {
        --it->second.skip;
        return false;
    }
    --it->second.count;
    return true;
}

bool KernelImpl::userRangeOk(const void *addr, unsigned long size, bool write) const
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    // The first page is rejected, so null and small offsets from it fail.
    if (a < 4096)
        return false;
    // Rejects ranges that wrap past the top of the address space. Then any overlap with a bad
    // range fails, and processMapped decides the rest.
    if (size > 0 && a + size - 1 < a)
        return false;
    const uintptr_t end = a + size;
    for (const auto &r : badUser)
        if (a < r.second && end > r.first)
            return false;
    return processMapped(a, size, write);
}

// Logs the reason, dumps the whole kernel log to stderr and aborts.
void panicNow(const std::string &why)
{
    KernelImpl *k = currentImpl();
    if (k) {
        k->logf("<0>Kernel panic: %s\n", why.c_str());
        fprintf(stderr, "---- kernel log ----\n%s", k->owner.logText().c_str());
    }
    fprintf(stderr, "ferrow kernel panic: %s\n", why.c_str());
    abort();
}

uintptr_t reserveAddressSpace(size_t bytes)
{
    // Reserves addresses with no access and no swap commitment, so any touch faults until that
    // part is mapped.
    void *p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        panicNow("cannot reserve address space for an I/O mapping");
    return reinterpret_cast<uintptr_t>(p);
}

void releaseReservation(uintptr_t addr, size_t bytes)
{
    munmap(reinterpret_cast<void *>(addr), bytes);
}

} // namespace sim
