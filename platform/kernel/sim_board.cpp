/*
 * Models a board's hardware. It holds PCI configuration space, banked memory windows backed by a
 * memory file, and a physical address map of register blocks and memory regions, each block with
 * its own byte order. It also holds a time-ordered event queue, interrupt lines and DCRs. A bus
 * access finds its region (the last one used is cached) and then either copies bytes or calls the
 * block's read or write, swapping bytes when the two orders differ. Events sit in a vector ordered
 * latest first, so due events pop from the back as runUntil moves time forward. ModelClock gives
 * out its own handles for board events and keeps their callbacks so that it can cancel them.
 */
#include "platform/kernel/sim_board.h"
#include "platform/kernel/model_history.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace sim {

namespace {

// Reverses the low width bytes: 0x1234 at width 2 becomes 0x3412. Widths other than 2 and 4 are
// returned unchanged.
uint32_t swap(uint32_t v, unsigned width)
{
    switch (width) {
    case 2: return ((v & 0xff) << 8) | ((v >> 8) & 0xff);
    case 4: return ((v & 0xff) << 24) | ((v & 0xff00) << 8) | ((v >> 8) & 0xff00) | (v >> 24);
    default: return v;
    }
}

} // namespace

// ---- PCI function -------------------------------------------------------------

PciFunction::PciFunction(uint16_t vendor, uint16_t device, uint8_t revision)
    : vendor_(vendor), device_(device), revision_(revision)
{
    // Configuration space is little-endian: the vendor ID is at 0-1, the device ID at 2-3 and the
    // revision at 8, as in a PCI header.
    config_[0] = static_cast<uint8_t>(vendor);
    config_[1] = static_cast<uint8_t>(vendor >> 8);
    config_[2] = static_cast<uint8_t>(device);
    config_[3] = static_cast<uint8_t>(device >> 8);
    config_[8] = revision;
}

