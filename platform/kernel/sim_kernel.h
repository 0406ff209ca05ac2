// The simulated board's 2.4 kernel, as tests and the host layer use it.
//
// One Kernel is one powered-on board: its processor (interrupt enable,
// time base, DMA controller, GPIO, CPC0_CR, RAM with the reserved sample
// memory), its clock and its kernel. Make a fresh one per test; at most one
// exists at a time in a process. Modules built with
// ferrow_add_kernel_module and linked into the program are loaded by file
// name ("pinctl.o").
//
// Every public call is an entry into the kernel: it takes the kernel lock
// (one thread inside at a time, as on the board's one processor), first
// delivers due device events and pending interrupts, and hands queued
// signals to the signal handler on the way out, after the lock is released.
#pragma once

#include "platform/kernel/sim_board.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Dma4xx;
class Gpio4xx;
class KernelImpl;

struct KernelOptions {
    // Time-base rate and the time base's value at power-on (set near 2^32
    // to cross the lower word's wrap soon).
    uint64_t timeBaseHz = 200000000;
    uint64_t timeBaseStart = 0;
    // RAM from physical 0; the top 2 MB (from 0x01e00000) is the sample
    // memory the kernel leaves alone.
    uint32_t ramSize = 0x02000000;
    // Board time follows the host's monotonic clock (a run of the daemon);
    // otherwise it moves only by advance/runUntil, udelay and waits.
    bool followHostClock = false;
    // With followHostClock: board time runs this many times as fast as the
    // host's (a run sped up, or slowed for a slow build). Positive.
    double hostClockRate = 1.0;
    // With followHostClock: the most board time one entry moves the clock
    // on. A board that fell behind the host's clock (a loaded machine, a
    // busy stretch of the models) catches up over the entries that follow,
    // so no entry does unbounded work and the process's own turn goes on.
    uint64_t maxCatchUpNs = 2000000;
    // With followHostClock: a board behind the host's clock runs at most this
    // many times its rate while it catches up (measured from the entry
    // before), so a turn of the process spans about the board time it would
    // on the board, not a burst of catching up; the process's own stalls
    // cost the board no more than one step.
    double catchUpSpeed = 4.0;
    // With followHostClock: the host's monotonic clock, in nanoseconds; the
    // machine's steady clock when empty (a test gives its own).
    std::function<uint64_t()> hostClock;
    // With followHostClock: the most board time that passes from one look
    // of the process at its descriptors or one wait (Kernel::looked) to the
    // next, so a process slower than the rate asks (a loaded machine, a
    // sanitized or instrumented build) makes its board slower, never
    // overtaken by it. A process that does not look for kLookRenewHostNs
    // of host time gets its next stretch all the same. 0: no bound.
    uint64_t maxTurnNs = 0;
    static constexpr uint64_t kLookRenewHostNs = 10000000;
    // With followHostClock: the latest board time the clock may reach now,
    // whatever the host's clock says (the peers of a run hold it at their
    // next due send); no limit when empty.
    std::function<uint64_t(uint64_t boardNs)> clockLimit;
    // With followHostClock: told after every entry where the clock stands
    // and where the host's clock would have it.
    std::function<void(uint64_t boardNs, uint64_t hostTargetNs)> clockMoved;
    // Kernel log lines also go to standard error.
    bool echoLog = false;
};

class Kernel {
public:
    using Pid = int;

    explicit Kernel(const KernelOptions &options = KernelOptions());
    ~Kernel();
    Kernel(const Kernel &) = delete;
    Kernel &operator=(const Kernel &) = delete;

    // The Kernel that exists now, or null.
    static Kernel *current();
    // Which kernel this is: a number no other Kernel of this process had,
    // so a caller can tell a new kernel from the one it knew even when it
    // sits at the same address. Needs no lock.
    uint64_t generation() const { return generation_; }

    // ---- the board --------------------------------------------------------
    Board &board();
    Dma4xx &dma();
    Gpio4xx &gpio();
    static constexpr uint32_t kSampleMemory = 0x01e00000u;

