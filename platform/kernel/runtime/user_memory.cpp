#include "platform/kernel/runtime/user_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define FERROW_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FERROW_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef FERROW_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace sim {
namespace {

struct Region {
    uintptr_t start;
    uintptr_t last;    // its last byte
    bool read;
    bool write;
    bool sanitizer;    // the sanitizer's own, never the program's
};

// AddressSanitizer's shadow is memory this process has mapped, but none of
// the program's: a copy there would make the sanitizer check the shadow of
// its own shadow. It stays where it is for the life of the process.
bool sanitizerShadow(uintptr_t addr)
{
#ifdef FERROW_ADDRESS_SANITIZER
    char name[16];
    void *region = nullptr;
    size_t size = 0;
    const char *kind = __asan_locate_address(reinterpret_cast<void *>(addr), name, sizeof name, &region, &size);
    return kind && std::strstr(kind, "shadow");
#else
    (void)addr;
    return false;
#endif
}

// The sanitizer's regions of the map: found the first time the map is read
// (asking costs a search of the heap for every region), as the shadow is
// laid out before the program starts and never moves.
class SanitizerRegions {
public:
    bool contain(uintptr_t start, uintptr_t last) const
    {
        for (size_t i = 0; i < count_; ++i)
            if (start <= ranges_[i].last && last >= ranges_[i].start)
                return true;
        return false;
    }
    void learn(uintptr_t start, uintptr_t last)
    {
        // The sanitizer maps its shadow from a page boundary, so a region
        // may begin just before it.
        if (count_ < kMost && (sanitizerShadow(start) || sanitizerShadow(last)))
            ranges_[count_++] = {start, last, false, false, true};
    }
    bool known = false;

private:
    static constexpr size_t kMost = 64;
    Region ranges_[kMost];
    size_t count_ = 0;
};

SanitizerRegions sanitizerRegions;

// The map as last read. Fixed storage, as a copy may be asked for from a
// signal handler (the engine's SIGIO handler reads its error by ioctl),
// where nothing may be allocated. The kernel allows a process about 65530
// regions.
constexpr size_t kMostRegions = 65536;
Region knownMap[kMostRegions];
size_t knownRegions = 0;

uintptr_t hexAt(const char *text, size_t length, size_t &at)
{
    uintptr_t value = 0;
    for (; at < length; ++at) {
        const char c = text[at];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        value = value * 16 + static_cast<uintptr_t>(digit);
    }
    return value;
}

// "start-end perms ..." the opening of a line; the rest is not needed.
void addMapLine(const char *line, size_t length)
{
    size_t p = 0;
    const uintptr_t start = hexAt(line, length, p);
    if (p >= length || line[p] != '-')
        return;
    ++p;
    const uintptr_t stop = hexAt(line, length, p);
    if (p + 2 >= length || line[p] != ' ' || stop <= start || knownRegions == kMostRegions)
        return;
    if (!sanitizerRegions.known)
        sanitizerRegions.learn(start, stop - 1);
    const bool sanitizer = sanitizerRegions.contain(start, stop - 1);
    knownMap[knownRegions++] = {start, stop - 1, line[p + 1] == 'r' && !sanitizer, line[p + 2] == 'w' && !sanitizer,
                                sanitizer};
}

// This machine's own calls, not the program's: the host layer routes a
// program's open, read and close to the board, and this map is the machine's.
// Lines come in address order.
void readOwnMap()
{
    knownRegions = 0;
    const long fd = syscall(SYS_openat, AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char chunk[8192];
    char line[128];  // enough for the addresses and the access
    size_t lineLength = 0;
    for (;;) {
        const long n = syscall(SYS_read, fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (long i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                addMapLine(line, lineLength);
                lineLength = 0;
            } else if (lineLength < sizeof line) {
                line[lineLength++] = chunk[i];
            }
        }
    }
    if (lineLength > 0)
        addMapLine(line, lineLength);
    syscall(SYS_close, fd);
    if (knownRegions > 0)
        sanitizerRegions.known = true;
}

// The region that holds addr, or nullptr.
const Region *regionAt(uintptr_t addr)
{
    const Region *end = knownMap + knownRegions;
    const Region *it =
        std::upper_bound(static_cast<const Region *>(knownMap), end, addr, [](uintptr_t a, const Region &r) { return a < r.start; });
    if (it == knownMap)
        return nullptr;
    --it;
    return addr <= it->last ? it : nullptr;
}

bool covered(uintptr_t addr, uintptr_t last, bool write)
{
    const Region *it = regionAt(addr);
    const Region *end = knownMap + knownRegions;
    for (uintptr_t at = addr;; at = it->last + 1, ++it) {
        if (it == nullptr || it == end || at < it->start || at > it->last || !(write ? it->write : it->read))
            return false;
        if (last <= it->last)
            return true;
    }
}

// Whether some page of the range is not mapped at all: the machine's quick
// answer for most bad addresses, so they cost no new reading of the map.
bool somePageUnmapped(uintptr_t addr, uintptr_t last)
{
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    static unsigned char resident[4096];
    for (uintptr_t at = addr & ~(page - 1);;) {
        const uintptr_t pages = std::min<uintptr_t>((last - at) / page + 1, sizeof resident);
        if (mincore(reinterpret_cast<void *>(at), pages * page, resident) != 0 && errno == ENOMEM)
            return true;
        if ((last - at) / page < pages)
            return false;
        at += pages * page;
    }
}

std::mutex mapLock;

} // namespace

bool processMapped(uintptr_t addr, size_t size, bool write)
{
    if (size == 0)
        return true;
    const uintptr_t last = addr + (size - 1);
    if (last < addr)
        return false;
    std::lock_guard<std::mutex> g(mapLock);
    if (covered(addr, last, write))
        return true;
    const auto shadow = [](uintptr_t a) {
        const Region *it = regionAt(a);
        return it != nullptr && it->sanitizer;
    };
    // Not in the map as read: mapped since, or mapped without the access.
    // The sanitizer's shadow never moves; anything else is looked up again
    // once mincore has said that every page of it is mapped at all.
    if (shadow(addr) || shadow(last))
        return false;
    const int savedErrno = errno;
    bool mapped = !somePageUnmapped(addr, last);
    if (mapped) {
        readOwnMap();
        mapped = covered(addr, last, write);
    }
    errno = savedErrno;
    return mapped;
}

void forgetProcessMap()
{
    std::lock_guard<std::mutex> g(mapLock);
    knownRegions = 0;
}

} // namespace sim