void PciFunction::setResource(unsigned bar, Resource r)
{
    if (bar >= resources_.size())
        return;
    resources_[bar] = r;
    // Bit 0 of the BAR marks I/O space. Bar 1 with a memory start of 0x80000000 puts the bytes 00
    // 00 00 80 at 0x14-0x17.
    const uint32_t v = r.start | (r.io ? 1u : 0u);
    for (unsigned i = 0; i < 4; ++i)
        config_[0x10 + 4 * bar + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t PciFunction::configRead(uint32_t where, unsigned width)
{
    uint32_t v = 0;
    // Bytes are put together little-endian, and bytes past the end of the space read as 0.
    for (unsigned i = 0; i < width && where + i < config_.size(); ++i)
        v |= static_cast<uint32_t>(config_[where + i]) << (8 * i);
    return v;
}

void PciFunction::configWrite(uint32_t where, unsigned width, uint32_t value)
{
    // Identification and BARs stay as the board set them.
    if (where < 0x04 || (where >= 0x08 && where < 0x0c) || (where >= 0x10 && where < 0x28))
        return;
    // Only the starting offset is checked against the ranges kept read-only above.
    for (unsigned i = 0; i < width && where + i < config_.size(); ++i)
        config_[where + i] = static_cast<uint8_t>(value >> (8 * i));
}

// ---- banked memory window -------------------------------------------------------

MemoryWindow::MemoryWindow(uint32_t size, uint32_t banks, const std::string &name)
    : size_(size), banks_(banks ? banks : 1), bankViews_(banks ? banks : 1, nullptr)
{
    // The store is sparse: only the pages a bank ever had written take memory.
    fd_ = memfd_create(name.c_str(), 0);
    // Each bank takes size_ bytes of the store at offset index * size_. A bank count of 0 is taken
    // as 1.
    if (fd_ < 0 || ftruncate64(fd_, static_cast<off64_t>(size_) * banks_) != 0) {
        fprintf(stderr, "sim board: cannot make the store of window %s\n", name.c_str());
        abort();
    }
    // base_ is an anonymous mapping of size_ bytes with no access, apart from every bank view;
    // mapMemoryWindow gives it to the board as the region's bytes.
    void *p = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // Bank 0 is mapped and selected from the start.
    selectedView_ = bank(0);
    if (p == MAP_FAILED || !selectedView_) {
        fprintf(stderr, "sim board: cannot map window %s\n", name.c_str());
        abort();
    }
    base_ = static_cast<uint8_t *>(p);
}

MemoryWindow::~MemoryWindow()
{
    munmap(base_, size_);
    for (uint8_t *v : bankViews_)
        if (v)
            munmap(v, size_);
    close(fd_);
}

void MemoryWindow::select(uint32_t index)
{
    // An index out of range, or the bank already selected, is ignored. The view of the bank left
    // behind stays mapped.
    if (index >= banks_ || index == selected_)
        return;
    uint8_t *view = bank(index);
    if (!view) {
        fprintf(stderr, "sim board: cannot switch a window to bank %u\n", index);
        abort();
    }
    selected_ = index;
    selectedView_ = view;
}

void MemoryWindow::clear()
{
    // Cutting the store to nothing and back frees every page; the mappings
    // stay valid and read zeroes. The cut walks the page tables of every
    // view of the store, so the views of other banks go first (they are
    // mapped again when next asked for): kept, every bank a process ever
    // turned to would make each later clear cost more.
    for (uint32_t i = 0; i < banks_; ++i) {
        if (bankViews_[i] && i != selected_) {
            munmap(bankViews_[i], size_);
            bankViews_[i] = nullptr;
        }
    }
    // Going through zero length frees the pages; the second call brings the size back, so later
    // bank mappings still fall inside the file.
    if (ftruncate64(fd_, 0) != 0 || ftruncate64(fd_, static_cast<off64_t>(size_) * banks_) != 0) {
        fprintf(stderr, "sim board: cannot clear a window's store\n");
        abort();
    }
}

uint8_t *MemoryWindow::bank(uint32_t index)
{
    if (index >= banks_)
        return nullptr;
    if (!bankViews_[index]) {
        // Views are shared mappings of the store, so whatever is written through one view of a
        // bank is seen through any later view of it.
        void *p = mmap64(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off64_t>(index) * size_);
        // On failure the slot stays empty, so the next call tries again.
        if (p == MAP_FAILED)
            return nullptr;
        bankViews_[index] = static_cast<uint8_t *>(p);
    }
    return bankViews_[index];
}

// ---- board ---------------------------------------------------------------------

Board::Board() = default;

Board::~Board()
{
    // Only the memory that mapMemory allocated itself is unmapped; backings passed in by a caller
    // are left alone.
    for (const OwnedMemory &m : ownedMemory_)
        munmap(m.bytes, m.size);
}

Board::EventId Board::schedule(uint64_t atNs, std::function<void()> fn)
{
    const EventId id = nextId_++;
    // A time already past runs at now; ids only go up, so cancel can tell events apart.
    if (atNs < now_)
        atNs = now_;
    // After every event due at the same time or earlier (they run first).
    auto at = events_.begin();
    // events_ is kept latest first and the new event goes before events at its own time. With
    // times 30, 20, 10, a new 20 goes before the old one, so the events pop in the order 10, old
    // 20, new 20.
    while (at != events_.end() && at->atNs > atNs)
        ++at;
    events_.insert(at, Event{atNs, id, std::move(fn)});
    // kLines is one past the last line. Each schedule reports it through onLineChange, with level
    // false.
    if (onLineChange)
        onLineChange(kLines, false);
    return id;
}

bool Board::cancel(EventId id)
{
    // Returns false for an event that has already run or been cancelled.
    for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->id == id) {
            events_.erase(it);
            return true;
        }
    }
    return false;
}

uint64_t Board::nextEventTime() const
{
    // The back of the vector holds the earliest event.
    return events_.empty() ? UINT64_MAX : events_.back().atNs;
}

void Board::runUntil(uint64_t atNs)
{
    // Events that running events schedule at or before atNs also run in this call. Time never
    // moves backward.
    while (nextEventTime() <= atNs) {
        if (nextEventTime() > now_)
            now_ = nextEventTime();
        runDueEvents();
    }
    if (atNs > now_)
        now_ = atNs;
}

void Board::guestError(const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    // Messages are cut to 255 characters. The callback gets the message as stored by keepRecent.
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    keepRecent(guestErrors_, buf);
    if (onGuestError)
        onGuestError(guestErrors_.back());
}

bool Board::runDueEvents()
{
    bool ran = false;
    while (!events_.empty() && events_.back().atNs <= now_) {
        // fn is moved out and popped before the call, so the event can schedule or cancel others
        // without the loop holding an element of events_.
        std::function<void()> fn = std::move(events_.back().fn);
        events_.pop_back();
        fn();
        ran = true;
    }
    return ran;
}