    // ---- modules ------------------------------------------------------------
    // Loads a module by file name with "name=value" parameters (values as
    // insmod reads them: decimal, 0x hexadecimal or 0 octal; strings for
    // "s"). Returns 0 or a negative errno: -ENOENT unknown file, -EEXIST
    // already loaded, -EINVAL bad parameter, -ENOENT a module it needs is
    // not loaded (unresolved symbol), or init_module's own error. message
    // gets what insmod would print.
    int insmod(const std::string &file, const std::vector<std::string> &params = {}, std::string *message = nullptr);
    // Unloads by name ("pinctl" or "pinctl.o"): -ENOENT not loaded, -EBUSY
    // in use (open files, MOD_INC_USE_COUNT, or a loaded module that uses
    // its symbols).
    int rmmod(const std::string &name);
    bool isLoaded(const std::string &name) const;
    std::vector<std::string> loadedModules() const;     // in load order
    long useCount(const std::string &name) const;       // -1 not loaded
    // Modules linked into this program, by file name.
    static std::vector<std::string> availableModules();

    // ---- character devices and nodes -----------------------------------
    // Registered character devices as /proc/devices lists them.
    struct CharDevice {
        unsigned major;
        std::string name;
    };
    std::vector<CharDevice> charDevices() const;
    // Major of the first device registered under name, or -1.
    int majorOf(const std::string &name) const;
    // Device node table: path -> major, minor (mknod).
    void mknod(const std::string &path, unsigned major, unsigned minor);
    void unlink(const std::string &path);

    // ---- user-space entries ------------------------------------------------
    // The calling thread acts as process pid from now on (default 100).
    static void setCurrentProcess(Pid pid, const std::string &comm = "ferrowd");
    static Pid currentProcess();

    // open a device node or "/proc/<name>": a descriptor >= 0 or -errno.
    int open(const std::string &path, int flags = 2 /* O_RDWR */);
    long read(int fd, void *buf, size_t count);
    long write(int fd, const void *buf, size_t count);
    // cmd is the board's 32-bit ioctl number, carried unchanged.
    int ioctl(int fd, uint32_t cmd, unsigned long arg);
    // The driver's poll mask (POLLIN 0x1, POLLOUT 0x4, POLLRDNORM 0x40,
    // POLLWRNORM 0x100), or a negative errno for a bad descriptor.
    int poll(int fd);
    // select: polls every fd, and while none is ready and the time-out has
    // not passed, waits on the board clock until a driver wakes a queue it
    // registered on. Any non-zero mask counts as ready; masks gets each
    // fd's mask. Returns the number of ready descriptors, 0 at the
    // time-out, or a negative errno: -EINTR when the process's signal is
    // pending, or when, with a signal handler set, kill_fasync queues a
    // signal for the waiting process (a signal ends select on the board).
    int pollWait(const std::vector<int> &fds, std::vector<int> *masks, uint64_t timeoutNs);
    // The same, honouring what the caller asked for, as poll does:
    // events[i] is what it waits for on fds[i] (POLLERR 0x8 and POLLHUP
    // 0x10 count always); a descriptor is ready when its mask has one of
    // them, and masks gets each mask limited to them. So a device that is
    // always writable does not end a wait that asked only about reading.
    // events must be as long as fds (-EINVAL otherwise).
    int pollWait(const std::vector<int> &fds, const std::vector<int> &events, std::vector<int> *masks,
                 uint64_t timeoutNs);
    int close(int fd);
    // fcntl(F_SETOWN, pid) and fcntl(F_SETFL, O_ASYNC on or off); the
    // latter returns the driver's fasync result.
    int setOwner(int fd, Pid pid);
    int setAsync(int fd, bool on);
    int setNonBlocking(int fd, bool on);
    // Reads a file to its end as cat does ("/proc/gpio"); rc gets 0 or the
    // first negative errno.
    std::string cat(const std::string &path, int *rc = nullptr);

