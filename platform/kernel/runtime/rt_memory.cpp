// kmalloc, I/O mappings and accessors, DCRs, the time base, user copies,
// printk.
#include "platform/kernel/runtime/kernel_impl.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

// A 16- or 32-bit store to plain memory with interrupts off delivers
// nothing and reaches nothing but the memory. The memory mapping such a
// store last went to is kept here, and the stores that follow into it go
// straight there: a ring cleared word by word costs a few instructions a
// word instead of the whole accessor's path.
struct DirectStores {
    const KernelImpl *kernel = nullptr; // whose mapping: null, none
    // start and size hold the recorded mapping's host range; storedDirectly accepts a store only
    // if it lies wholly inside [start, start + size).
    uintptr_t start = 0;
    uintptr_t size = 0;
} directStores;

} // namespace

// Resetting the record sends every later 16- and 32-bit store down the whole path until ioWrite
// records a range again; ioremap and iounmap call it after each change to the mapping table.
void forgetMemoryStores() { directStores = DirectStores{}; }

// mappings is keyed by each mapping's start, so upper_bound finds the first start above addr and
// the entry before it is the only one that can hold addr. Example: entries at 0x1000 (size 0x100)
// and 0x2000; addr 0x1080 steps back to 0x1000 and 0x1080 < 0x1100, so it is found; addr 0x1200
// falls in the gap and gives null.
const Mapping *KernelImpl::mappingAt(uintptr_t addr) const
{
    auto it = mappings.upper_bound(addr);
    if (it == mappings.begin())
        return nullptr;
    --it;
    const Mapping &m = it->second;
    if (addr >= m.virt && addr < m.virt + m.size)
        return &m;
    return nullptr;
}

