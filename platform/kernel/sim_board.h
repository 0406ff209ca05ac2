// The simulated board as device models see it: one clock with an ordered
// event queue, the physical address map, interrupt lines, DCR space and
// the PCI bus. A model plugs in by mapping its register blocks, memory
// windows and DCRs, and drives its interrupt line; time-driven behaviour is
// an event on the board clock, never a thread. Everything here runs with
// the kernel lock held (see platform/README.md).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/unchecked_bookkeeping.h"

namespace sim {

// Byte order of a register block. A model always deals in register
// values; the bus swaps bytes where the processor's access and the
// block's order differ (in_le32 on a Little block gives the value as is).
enum class Endian { Big, Little };

// A model's register window. off is the byte offset in the block, width
// 1, 2 or 4 bytes; values are the register's own value.
class RegisterBlock {
public:
    virtual ~RegisterBlock() = default;
    virtual uint32_t read(uint32_t off, unsigned width) = 0;
    virtual void write(uint32_t off, unsigned width, uint32_t value) = 0;
};

// Device control registers (mfdcr / mtdcr).
class DcrDevice {
public:
    virtual ~DcrDevice() = default;
    virtual uint32_t readDcr(uint32_t dcrn) = 0;
    virtual void writeDcr(uint32_t dcrn, uint32_t value) = 0;
};

// A function on the PCI bus. Resources are as the kernel reports them
// (pci_resource_start / end): memory resources are physical addresses, I/O
// resources PCI I/O addresses, which the processor reaches at
// kPciIoBase + address. The model maps its windows itself.
class PciFunction {
public:
    struct Resource {
        uint32_t start = 0;
        uint32_t end = 0;      // inclusive; start == end == 0: unused
        bool io = false;
    };
    static constexpr uint32_t kPciIoBase = 0xe8000000u;

    PciFunction(uint16_t vendor, uint16_t device, uint8_t revision);
    virtual ~PciFunction() = default;

    uint16_t vendor() const { return vendor_; }
    uint16_t device() const { return device_; }
    uint8_t revision() const { return revision_; }
    void setResource(unsigned bar, Resource r);   // also writes the BAR in configuration space
    const std::array<Resource, 6> &resources() const { return resources_; }

    // Configuration space; the default keeps 256 bytes (little-endian as on
    // the bus) and answers the standard header.
    virtual uint32_t configRead(uint32_t where, unsigned width);
    virtual void configWrite(uint32_t where, unsigned width, uint32_t value);
    // pci_enable_device; false refuses.
    virtual bool enable() { enabled_ = true; return true; }
    bool enabled() const { return enabled_; }

protected:
    std::array<uint8_t, 256> config_{};

private:
    uint16_t vendor_;
    uint16_t device_;
    uint8_t revision_;
    std::array<Resource, 6> resources_{};
    bool enabled_ = false;
};

// A memory window onto a larger store, as a PCI memory window behind a
// page register: the window shows one bank of the store at a time.
// The window has one host address (base) for good, so a module's ioremap
// of it stays valid while the bytes it sees change: the kernel's accessors
// and the bus take an address in it to the selected bank (at). Selecting a
// bank remaps nothing, which on a host where every remapping flushes every
// processor's address translations would cost more than the copy it feeds.
// The base itself is no memory: a direct load or store there faults.
class MemoryWindow {
public:
    MemoryWindow(uint32_t size, uint32_t banks, const std::string &name);
    ~MemoryWindow();
    MemoryWindow(const MemoryWindow &) = delete;
    MemoryWindow &operator=(const MemoryWindow &) = delete;

