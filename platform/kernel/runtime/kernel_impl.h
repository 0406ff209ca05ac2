// Inside the simulated kernel: the state behind sim::Kernel and the C
// entry points the modules call. Not for tests or models.
#pragma once

#include "platform/kernel/sim_board.h"
#include "platform/kernel/sim_dma4xx.h"
#include "platform/kernel/sim_gpio4xx.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/kernel/unchecked_bookkeeping.h"

#include "platform/kernel/runtime/c_api.h"

#include <condition_variable>
#include <functional>
#include <thread>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

extern "C" {
struct ferrow_module_section {
    char *start;
    char *stop;
};
}

namespace sim {

using namespace kapi;

// A module linked into the program (registered by its constructor).
struct ModuleImage {
    struct module *mod = nullptr;
    std::string name;     // "pinctl"
    std::string file;     // "pinctl.o"
    int (*init)(void) = nullptr;
    void (*cleanup)(void) = nullptr;
    std::vector<std::string> deps;
    std::vector<ferrow_module_section> sections;
    std::vector<std::vector<char>> pristine;
    bool snapshotTaken = false;
};
std::vector<ModuleImage *> &moduleRegistry();

struct Task {
    task_struct ts{};       // first: a task_struct pointer is a Task pointer
    bool woken = false;
    bool signalPending = false;
};

struct ChrDev {
    unsigned major;
    std::string name;
    struct file_operations *fops;
    ModuleImage *module;
};

struct OpenFile {
    struct file *file;
    struct inode *inode;
    ChrDev *dev = nullptr;                // character device
    struct proc_dir_entry *proc = nullptr; // or /proc entry (null once removed)
    bool isProc = false;
    ModuleImage *module = nullptr;        // whose use count the open holds
    ModuleImage *opsModule = nullptr;     // whose code the operations are
    bool released = false;
};

struct IrqAction {
    void (*handler)(int, void *, struct pt_regs *);
    unsigned long flags;
    std::string name;
    void *devId;
    ModuleImage *module;
};

struct Mapping {
    uintptr_t virt;
    uint32_t phys;
    uint32_t size;
    bool memory;          // direct host memory (RAM, memory window)
    size_t reserved;      // bytes of PROT_NONE reservation, 0 for memory
    MemoryWindow *window; // a banked window: its bytes are the selected bank's
};

struct ProcEntry {
    struct proc_dir_entry *entry;
    std::string name;
    ModuleImage *module;
};

class KernelImpl {
public:
    KernelImpl(Kernel &owner, const KernelOptions &options);
    ~KernelImpl();

    Kernel &owner;
    KernelOptions options;
    Board board;
    std::unique_ptr<Dma4xx> dma;
    std::unique_ptr<Gpio4xx> gpio;

    // ---- lock and entries ------------------------------------------------
    std::mutex lock;
    std::condition_variable wakeup;
    void enter();
    void enterQuietly();    // the lock only: no delivery
    void leave();

    // ---- processor ---------------------------------------------------------
    bool ee = true;                 // external interrupts enabled
    unsigned irqDepth = 0;          // nested interrupt handlers
    bool inTimer = false;
    uint32_t inService = 0;         // lines whose handler runs
    int disableDepth[Board::kLines] = {};
    std::vector<IrqAction> actions[Board::kLines];
    bool workPending = true;        // lines or events may need a look
    void deliver();                 // a delivery point
    void runInterrupt(unsigned irq);
    void runTimers();
    void advanceTo(uint64_t t);     // moves the clock, running events and interrupts in order
    // With followHostClock: moves the clock towards the host's, at most
    // maxCatchUpNs, at most catchUpSpeed times the rate since the last
    // move, and never past the clock's limit.
    void syncHostClock();
    // The host's monotonic clock (options.hostClock, or the machine's).
    uint64_t hostNowNs() const;
    // Board time at a host monotonic time: hostClockRate times the host time since power-on.
    uint64_t boardTimeOfHost(uint64_t hostNs) const;
    // Where the host's clock would have the board now, and how far the
    // clock may go now (the host's time, held by the clock's limit).
    uint64_t hostTargetNs() const;
    uint64_t reachableNs(uint64_t target) const;
    uint64_t hostStartNs = 0;
    uint64_t lastSyncHostNs = 0;    // host time of the last syncHostClock
    uint64_t turnStartNs = 0;       // board time at the process's last look (maxTurnNs)
    uint64_t lastLookHostNs = 0;
    void startTurn(uint64_t hostNs);
    uint64_t tbOffset = 0;          // time base = tbOffset + ticks(now)
    uint64_t ticksAt(uint64_t ns) const;
    void updateJiffies();

    // ---- sleeping ------------------------------------------------------------
    // Waits with interrupts enabled until done() holds; -EINTR when a
    // signal is pending (interruptible), 1 at the deadline, 0 when done.
    int sleepUntil(const std::function<bool()> &done, bool interruptible, uint64_t deadline);

    // ---- processes -----------------------------------------------------------
    std::map<int, std::unique_ptr<Task>> tasks;
    Task &task(int pid);
    Task &currentTask();

    // ---- modules -------------------------------------------------------------
    struct Loaded {
        ModuleImage *image;
    };
    std::vector<Loaded> loaded;
    ModuleImage *currentModule = nullptr;
    std::map<std::string, std::list<std::string>> moduleStrings;  // string parameters
    ModuleImage *findLoaded(const std::string &name);
    void dropLeftovers(ModuleImage *m);