namespace {

// kmalloc returns null for any request above this without reaching allocate; vmalloc and
// __get_free_pages have no such limit.
constexpr size_t kKmallocMax = 131072;

// Every allocation call comes here: the context is checked, the Kmalloc fault can fail the call,
// and the block's size is kept in allocations so release can refuse pointers it did not hand out.
void *allocate(size_t size, int flags, const char *what)
{
    KernelImpl &k = K();
    // A __GFP_WAIT request may sleep, so one made from an interrupt handler, a timer or with
    // interrupts off is reported; the allocation still goes ahead.
    if ((flags & __GFP_WAIT) && (k.irqDepth > 0 || k.inTimer || !k.ee))
        k.logf("<0>BUG: %s that may sleep with interrupts off or in interrupt context\n", what);
    if (k.fault(Kernel::Fault::Kmalloc))
        return nullptr;
    // The size is rounded up to a multiple of 16, as aligned_alloc takes a size that is a multiple
    // of the alignment, and 16 more bytes are added: size 20 gives 32 + 16 = 48, size 0 gives 16.
    void *p = aligned_alloc(16, (size + 15) / 16 * 16 + 16);
    if (!p)
        return nullptr;
    memset(p, 0xa5, size);   // the allocator's memory is not zeroed
    k.allocations[p] = size;
    return p;
}

void release(const void *p, const char *what)
{
    // A null pointer is ignored; a pointer missing from allocations, whether never handed out or
    // already released once, is reported and not passed to free.
    if (!p)
        return;
    KernelImpl &k = K();
    auto it = k.allocations.find(p);
    if (it == k.allocations.end()) {
        k.logf("<0>BUG: %s of a pointer the allocator did not give (%p)\n", what, p);
        return;
    }
    k.allocations.erase(it);
    free(const_cast<void *>(p));
}

// Register access: a delivery point while interrupts are enabled.
SIM_UNCHECKED_BOOKKEEPING __attribute__((always_inline)) inline void accessPoint(KernelImpl &k)
{
    if (k.ee)
        k.deliver();
}

// Compared with each accessor's big flag: when they match, the raw host value is the register's
// value; otherwise its bytes are swapped.
constexpr bool kHostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// A load or store of memory costs what one does: a single access of its
// width, swapped when the accessor's order is not the host's.
template <typename T>
__attribute__((always_inline)) inline T swapped(T v)
{
    // Any width other than 2 and 4, that is a single byte, comes back unchanged, since one byte
    // has no order.
    if constexpr (sizeof(T) == 2)
        return static_cast<T>(__builtin_bswap16(v));
    else if constexpr (sizeof(T) == 4)
        return __builtin_bswap32(v);
    else
        return v;
}

template <typename T>
SIM_CHECKED_ACCESS uint32_t loadMemory(const volatile void *addr, bool big)
{
    // A volatile pointer of T's width makes this a single load of that width. Example: bytes 12 34
    // read big-endian on a little-endian host load 0x3412 and swap to 0x1234.
    T v = *static_cast<const volatile T *>(addr);
    return big == kHostBigEndian ? v : swapped(v);
}

template <typename T>
SIM_CHECKED_ACCESS void storeMemory(volatile void *addr, uint32_t value, bool big)
{
    // value is cut to T before any swap, so only its low sizeof(T) bytes reach memory.
    const T v = static_cast<T>(value);
    *static_cast<volatile T *>(addr) = big == kHostBigEndian ? v : swapped(v);
}

// A byte or an unaligned access: one byte at a time.
SIM_CHECKED_ACCESS uint32_t loadBytes(const volatile void *addr, unsigned width, bool big)
{
    const volatile uint8_t *b = static_cast<const volatile uint8_t *>(addr);
    uint32_t v = 0;
    // The value is built most significant byte first: big reads bytes in address order, little
    // reads them from the last. Example: bytes 12 34 56 78 at width 4, little, read indexes 3, 2,
    // 1, 0 and give 0x78563412.
    for (unsigned i = 0; i < width; ++i) {
        const unsigned idx = big ? i : width - 1 - i;
        v = (v << 8) | b[idx];
    }
    return v;
}

SIM_CHECKED_ACCESS void storeBytes(volatile void *addr, unsigned width, uint32_t value, bool big)
{
    volatile uint8_t *b = static_cast<volatile uint8_t *>(addr);
    for (unsigned i = 0; i < width; ++i) {
        // Byte i takes the bits at shift, so big puts the top byte at the lowest address. Example:
        // 0x1234 at width 2 stores 12 34 big and 34 12 little.
        const unsigned shift = 8 * (big ? width - 1 - i : i);
        b[i] = static_cast<uint8_t>(value >> shift);
    }
}

// Stores a T at addr straight to memory, in the accessor's byte order, where
// DirectStores allows it; false where the accessor's whole path must go. The
// store is the module's: made by the checked store, as on the whole path.
template <typename T>
SIM_UNCHECKED_BOOKKEEPING __attribute__((always_inline)) inline bool storedDirectly(volatile void *addr, uint32_t value,
                                                                                     bool big)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    // off wraps around for an addr below start, which then fails off >= size; the size - off test
    // refuses a store running past the end. Example: start 0x1000, size 0x0e, a 4-byte store at
    // 0x100c has off 12 and 14 - 12 = 2 < 4, so it takes the whole path.
    const uintptr_t off = a - directStores.start;
    // The recorded kernel must still be the current one, the address must be aligned to T's width
    // and interrupts must be off; otherwise the whole path runs so its delivery point is not
    // skipped.
    if (directStores.kernel != g_kernel || off >= directStores.size || directStores.size - off < sizeof(T) ||
        (a & (sizeof(T) - 1)) || g_kernel->ee)
        return false;
    storeMemory<T>(addr, value, big);
    return true;
}

// Where memory at a mapped address is on this machine: a window's address
// is the selected bank's.
SIM_UNCHECKED_BOOKKEEPING __attribute__((always_inline)) inline volatile void *hostAddress(const Mapping *m, volatile void *addr)
{
    // For a window, at() gives the host address in the currently selected bank, so one virtual
    // address can reach different host bytes over time; other memory and unmapped addresses are
    // used as given.
    if (m && m->window)
        return m->window->at(reinterpret_cast<uintptr_t>(addr));
    return addr;
}

