// The DSP's own memory as the host sees it through the PCI windows: 4 GB of
// byte addresses in 1024 pages of 4 MB, held sparsely (a page takes memory
// only where it was written) and reading as zero where never written. One
// page at a time shows in the host's memory window; turning the window to
// another page costs a remapping, not a copy. Stuck bits, set by a test,
// force chosen bits of a byte to a fixed value whatever was written, as a
// damaged SDRAM would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "platform/kernel/sim_board.h"

namespace board {

class DspMemory {
public:
    static constexpr uint32_t kPageShift = 22;
    static constexpr uint32_t kPageSize = 1u << kPageShift;
    static constexpr uint32_t kPages = 1024;

    DspMemory();

    // The page the host's window shows, at an address that stays the same
    // whichever page is selected.
    uint8_t *window() { return pages_.window(); }
    sim::MemoryWindow &pages() { return pages_; }
    uint32_t selected() const { return pages_.selected(); }
    // The window shows this page from now on, its stuck bits in place.
    void select(uint32_t page);

    // Reads see the stuck bits; writes store what they are given.
    void read(uint32_t addr, void *out, size_t n) const;
    void write(uint32_t addr, const void *in, size_t n);
    void fill(uint32_t addr, uint8_t value, size_t n);
    // The bytes from addr to the end of its page, for writing in place.
    uint8_t *at(uint32_t addr);

    // Little-endian words, the DSP's own byte order.
    uint32_t readLe32(uint32_t addr) const;
    void writeLe32(uint32_t addr, uint32_t value);
    uint32_t readBe32(uint32_t addr) const;
    void writeBe32(uint32_t addr, uint32_t value);

    // Bits of mask in the little-endian word at addr read as in value.
    void setStuckBits(uint32_t addr, uint32_t mask, uint32_t value);
    void clearStuckBits() { stuck_.clear(); }

    // Every byte back to zero; stuck bits stay (they are the hardware).
    void clear();

    // Forces the stuck bits onto n bytes read from addr.
    void applyStuck(uint32_t addr, uint8_t *out, size_t n) const;

private:
    template <typename Fn>
    void eachPiece(uint32_t addr, size_t n, Fn fn) const;
    // Puts the stuck bits into the stored bytes, so that the window, which
    // the host reads directly, shows them too.
    void applyStuckInPlace(uint32_t from, uint64_t to);

    mutable sim::MemoryWindow pages_;
    struct Stuck { uint8_t mask; uint8_t value; };
    std::map<uint32_t, Stuck> stuck_;
};

}  // namespace board
