#include "dsp_memory.h"

#include <algorithm>
#include <cstring>

namespace board {

uint8_t *DspMemory::chunk(uint32_t addr, bool create) const {
    const uint32_t key = addr >> kChunkBits;
    auto it = chunks_.find(key);
    if (it != chunks_.end()) return it->second.get();
    if (!create) return nullptr;
    auto mem = std::make_unique<uint8_t[]>(kChunkSize);
    std::memset(mem.get(), 0, kChunkSize);
    uint8_t *p = mem.get();
    chunks_.emplace(key, std::move(mem));
    return p;
}

void DspMemory::read(uint32_t addr, void *out, size_t n) const {
    uint8_t *dst = static_cast<uint8_t *>(out);
    uint32_t a = addr;
    size_t left = n;
    while (left > 0) {
        const uint32_t inChunk = a & (kChunkSize - 1);
        const size_t piece = std::min<size_t>(left, kChunkSize - inChunk);
        const uint8_t *c = chunk(a, false);
        if (c)
            std::memcpy(dst, c + inChunk, piece);
        else
            std::memset(dst, 0, piece);
        dst += piece;
        left -= piece;
        a += static_cast<uint32_t>(piece);  // wraps at 4 GB as the address bus does
    }
    applyStuck(addr, static_cast<uint8_t *>(out), n);
}

void DspMemory::write(uint32_t addr, const void *in, size_t n) {
    const uint8_t *src = static_cast<const uint8_t *>(in);
    uint32_t a = addr;
    size_t left = n;
    while (left > 0) {
        const uint32_t inChunk = a & (kChunkSize - 1);
        const size_t piece = std::min<size_t>(left, kChunkSize - inChunk);
        std::memcpy(chunk(a, true) + inChunk, src, piece);
        src += piece;
        left -= piece;
        a += static_cast<uint32_t>(piece);
    }
}

void DspMemory::fill(uint32_t addr, uint8_t value, size_t n) {
    uint32_t a = addr;
    size_t left = n;
    while (left > 0) {
        const uint32_t inChunk = a & (kChunkSize - 1);
        const size_t piece = std::min<size_t>(left, kChunkSize - inChunk);
        std::memset(chunk(a, true) + inChunk, value, piece);
        left -= piece;
        a += static_cast<uint32_t>(piece);
    }
}

void DspMemory::applyStuck(uint32_t addr, uint8_t *out, size_t n) const {
    if (stuck_.empty() || n == 0) return;
    // Reads never cross the top of the address space in practice; a read
    // that does sees stuck bits only below the wrap.
    const uint64_t end = static_cast<uint64_t>(addr) + n;
    for (auto it = stuck_.lower_bound(addr); it != stuck_.end() && it->first < end; ++it) {
        uint8_t &b = out[it->first - addr];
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
        const uint8_t m = uint8_t(mask >> (8 * i));
        if (!m) continue;
        Stuck &s = stuck_[addr + i];
        s.mask = static_cast<uint8_t>(s.mask | m);
        s.value = static_cast<uint8_t>((s.value & ~m) | (uint8_t(value >> (8 * i)) & m));
    }
}

}  // namespace board