SIM_UNCHECKED_BOOKKEEPING __attribute__((always_inline)) inline uint32_t ioRead(volatile void *at, unsigned width, bool big)
{
    KernelImpl &k = K();
    // accessPoint comes before the look-up, so any delivery happens before the value is read.
    accessPoint(k);
    const uintptr_t a = reinterpret_cast<uintptr_t>(at);
    const Mapping *m = k.cachedMappingAt(a);
    // A mapping that is not memory stands for device registers: the access goes to the board's bus
    // at the mapping's physical base plus the offset, e.g. virt 0x5000 mapped from phys 0x80000000
    // turns an access at 0x5004 into bus address 0x80000004.
    if (m && !m->memory)
        return k.board.busRead(m->phys + static_cast<uint32_t>(a - m->virt), width, big);
    volatile void *addr = hostAddress(m, at);
    // Aligned 4- and 2-byte accesses are one host access; a byte, another width or a misaligned
    // address goes byte by byte. Alignment is judged on the mapped address, not on the host
    // address.
    if (width == 4 && (a & 3) == 0)
        return loadMemory<uint32_t>(addr, big);
    if (width == 2 && (a & 1) == 0)
        return loadMemory<uint16_t>(addr, big);
    return loadBytes(addr, width, big);
}

SIM_UNCHECKED_BOOKKEEPING __attribute__((always_inline)) inline void ioWrite(volatile void *at, unsigned width, uint32_t value, bool big)
{
    KernelImpl &k = K();
    accessPoint(k);
    const uintptr_t a = reinterpret_cast<uintptr_t>(at);
    const Mapping *m = k.cachedMappingAt(a);
    if (m && !m->memory) {
        k.board.busWrite(m->phys + static_cast<uint32_t>(a - m->virt), width, value, big);
        return;
    }
    // Only a plain memory mapping with no window, where the bank cannot change, is recorded, and
    // only while interrupts are off; later 16- and 32-bit stores into it then go straight through
    // storedDirectly.
    if (m && !m->window && !k.ee)
        directStores = DirectStores{&k, m->virt, m->size};
    volatile void *addr = hostAddress(m, at);
    if (width == 4 && (a & 3) == 0) {
        storeMemory<uint32_t>(addr, value, big);
        return;
    }
    if (width == 2 && (a & 1) == 0) {
        storeMemory<uint16_t>(addr, value, big);
        return;
    }
    storeBytes(addr, width, value, big);
}

// Whether count bytes from addr are memory (RAM, a memory window, or the
// module's own), so that a block copy may move them as memory does. One
// delivery point stands for the whole copy: memory raises nothing.
bool blockIsMemory(KernelImpl &k, uintptr_t addr, unsigned long count)
{
    // With no mapping the start is the module's own memory, and the block counts as memory only if
    // its last byte is unmapped too. A mapped start counts only if the mapping is memory and holds
    // the whole block: a mapping at 0x1000 of size 0x100 accepts addr 0x10f0 with count 0x10 but
    // not count 0x11. Callers pass a count above 0.
    const Mapping *m = k.cachedMappingAt(addr);
    if (!m)
        return !k.cachedMappingAt(addr + count - 1);
    return m->memory && addr + count <= m->virt + m->size;
}

// A user page may be absent: the copy then faults it in, which sleeps. With
// interrupts off or in an interrupt handler or timer that cannot be done.
void checkUserCopyContext(KernelImpl &k, const char *what)
{
    // This only reports; the copy goes ahead regardless.
    if (!k.ee || k.irqDepth > 0 || k.inTimer)
        k.logf("<0>BUG: %s with interrupts off or in interrupt context (it may fault and sleep)\n", what);
}

} // namespace
} // namespace sim

using namespace sim;