    uint32_t size() const { return size_; }
    uint32_t banks() const { return banks_; }
    uint32_t selected() const { return selected_; }
    void select(uint32_t bank);
    // The window's own address, as ioremap hands it out.
    uint8_t *base() { return base_; }
    // The window as the processor sees it now: the selected bank.
    SIM_UNCHECKED_BOOKKEEPING uint8_t *window() { return selectedView_; }
    // Where an address of the window lies in the selected bank.
    SIM_UNCHECKED_BOOKKEEPING uint8_t *at(uintptr_t addr) { return window() + (addr - reinterpret_cast<uintptr_t>(base_)); }
    // Direct access to any bank, for the model itself.
    uint8_t *bank(uint32_t index);
    // Every bank back to zeroes, as cheaply as freeing them.
    void clear();

private:
    int fd_ = -1;
    uint32_t size_;
    uint32_t banks_;
    uint32_t selected_ = 0;
    uint8_t *selectedView_ = nullptr; // bank(selected_), asked for on every access
    uint8_t *base_ = nullptr;
    std::vector<uint8_t *> bankViews_;
};

class Board {
public:
    static constexpr unsigned kLines = 32;
    using EventId = uint64_t;

    Board();
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // ---- clock and events -------------------------------------------------
    // Board time in nanoseconds since power-on.
    uint64_t now() const { return now_; }
    // Runs fn at the first delivery point at or after atNs. Events due at
    // the same time run in the order they were scheduled.
    EventId schedule(uint64_t atNs, std::function<void()> fn);
    EventId scheduleIn(uint64_t delayNs, std::function<void()> fn) { return schedule(now_ + delayNs, std::move(fn)); }
    bool cancel(EventId id);
    // Time of the earliest pending event, or UINT64_MAX.
    uint64_t nextEventTime() const;
    // A board without a kernel (a model's own tests): runs every event due
    // up to atNs in order, then leaves the clock at atNs. A kernel's board
    // moves only through the Kernel, which also delivers interrupts.
    void runUntil(uint64_t atNs);

    // ---- physical address map -------------------------------------------
    void mapRegisters(uint32_t phys, uint32_t size, Endian order, RegisterBlock *block, std::string name);
    // Memory (RAM, a device's memory window): bytes the processor and DMA
    // read and write directly. backing may be the model's own storage of at
    // least size bytes; without it the board allocates zeroed storage.
    uint8_t *mapMemory(uint32_t phys, uint32_t size, std::string name, uint8_t *backing = nullptr);
    // A banked window of banks x size bytes at phys (bank 0 selected).
    MemoryWindow &mapMemoryWindow(uint32_t phys, uint32_t size, uint32_t banks, std::string name);
    // A model's own banked window, mapped at phys.
    void mapMemoryWindow(uint32_t phys, MemoryWindow &window, std::string name);
    void unmap(uint32_t phys);
    // Host pointer to len bytes of memory at phys, or null when the range
    // is not wholly inside one memory region. For a banked window this is
    // the window's own address, which shows whichever bank is selected.
    uint8_t *memory(uint32_t phys, uint32_t len);
    // The same bytes as a bus master reaches them now: for a banked window
    // the selected bank's own lasting view (no fresh mapping to fault in
    // after each bank switch). Valid until the next bank switch.
    uint8_t *busMemory(uint32_t phys, uint32_t len);

    struct Region {
        uint32_t phys = 0;
        uint32_t size = 0;
        std::string name;
        RegisterBlock *block = nullptr;   // null for memory
        Endian order = Endian::Big;
        uint8_t *bytes = nullptr;         // memory only (a window's base)
        MemoryWindow *window = nullptr;   // a banked window's store
        // The bytes the bus reaches now (the selected bank of a window).
        uint8_t *current() const { return window ? window->window() : bytes; }
    };
    // The region holding phys, or null.
    const Region *regionAt(uint32_t phys) const;

    // Bus accesses of one width, as the processor's accessors and the DMA
    // controller make them. bigEndianAccess: the accessor's byte order
    // (in_be16: true, in_le32: false). An access to no region reads all
    // ones and is recorded in busErrors().
    uint32_t busRead(uint32_t phys, unsigned width, bool bigEndianAccess);
    void busWrite(uint32_t phys, unsigned width, uint32_t value, bool bigEndianAccess);
    // Block copies for bus masters; false when a part maps nowhere.
    bool busReadBlock(uint32_t phys, uint8_t *dst, uint32_t len);
    bool busWriteBlock(uint32_t phys, const uint8_t *src, uint32_t len);
    const std::vector<uint32_t> &busErrors() const { return busErrors_; }