    // ---- memory ----------------------------------------------------------------
    std::map<const void *, size_t> allocations;
    std::map<uintptr_t, Mapping> mappings;   // by virtual start
    std::map<uintptr_t, int> memoryMapCounts;
    const Mapping *mappingAt(uintptr_t addr) const;
    // The same, remembering the last mapping found: a driver's loop over
    // one window asks for it again and again. Any change of the mappings
    // forgets it.
    // Inlined even unoptimised: it is on every register and memory access.
    __attribute__((always_inline)) SIM_UNCHECKED_BOOKKEEPING const Mapping *cachedMappingAt(uintptr_t addr)
    {
        if (lastMapping && addr - lastMapping->virt < lastMapping->size)
            return lastMapping;
        lastMapping = mappingAt(addr);
        return lastMapping;
    }
    const Mapping *lastMapping = nullptr;

    // ---- files -----------------------------------------------------------------
    std::vector<std::unique_ptr<ChrDev>> chrdevs;
    std::map<std::string, std::pair<unsigned, unsigned>> nodes;
    std::map<int, std::unique_ptr<OpenFile>> files;
    std::vector<std::unique_ptr<OpenFile>> closedFiles;
    int nextFd = 3;
    ChrDev *chrdevFor(unsigned major);
    OpenFile *fileFor(int fd);
    std::list<ProcEntry> procEntries;
    std::set<struct fasync_struct *> fasyncEntries;

    // ---- timers --------------------------------------------------------------
    std::list<std::pair<struct timer_list *, ModuleImage *>> timers;

    // ---- log -------------------------------------------------------------------
    std::vector<Kernel::LogLine> logLines;
    size_t faultLines = 0;  // "BUG:" lines since the log was cleared
    std::string partialLine;
    void logText(const char *text);
    void logf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

    // ---- faults ----------------------------------------------------------------
    struct FaultPlan {
        unsigned skip = 0;
        unsigned count = 0;
    };
    std::map<Kernel::Fault, FaultPlan> faults;
    bool fault(Kernel::Fault f);
    std::vector<std::pair<uintptr_t, uintptr_t>> badUser;
    // A user range the process may read (write false) or write: not the
    // first page, no bad range, and mapped with that access.
    bool userRangeOk(const void *addr, unsigned long size, bool write) const;

    // ---- signals ----------------------------------------------------------------
    std::vector<Kernel::Signal> signals;
    std::function<void(const Kernel::Signal &)> signalHandler;

    // ---- PCI -----------------------------------------------------------------------
    std::map<PciFunction *, std::unique_ptr<struct pci_dev>> pciDevs;
    struct pci_dev *pciDevFor(PciFunction *fn);

    // ---- DMA (the kernel's software view of each channel) ----------------------
    struct DmaSoft {
        unsigned shift = 0;
        unsigned mode = 0;
    } dmaSoft[4];
};

int kernelInsmod(KernelImpl &k, const std::string &file, const std::vector<std::string> &params, std::string *message);
int kernelRmmod(KernelImpl &k, const std::string &name);

int fsOpen(KernelImpl &k, const std::string &path, int flags);
long fsRead(KernelImpl &k, int fd, void *buf, size_t count);
long fsWrite(KernelImpl &k, int fd, const void *buf, size_t count);
int fsIoctl(KernelImpl &k, int fd, uint32_t cmd, unsigned long arg);
int fsPoll(KernelImpl &k, int fd, poll_table *pt);
// events[i]: what the caller waits for on fds[i] (POLLERR and POLLHUP count
// always); ~0 takes any event.
int fsPollWait(KernelImpl &k, const std::vector<int> &fds, const std::vector<int> &events, std::vector<int> *masks,
               uint64_t timeoutNs);
int fsClose(KernelImpl &k, int fd);
int fsSetAsync(KernelImpl &k, int fd, bool on);

// Stops with the kernel log on standard error (a kernel panic).
[[noreturn]] void panicNow(const std::string &why);
// Address space that faults on any access, for register mappings.
uintptr_t reserveAddressSpace(size_t bytes);
void releaseReservation(uintptr_t addr, size_t bytes);
// The process the calling thread acts as.
void setThreadProcess(int pid, const std::string &comm);
int threadProcess();

// The one kernel that exists, or abort with a message. Inline, as every
// register access asks for it: a module's loop over a 2 MB ring is half a
// million calls.
extern KernelImpl *g_kernel;
[[noreturn]] void noKernel();
// The accessors' direct stores to memory stop: the mappings changed.
void forgetMemoryStores();
SIM_UNCHECKED_BOOKKEEPING inline KernelImpl &K()
{
    if (!g_kernel)
        noKernel();
    return *g_kernel;
}
KernelImpl *currentImpl();

// Entry guard for public calls.
class Entry {
public:
    explicit Entry(KernelImpl &k) : k_(k) { k_.enter(); }
    ~Entry() { k_.leave(); }

private:
    KernelImpl &k_;
};

// The lock alone, for calls that only look or set and deliver nothing.
class Locked {
public:
    explicit Locked(KernelImpl &k) : k_(k) { k_.enterQuietly(); }
    ~Locked() { k_.leave(); }

private:
    KernelImpl &k_;
};

} // namespace sim