extern "C" {

// ---- allocation ----------------------------------------------------------------

void *kmalloc(size_t size, int flags)
{
    if (size > kKmallocMax)
        return nullptr;
    return allocate(size, flags, "kmalloc");
}

void kfree(const void *ptr) { release(ptr, "kfree"); }

void *vmalloc(unsigned long size) { return allocate(size, GFP_KERNEL, "vmalloc"); }

void vfree(void *addr) { release(addr, "vfree"); }

unsigned long __get_free_pages(int gfp_mask, unsigned int order)
{
    // order selects 2^order pages: order 2 asks for four pages' worth of bytes. The pages are not
    // zeroed.
    return reinterpret_cast<unsigned long>(allocate(PAGE_SIZE << order, gfp_mask, "__get_free_pages"));
}

unsigned long get_zeroed_page(int gfp_mask)
{
    // Only the PAGE_SIZE bytes asked for are cleared, replacing allocate's fill; on failure 0 is
    // returned.
    void *p = allocate(PAGE_SIZE, gfp_mask, "get_zeroed_page");
    if (p)
        memset(p, 0, PAGE_SIZE);
    return reinterpret_cast<unsigned long>(p);
}

// The order is not needed: release finds the block's size in allocations.
void free_pages(unsigned long addr, unsigned int) { release(reinterpret_cast<void *>(addr), "free_pages"); }

// ---- mappings ----------------------------------------------------------------

void *ioremap(unsigned long phys_addr, unsigned long size)
{
    // A physical range the board backs with memory comes back as its host bytes, so accesses reach
    // them directly; any other range gets reserved address space with nothing behind it, and the
    // accessors send each access to it to the bus.
    KernelImpl &k = K();
    // A size of 0 or the injected Ioremap fault gives null; the physical address is cut to 32
    // bits.
    if (k.fault(Kernel::Fault::Ioremap) || size == 0)
        return nullptr;
    const uint32_t phys = static_cast<uint32_t>(phys_addr);
    Mapping m{};
    m.phys = phys;
    m.size = static_cast<uint32_t>(size);
    if (uint8_t *bytes = k.board.memory(phys, m.size)) {
        m.virt = reinterpret_cast<uintptr_t>(bytes);
        m.memory = true;
        // The region's window, if it has one, makes every access follow the selected bank through
        // hostAddress.
        m.window = k.board.regionAt(phys)->window;
        // The same memory mapped twice is one host range; keep the larger.
        auto it = k.mappings.find(m.virt);
        // A repeat map of the same host start adds no entry: the count rises, so the entry goes
        // only after as many unmaps as maps, and the size becomes the larger request. Example:
        // mapping 0x100 and then 0x400 bytes at one address leaves one entry of 0x400 with count
        // 2.
        if (it != k.mappings.end()) {
            it->second.size = std::max(it->second.size, m.size);
            ++k.memoryMapCounts[m.virt];
            forgetMemoryStores();
            return bytes;
        }
        k.memoryMapCounts[m.virt] = 1;
    } else {
        const size_t page = 4096;
        // Reservations are whole 4096-byte pages: size 5000 reserves 8192.
        m.reserved = (size + page - 1) / page * page;
        m.virt = reserveAddressSpace(m.reserved);
    }
    k.mappings[m.virt] = m;
    // The look-up cache and the direct-store record are both dropped after the table changes, so
    // later accesses use the new table.
    k.lastMapping = nullptr;
    forgetMemoryStores();
    return reinterpret_cast<void *>(m.virt);
}

// There is no separate uncached mode; the mapping is ioremap's.
void *ioremap_nocache(unsigned long phys_addr, unsigned long size) { return ioremap(phys_addr, size); }

void iounmap(void *addr)
{
    KernelImpl &k = K();
    const uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    // Only the exact address ioremap returned is found here; an address inside a mapping is
    // reported.
    auto it = k.mappings.find(a);
    if (it == k.mappings.end()) {
        k.logf("<0>BUG: iounmap of an address ioremap did not give (%p)\n", addr);
        return;
    }
    if (it->second.memory) {
        // Memory mapped several times stays mapped until its last unmap.
        if (--k.memoryMapCounts[a] > 0)
            return;
        k.memoryMapCounts.erase(a);
    } else {
        // A bus mapping gives back the whole page-rounded reservation.
        releaseReservation(it->second.virt, it->second.reserved);
    }
    k.mappings.erase(it);
    k.lastMapping = nullptr;
    forgetMemoryStores();
}

// The accessors are bookkeeping too: ioRead and ioWrite inline into them.
SIM_UNCHECKED_BOOKKEEPING unsigned char in_8(volatile unsigned char *addr) { return static_cast<unsigned char>(ioRead(addr, 1, true)); }
SIM_UNCHECKED_BOOKKEEPING void out_8(volatile unsigned char *addr, int val) { ioWrite(addr, 1, static_cast<uint32_t>(val) & 0xff, true); }
SIM_UNCHECKED_BOOKKEEPING unsigned short in_be16(volatile unsigned short *addr) { return static_cast<unsigned short>(ioRead(addr, 2, true)); }
// 16- and 32-bit stores try the direct path first; when it refuses, ioWrite runs and may record
// this mapping for the next store. Byte stores and every load always take the whole path.
SIM_UNCHECKED_BOOKKEEPING void out_be16(volatile unsigned short *addr, int val)
{
    if (!storedDirectly<uint16_t>(addr, static_cast<uint32_t>(val) & 0xffff, true))
        ioWrite(addr, 2, static_cast<uint32_t>(val) & 0xffff, true);
}
SIM_UNCHECKED_BOOKKEEPING unsigned short in_le16(volatile unsigned short *addr) { return static_cast<unsigned short>(ioRead(addr, 2, false)); }
SIM_UNCHECKED_BOOKKEEPING void out_le16(volatile unsigned short *addr, int val)
{
    if (!storedDirectly<uint16_t>(addr, static_cast<uint32_t>(val) & 0xffff, false))
        ioWrite(addr, 2, static_cast<uint32_t>(val) & 0xffff, false);
}
SIM_UNCHECKED_BOOKKEEPING unsigned int in_be32(volatile unsigned int *addr) { return ioRead(addr, 4, true); }
SIM_UNCHECKED_BOOKKEEPING void out_be32(volatile unsigned int *addr, int val)
{
    if (!storedDirectly<uint32_t>(addr, static_cast<uint32_t>(val), true))
        ioWrite(addr, 4, static_cast<uint32_t>(val), true);
}
SIM_UNCHECKED_BOOKKEEPING unsigned int in_le32(volatile unsigned int *addr) { return ioRead(addr, 4, false); }
SIM_UNCHECKED_BOOKKEEPING void out_le32(volatile unsigned int *addr, int val)
{
    if (!storedDirectly<uint32_t>(addr, static_cast<uint32_t>(val), false))
        ioWrite(addr, 4, static_cast<uint32_t>(val), false);
}

void memcpy_fromio(void *dest, unsigned long src, unsigned long count)
{
    KernelImpl &k = K();
    // A count of 0 skips blockIsMemory, whose last-byte test would look at src - 1, and copies
    // nothing. A memory block is one memcpy after a single delivery point; anything else is read a
    // byte at a time through ioRead, each byte a delivery point of its own.
    if (count && blockIsMemory(k, src, count)) {
        accessPoint(k);
        memcpy(dest, const_cast<const void *>(hostAddress(k.cachedMappingAt(src), reinterpret_cast<void *>(src))), count);
        return;
    }
    uint8_t *d = static_cast<uint8_t *>(dest);
    for (unsigned long i = 0; i < count; ++i)
        d[i] = static_cast<uint8_t>(ioRead(reinterpret_cast<volatile void *>(src + i), 1, true));
}

void memcpy_toio(unsigned long dest, const void *src, unsigned long count)
{
    KernelImpl &k = K();
    // Same choice as memcpy_fromio: one memcpy for memory, otherwise one ioWrite per byte.
    if (count && blockIsMemory(k, dest, count)) {
        accessPoint(k);
        memcpy(const_cast<void *>(hostAddress(k.cachedMappingAt(dest), reinterpret_cast<void *>(dest))), src, count);
        return;
    }
    const uint8_t *s = static_cast<const uint8_t *>(src);
    for (unsigned long i = 0; i < count; ++i)
        ioWrite(reinterpret_cast<volatile void *>(dest + i), 1, s[i], true);
}

void memset_io(unsigned long addr, int c, unsigned long count)
{
    KernelImpl &k = K();
    if (count && blockIsMemory(k, addr, count)) {
        accessPoint(k);
        memset(const_cast<void *>(hostAddress(k.cachedMappingAt(addr), reinterpret_cast<void *>(addr))), c, count);
        return;
    }
    // c is cut to its low byte, as memset does.
    for (unsigned long i = 0; i < count; ++i)
        ioWrite(reinterpret_cast<volatile void *>(addr + i), 1, static_cast<uint32_t>(c) & 0xff, true);
}

unsigned long virt_to_phys(volatile void *address)
{
    KernelImpl &k = K();
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    // A mapped address translates through its mapping's physical base; any other address is tried
    // against the board region at physical 0, so its host base + 0x40 gives 0x40. Anything else is
    // reported and yields 0.
    if (const Mapping *m = k.mappingAt(a))
        return m->phys + (a - m->virt);
    if (const Board::Region *ram = k.board.regionAt(0)) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(ram->bytes);
        if (a >= base && a < base + ram->size)
            return a - base;
    }
    k.logf("<0>BUG: virt_to_phys of an address with no physical memory (%p)\n", const_cast<void *>(address));
    return 0;
}