    // ---- the board clock ----------------------------------------------------
    uint64_t now() const;                         // nanoseconds since power-on
    // Moves the clock on, delivering events and interrupts at their times.
    void advance(uint64_t ns);
    void runUntil(uint64_t timeNs);
    // Advances event by event until cond holds (checked after each) or
    // limitNs passes; true when cond held.
    bool runUntil(const std::function<bool()> &cond, uint64_t limitNs);
    // One delivery point from outside (the host layer's turn).
    void deliver();
    // With followHostClock: how far behind the host's clock the board is
    // (0 when it keeps up), and how much of that it may catch up now (less
    // while a peer holds the clock).
    uint64_t hostClockLagNs() const;
    uint64_t catchUpNowNs() const;
    // With followHostClock: the process looks at its descriptors (a select
    // or poll) or waits; the clock may move maxTurnNs from here.
    void looked();
    // The processor's time base now; setting it keeps counting from there.
    uint64_t timeBase() const;
    void setTimeBase(uint64_t ticks);
    uint64_t timeBaseHz() const;
    unsigned long jiffies() const;

    // ---- the kernel log -------------------------------------------------
    struct LogLine {
        int level;            // from a "<n>" prefix; 4 without one
        std::string text;     // without prefix and newline
        uint64_t timeNs;
    };
    // The recent lines: like the board's log buffer, the log keeps the
    // newest lines of a long run, not all of them.
    std::vector<LogLine> log() const;
    // All lines kept, each ending in "\n".
    std::string logText() const;
    bool logContains(std::string_view text) const;
    // Lines reporting a fault ("BUG:") since the log was last cleared,
    // counted even when the lines themselves are no longer kept.
    size_t faultLines() const;
    void clearLog();

    // ---- failure injection ----------------------------------------------
    enum class Fault {
        Kmalloc,            // kmalloc / vmalloc / __get_free_pages return NULL
        Ioremap,            // ioremap returns NULL
        RequestIrq,         // request_irq returns -EBUSY
        RegisterChrdev,     // register_chrdev returns -EBUSY
        CreateProcEntry,    // create_proc_entry returns NULL
        UserCopy,           // copy_to/from_user, put/get_user fault
        DownInterruptible,  // down_interruptible returns -EINTR (a signal came)
        PciEnable,          // pci_enable_device fails
    };
    // Lets skip calls pass, then makes the next count calls fail.
    void injectFault(Fault fault, unsigned skip = 0, unsigned count = 1);
    void clearFaults();
    // User addresses that fault in every copy (outside the process).
    void addBadUserRange(const void *start, size_t length);
    // An address no process may use; copies to and from it fault.
    static void *badUserAddress();
    // A signal waits for process pid: its interruptible sleeps end with
    // -EINTR / -ERESTARTSYS and signal_pending(current) is true.
    void setSignalPending(Pid pid, bool pending);

    // ---- signals to user space -------------------------------------------
    struct Signal {
        Pid pid;
        int signo;
        int band;     // POLL_IN ... as kill_fasync gave it
        int fd;       // the descriptor registered with fasync
    };
    // Signals from kill_fasync, handed over on the way out of the kernel
    // without the kernel lock held. Without a handler they queue for
    // takeSignals().
    // May be called from inside the kernel (a module callback, a device
    // model) and from the handler itself.
    void setSignalHandler(std::function<void(const Signal &)> handler);
    std::vector<Signal> takeSignals();

    // ---- allocations ------------------------------------------------------
    size_t liveAllocations() const;          // kmalloc blocks not yet freed
    size_t liveAllocationBytes() const;
    size_t liveMappings() const;             // ioremap mappings not yet unmapped

    // The implementation, for the C runtime.
    KernelImpl &impl() { return *impl_; }

private:
    std::unique_ptr<KernelImpl> impl_;
    uint64_t generation_;
};

} // namespace sim