void Board::mapRegisters(uint32_t phys, uint32_t size, Endian order, RegisterBlock *block, std::string name)
{
    Region r;
    r.phys = phys;
    r.size = size;
    r.name = std::move(name);
    r.block = block;
    r.order = order;
    // Regions are keyed by start address, and mapping the same start again replaces the old
    // region. The cache is dropped because it may point at the replaced one.
    regions_[phys] = r;
    lastRegion_ = nullptr;
}

uint8_t *Board::mapMemory(uint32_t phys, uint32_t size, std::string name, uint8_t *backing)
{
    if (!backing) {
        // A zero-size region still gets one byte, because mmap takes no zero length.
        const size_t bytes = size ? size : 1;
        void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            fprintf(stderr, "sim board: cannot allocate %u bytes for %s\n", size, name.c_str());
            abort();
        }
        backing = static_cast<uint8_t *>(p);
        ownedMemory_.push_back({backing, bytes});
    }
    Region r;
    r.phys = phys;
    r.size = size;
    r.name = std::move(name);
    r.bytes = backing;
    regions_[phys] = r;
    lastRegion_ = nullptr;
    return backing;
}

MemoryWindow &Board::mapMemoryWindow(uint32_t phys, uint32_t size, uint32_t banks, std::string name)
{
    // The board owns windows made here; with the other overload, the caller's window is used in
    // place.
    windows_.push_back(std::make_unique<MemoryWindow>(size, banks, name));
    MemoryWindow &w = *windows_.back();
    mapMemoryWindow(phys, w, std::move(name));
    return w;
}

void Board::mapMemoryWindow(uint32_t phys, MemoryWindow &window, std::string name)
{
    mapMemory(phys, window.size(), std::move(name), window.base());
    regions_[phys].window = &window;
}

void Board::unmap(uint32_t phys)
{
    regions_.erase(phys);
    lastRegion_ = nullptr;
}

const Board::Region *Board::regionAt(uint32_t phys) const
{
    // A driver's accesses mostly go to the region of its last one.
    if (lastRegion_ && phys - lastRegion_->phys < lastRegion_->size)
        return lastRegion_;
    lastRegion_ = findRegion(phys);
    return lastRegion_;
}

const Board::Region *Board::findRegion(uint32_t phys) const
{
    // upper_bound gives the first region starting after phys, so the one before it is the only
    // candidate.
    auto it = regions_.upper_bound(phys);
    if (it == regions_.begin())
        return nullptr;
    --it;
    const Region &r = it->second;
    // Compared in 64 bits so that a region ending at the top of the 32-bit space does not wrap.
    // For example, 0xfffff000 + 0x1000 = 0x100000000.
    if (static_cast<uint64_t>(phys) < static_cast<uint64_t>(r.phys) + r.size)
        return &r;
    return nullptr;
}

uint8_t *Board::memory(uint32_t phys, uint32_t len)
{
    const Region *r = regionAt(phys);
    if (!r || !r->bytes)
        return nullptr;
    // The whole span must lie in one memory region; for register regions this returns nullptr.
    // memory gives the region's bytes, while busMemory gives what current() gives.
    if (static_cast<uint64_t>(phys) + len > static_cast<uint64_t>(r->phys) + r->size)
        return nullptr;
    return r->bytes + (phys - r->phys);
}

uint8_t *Board::busMemory(uint32_t phys, uint32_t len)
{
    const Region *r = regionAt(phys);
    if (!r || !r->bytes)
        return nullptr;
    if (static_cast<uint64_t>(phys) + len > static_cast<uint64_t>(r->phys) + r->size)
        return nullptr;
    uint8_t *base = r->current();
    return base ? base + (phys - r->phys) : nullptr;
}

uint32_t Board::busRead(uint32_t phys, unsigned width, bool bigEndianAccess)
{
    const Region *r = regionAt(phys);
    if (!r) {
        sim::keepRecent(busErrors_, phys);
        // A miss is recorded and reads as all ones of the access width: 0xff for width 1 and
        // 0xffff for width 2.
        return 0xffffffffu >> (32 - 8 * width);
    }
    if (const uint8_t *bytes = r->current()) {
        uint32_t v = 0;
        for (unsigned i = 0; i < width; ++i) {
            // A big-endian access takes the first byte as the most significant. The bytes 12 34
            // read at width 2 give 0x1234 big-endian and 0x3412 little-endian.
            const unsigned idx = bigEndianAccess ? i : width - 1 - i;
            v = (v << 8) | bytes[phys - r->phys + idx];
        }
        return v;
    }
    const uint32_t value = r->block->read(phys - r->phys, width);
    const bool blockBig = r->order == Endian::Big;
    // The block answers in its own byte order, which is swapped only when it differs from the
    // access's order.
    return blockBig == bigEndianAccess ? value : swap(value, width);
}