void *phys_to_virt(unsigned long address)
{
    KernelImpl &k = K();
    // The board is asked for a host pointer to one byte at the physical address, cut to 32 bits.
    return k.board.memory(static_cast<uint32_t>(address), 1);
}

// ---- DCRs and special registers ------------------------------------------------

unsigned int ferrow_mfdcr(unsigned int dcrn)
{
    KernelImpl &k = K();
    // DCR reads and writes are delivery points, like register accesses.
    accessPoint(k);
    return k.board.readDcr(dcrn);
}

void ferrow_mtdcr(unsigned int dcrn, unsigned int val)
{
    KernelImpl &k = K();
    accessPoint(k);
    k.board.writeDcr(dcrn, val);
}

unsigned int get_tbl(void)
{
    KernelImpl &k = K();
    // The time base is tbOffset plus the ticks for the board's current time, a 64-bit sum; get_tbl
    // gives its low 32 bits and get_tbu the high 32. Each call reads the time on its own, so the
    // halves can come from different moments.
    return static_cast<unsigned int>(k.tbOffset + k.ticksAt(k.board.now()));
}

unsigned int get_tbu(void)
{
    KernelImpl &k = K();
    return static_cast<unsigned int>((k.tbOffset + k.ticksAt(k.board.now())) >> 32);
}

