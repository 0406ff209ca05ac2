/*
 * Stores the DSP's 32-bit address space as banked pages and lays a per-byte map of stuck bits over
 * it. eachPiece splits any range at page boundaries, so read, write and fill work across pages.
 * read applies stuck bits to the copy it returns, while write and fill store raw bytes.
 * applyStuckInPlace forces the bits into storage when they are set, when a page is selected and on
 * clear, so the selected page's raw bytes show them too. The 32-bit helpers go through read and
 * write and see the same stuck bits.
 */
#include "dsp_memory.h"

#include <algorithm>
#include <cstring>

namespace board {

DspMemory::DspMemory() : pages_(kPageSize, kPages, "DSP memory") {}

// Calls fn(page bytes, offset in the piece, piece length) for each page the
// range touches; addresses wrap at 4 GB as the address bus does.
template <typename Fn>
void DspMemory::eachPiece(uint32_t addr, size_t n, Fn fn) const {
    size_t done = 0;
    while (done < n) {
        const uint32_t inPage = addr & (kPageSize - 1);
        // For example, addr 0x803FFFFE with n 4 gives a 2-byte piece at the end of page 0x200,
        // then 2 bytes at the start of page 0x201.
        const size_t piece = std::min<size_t>(n - done, kPageSize - inPage);
        fn(pages_.bank(addr >> kPageShift) + inPage, done, piece);
        done += piece;
        addr += static_cast<uint32_t>(piece);
    }
}

void DspMemory::select(uint32_t page) {
    // Page numbers wrap modulo kPages, and reselecting the current page does nothing.
    page %= kPages;
    if (page == pages_.selected()) return;
    // Before the switch, the incoming page's stuck bits are written into its storage. The 64-bit
    // end keeps the bound of the last page from wrapping to zero.
    applyStuckInPlace(page << kPageShift, (uint64_t(page) + 1) << kPageShift);
    pages_.select(page);
}

void DspMemory::read(uint32_t addr, void *out, size_t n) const {
    uint8_t *dst = static_cast<uint8_t *>(out);
    eachPiece(addr, n, [dst](const uint8_t *p, size_t at, size_t len) { std::memcpy(dst + at, p, len); });
    // Only the copy is masked, so storage keeps whatever was last written while every read still
    // shows the stuck value.
    applyStuck(addr, dst, n);
}

void DspMemory::write(uint32_t addr, const void *in, size_t n) {
    const uint8_t *src = static_cast<const uint8_t *>(in);
    eachPiece(addr, n, [src](uint8_t *p, size_t at, size_t len) { std::memcpy(p, src + at, len); });
}

void DspMemory::fill(uint32_t addr, uint8_t value, size_t n) {
    eachPiece(addr, n, [value](uint8_t *p, size_t, size_t len) { std::memset(p, value, len); });
}

uint8_t *DspMemory::at(uint32_t addr) { return pages_.bank(addr >> kPageShift) + (addr & (kPageSize - 1)); }

void DspMemory::clear() {
    pages_.clear();
    // Cleared storage gets its stuck bits back over the whole range; the bound 2^32 needs the
    // 64-bit argument.
    applyStuckInPlace(0, uint64_t(1) << 32);
}

void DspMemory::applyStuck(uint32_t addr, uint8_t *out, size_t n) const {
    if (stuck_.empty() || n == 0) return;
    // Reads never cross the top of the address space in practice; a read
    // that does sees stuck bits only below the wrap.
    const uint64_t end = static_cast<uint64_t>(addr) + n;
    for (auto it = stuck_.lower_bound(addr); it != stuck_.end() && it->first < end; ++it) {
        uint8_t &b = out[it->first - addr];
        // Keeps the byte's free bits and takes the stuck ones from value: byte 0xF0 with mask 0x0F
        // and value 0x05 gives 0xF5.
        b = static_cast<uint8_t>((b & ~it->second.mask) | (it->second.value & it->second.mask));
    }
}

void DspMemory::applyStuckInPlace(uint32_t from, uint64_t to) {
    for (auto it = stuck_.lower_bound(from); it != stuck_.end() && it->first < to; ++it) {
        uint8_t &b = *at(it->first);
        b = static_cast<uint8_t>((b & ~it->second.mask) | (it->second.value & it->second.mask));
    }
}

uint32_t DspMemory::readLe32(uint32_t addr) const {
    uint8_t b[4];
    read(addr, b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void DspMemory::writeLe32(uint32_t addr, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    write(addr, b, 4);
}

uint32_t DspMemory::readBe32(uint32_t addr) const {
    uint8_t b[4];
    read(addr, b, 4);
    return uint32_t(b[3]) | uint32_t(b[2]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 24;
}

void DspMemory::writeBe32(uint32_t addr, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    write(addr, b, 4);
}

void DspMemory::setStuckBits(uint32_t addr, uint32_t mask, uint32_t value) {
    for (uint32_t i = 0; i < 4; ++i) {
        // Mask byte i governs address addr + i: mask 0x00000100 sticks bit 0 of addr + 1 to bit 8
        // of value.
        const uint8_t m = uint8_t(mask >> (8 * i));
        if (!m) continue;
        Stuck &s = stuck_[addr + i];
        s.mask = static_cast<uint8_t>(s.mask | m);
        // Bits already stuck outside m keep their values, and the new ones merge into the mask.
        s.value = static_cast<uint8_t>((s.value & ~m) | (uint8_t(value >> (8 * i)) & m));
    }
    // Storage holds the stuck values at once, not only on the next read.
    applyStuckInPlace(addr, uint64_t(addr) + 4);
}

}  // namespace board
