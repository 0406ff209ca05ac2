#include "platform/kernel/runtime/user_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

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
        for (const auto &r : ranges_)
            if (start <= r.second && last >= r.first)
                return true;
        return false;
    }
    void learn(uintptr_t start, uintptr_t last)
    {
        // The sanitizer maps its shadow from a page boundary, so a region
        // may begin just before it.
        if (sanitizerShadow(start) || sanitizerShadow(last))
            ranges_.push_back({start, last});
    }
    bool known = false;

private:
    std::vector<std::pair<uintptr_t, uintptr_t>> ranges_;
};

SanitizerRegions sanitizerRegions;

// This machine's own calls, not the program's: the host layer routes a
// program's open, read and close to the board, and this map is the machine's.
std::string readOwnMap()
{
    std::string text;
    const long fd = syscall(SYS_openat, AT_FDCWD, "/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char chunk[8192];
    for (;;) {
        const long n = syscall(SYS_read, fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    syscall(SYS_close, fd);
    return text;
}

uintptr_t hexAt(const std::string &text, size_t &at)
{
    uintptr_t value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        value = value * 16 + static_cast<uintptr_t>(digit);
    }
    return value;
}

// "start-end perms ..." a line, in address order.
std::vector<Region> parseMap(const std::string &text)
{
    std::vector<Region> regions;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        size_t p = at;
        const uintptr_t start = hexAt(text, p);
        if (p < end && text[p] == '-') {
            ++p;
            const uintptr_t stop = hexAt(text, p);
            if (p + 2 < end && text[p] == ' ' && stop > start) {
                if (!sanitizerRegions.known)
                    sanitizerRegions.learn(start, stop - 1);
                const bool sanitizer = sanitizerRegions.contain(start, stop - 1);
                regions.push_back({start, stop - 1, text[p + 1] == 'r' && !sanitizer, text[p + 2] == 'w' && !sanitizer,
                                   sanitizer});
            }
        }
        at = end + 1;
    }
    if (!regions.empty())
        sanitizerRegions.known = true;
    return regions;
}

// The region that holds addr, or regions.end().
std::vector<Region>::const_iterator regionAt(const std::vector<Region> &regions, uintptr_t addr)
{
    auto it = std::upper_bound(regions.begin(), regions.end(), addr,
                               [](uintptr_t a, const Region &r) { return a < r.start; });
    if (it == regions.begin())
        return regions.end();
    --it;
    return addr <= it->last ? it : regions.end();
}

bool covered(const std::vector<Region> &regions, uintptr_t addr, uintptr_t last, bool write)
{
    auto it = regionAt(regions, addr);
    for (uintptr_t at = addr;; at = it->last + 1, ++it) {
        if (it == regions.end() || at < it->start || at > it->last || !(write ? it->write : it->read))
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
std::vector<Region> knownMap;

} // namespace

bool processMapped(uintptr_t addr, size_t size, bool write)
{
    if (size == 0)
        return true;
    const uintptr_t last = addr + (size - 1);
    if (last < addr)
        return false;
    std::lock_guard<std::mutex> g(mapLock);
    if (covered(knownMap, addr, last, write))
        return true;
    const auto shadow = [](uintptr_t a) {
        const auto it = regionAt(knownMap, a);
        return it != knownMap.end() && it->sanitizer;
    };
    // Not in the map as read: mapped since, or mapped without the access.
    // The sanitizer's shadow never moves; anything else is looked up again
    // once mincore has said that every page of it is mapped at all.
    if (shadow(addr) || shadow(last))
        return false;
    const int savedErrno = errno;
    bool mapped = !somePageUnmapped(addr, last);
    if (mapped) {
        knownMap = parseMap(readOwnMap());
        mapped = covered(knownMap, addr, last, write);
    }
    errno = savedErrno;
    return mapped;
}

void forgetProcessMap()
{
    std::lock_guard<std::mutex> g(mapLock);
    knownMap.clear();
}

} // namespace sim