    // ---- interrupt lines --------------------------------------------------
    // Level-triggered lines 0-31; a model sets its line after every change
    // of its status or mask.
    void setLine(unsigned irq, bool level);
    void raise(unsigned irq) { setLine(irq, true); }
    void lower(unsigned irq) { setLine(irq, false); }
    bool line(unsigned irq) const { return irq < kLines && (lines_ >> irq & 1u); }
    // Every line at once, line n as bit n: a delivery point looks at the
    // raised ones only instead of asking for each of the 32.
    uint32_t raisedLines() const { return lines_; }

    // ---- DCR space --------------------------------------------------------
    void mapDcr(uint32_t first, uint32_t count, DcrDevice *device);
    uint32_t readDcr(uint32_t dcrn);
    void writeDcr(uint32_t dcrn, uint32_t value);

    // ---- PCI --------------------------------------------------------------
    void addPciFunction(PciFunction *fn);
    const std::vector<PciFunction *> &pciFunctions() const { return pci_; }

    // ---- guest errors ---------------------------------------------------
    // A model reports an access the hardware would not take (outside its
    // registers, unaligned, of the wrong width). The kernel writes it to
    // its log as a "BUG:" line, as it reports module faults; every report
    // is also kept in guestErrors().
    void guestError(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    const std::vector<std::string> &guestErrors() const { return guestErrors_; }
    std::function<void(const std::string &)> onGuestError;

    // ---- used by the kernel ---------------------------------------------
    // Moves the clock; only the kernel does this, between deliveries.
    void setNow(uint64_t ns) { now_ = ns; }
    // Runs every event due at now(), earliest first; true when any ran.
    bool runDueEvents();
    // Called whenever a line changes (the kernel notes pending interrupts).
    std::function<void(unsigned irq, bool level)> onLineChange;

private:
    const Region *findRegion(uint32_t phys) const;
    struct Event {
        uint64_t atNs;
        EventId id;
        std::function<void()> fn;
    };
    uint64_t now_ = 0;
    EventId nextId_ = 1;
    // Pending events, latest first: the board has a handful at a time, so a
    // sorted vector reused from event to event beats any tree.
    std::vector<Event> events_;
    std::map<uint32_t, Region> regions_;     // by start address
    mutable const Region *lastRegion_ = nullptr; // regionAt's last answer
    // Memory the board allocated, mapped from the system: pages a test never
    // touches cost nothing, however large the RAM.
    struct OwnedMemory {
        uint8_t *bytes;
        size_t size;
    };
    std::vector<OwnedMemory> ownedMemory_;
    std::vector<std::unique_ptr<MemoryWindow>> windows_;
    std::vector<uint32_t> busErrors_;
    std::vector<std::string> guestErrors_;
    uint32_t lines_ = 0;
    std::map<uint32_t, DcrDevice *> dcrs_;
    std::vector<PciFunction *> pci_;
};

// The board clock as one model reaches it: board time, and events that
// belong to the model, so that its reset and its destruction drop the ones
// still pending. Every model keeps time through one of these.
class ModelClock {
public:
    using Handle = uint64_t;

    explicit ModelClock(Board &board) : board_(board) {}
    ~ModelClock() { cancelAll(); }
    ModelClock(const ModelClock &) = delete;
    ModelClock &operator=(const ModelClock &) = delete;

    Board &board() const { return board_; }
    uint64_t now() const { return board_.now(); }
    // Runs fn at board time atNs (at once if that has passed, after the
    // event running now); same-time events run in the order scheduled.
    Handle at(uint64_t atNs, std::function<void()> fn);
    Handle in(uint64_t delayNs, std::function<void()> fn) { return at(board_.now() + delayNs, std::move(fn)); }
    bool cancel(Handle h);
    void cancelAll();
    size_t pending() const { return pending_.size(); }

private:
    struct Pending {
        Handle handle;
        Board::EventId id;
        std::function<void()> fn;
    };
    void run(Handle h);

    Board &board_;
    Handle next_ = 1;
    // A model has a few events at a time: a short list, reused.
    std::vector<Pending> pending_;
};

} // namespace sim