unsigned int ferrow_mfspr(unsigned int sprn)
{
    switch (sprn) {
    case SPRN_TBRL: return get_tbl();
    case SPRN_TBRU: return get_tbu();
    default:
        // Only the two time-base halves are modelled; any other register is reported and reads as
        // 0.
        K().logf("<0>BUG: mfspr of special register %u the board does not model\n", sprn);
        return 0;
    }
}

// ---- user space ------------------------------------------------------------------

int ferrow_user_access_ok(int type, const void *addr, unsigned long size)
{
    // Only VERIFY_WRITE asks for a writable range; any other type is checked as a read.
    return K().userRangeOk(addr, size, type == VERIFY_WRITE) ? 1 : 0;
}

// Returns the count of bytes not copied: 0 on success, all n when the range is refused or the
// UserCopy fault is injected, with no partial copies. The context is checked even for n of 0.
unsigned long ferrow_copy_to_user(void *to, const void *from, unsigned long n)
{
    KernelImpl &k = K();
    checkUserCopyContext(k, "copy to user space");
    if (n == 0)
        return 0;
    if (k.fault(Kernel::Fault::UserCopy) || !k.userRangeOk(to, n, true))
        return n;
    memcpy(to, from, n);
    return 0;
}

unsigned long ferrow_copy_from_user(void *to, const void *from, unsigned long n)
{
    KernelImpl &k = K();
    checkUserCopyContext(k, "copy from user space");
    if (n == 0)
        return 0;
    if (k.fault(Kernel::Fault::UserCopy) || !k.userRangeOk(from, n, false)) {
        // On failure the destination is zeroed, so the caller does not see old contents, and all n
        // bytes are reported as not copied.
        memset(to, 0, n);
        return n;
    }
    memcpy(to, from, n);
    return 0;
}

// ---- printk and friends -------------------------------------------------------------

int printk(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    // The text is cut to 1023 characters plus the terminator, but the return value is vsnprintf's
    // count for the whole message.
    const int n = vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    K().logText(buf);
    return n;
}

void panic(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    panicNow(buf);
}

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base)
{
    // Base 0 lets the text's prefix pick the base, as strtoul does.
    return strtoul(cp, endp, static_cast<int>(base));
}

long simple_strtol(const char *cp, char **endp, unsigned int base)
{
    return strtol(cp, endp, static_cast<int>(base));
}

} // extern "C"