void Board::busWrite(uint32_t phys, unsigned width, uint32_t value, bool bigEndianAccess)
{
    const Region *r = regionAt(phys);
    if (!r) {
        sim::keepRecent(busErrors_, phys);
        return;
    }
    if (uint8_t *bytes = r->current()) {
        for (unsigned i = 0; i < width; ++i) {
            // Mirrors busRead: big-endian puts the most significant byte at the lowest address.
            const unsigned shift = 8 * (bigEndianAccess ? width - 1 - i : i);
            bytes[phys - r->phys + i] = static_cast<uint8_t>(value >> shift);
        }
        return;
    }
    const bool blockBig = r->order == Endian::Big;
    r->block->write(phys - r->phys, width, blockBig == bigEndianAccess ? value : swap(value, width));
}

bool Board::busReadBlock(uint32_t phys, uint8_t *dst, uint32_t len)
{
    if (uint8_t *src = busMemory(phys, len)) {
        memcpy(dst, src, len);
        return true;
    }
    // Spans that do not lie in one memory region go byte by byte. Unmapped bytes read 0xff and
    // make the result false, but the copy goes on.
    bool ok = true;
    for (uint32_t i = 0; i < len; ++i) {
        if (!regionAt(phys + i))
            ok = false;
        dst[i] = static_cast<uint8_t>(busRead(phys + i, 1, true));
    }
    return ok;
}

bool Board::busWriteBlock(uint32_t phys, const uint8_t *src, uint32_t len)
{
    if (uint8_t *dst = busMemory(phys, len)) {
        memcpy(dst, src, len);
        return true;
    }
    bool ok = true;
    for (uint32_t i = 0; i < len; ++i) {
        if (!regionAt(phys + i))
            ok = false;
        // Writes to unmapped bytes are dropped, and the result becomes false.
        busWrite(phys + i, 1, src[i], true);
    }
    return ok;
}

void Board::setLine(unsigned irq, bool level)
{
    // Only a real change of level updates lines_ and calls onLineChange.
    if (irq >= kLines || line(irq) == level)
        return;
    lines_ = level ? lines_ | 1u << irq : lines_ & ~(1u << irq);
    if (onLineChange)
        onLineChange(irq, level);
}

void Board::mapDcr(uint32_t first, uint32_t count, DcrDevice *device)
{
    // A later mapping of the same number replaces the earlier device.
    for (uint32_t i = 0; i < count; ++i)
        dcrs_[first + i] = device;
}

uint32_t Board::readDcr(uint32_t dcrn)
{
    auto it = dcrs_.find(dcrn);
    // An unmapped DCR reads 0, and writes to it are dropped.
    return it == dcrs_.end() ? 0 : it->second->readDcr(dcrn);
}

void Board::writeDcr(uint32_t dcrn, uint32_t value)
{
    auto it = dcrs_.find(dcrn);
    if (it != dcrs_.end())
        it->second->writeDcr(dcrn, value);
}

// Only the pointer is kept; the board does not own the function.
void Board::addPciFunction(PciFunction *fn) { pci_.push_back(fn); }

// ---- a model's clock ----------------------------------------------------------

ModelClock::Handle ModelClock::at(uint64_t atNs, std::function<void()> fn)
{
    const Handle h = next_++;
    // Every pending board event holds this pointer; cancelAll removes them all.
    pending_.push_back({h, board_.schedule(atNs, [this, h] { run(h); }), std::move(fn)});
    return h;
}

void ModelClock::run(Handle h)
{
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->handle != h)
            continue;
        // The entry is taken off before fn runs, so fn can call at or cancel. A handle that is no
        // longer pending does nothing.
        std::function<void()> fn = std::move(it->fn);
        pending_.erase(it);
        fn();
        return;
    }
}

bool ModelClock::cancel(Handle h)
{
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->handle != h)
            continue;
        // The board event is cancelled too, so run is never called for this handle.
        board_.cancel(it->id);
        pending_.erase(it);
        return true;
    }
    return false;
}

void ModelClock::cancelAll()
{
    for (const auto &p : pending_)
        board_.cancel(p.id);
    pending_.clear();
}

} // namespace sim

