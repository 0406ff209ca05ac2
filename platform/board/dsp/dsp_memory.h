// The DSP's own memory as the host sees it through the PCI windows: 4 GB of
// byte addresses, held sparsely in 64 KB chunks that appear on first write.
// Unwritten memory reads as zero. Stuck bits, set by a test, force chosen bits
// of a byte to a fixed value whatever was written, as a damaged SDRAM would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

namespace board {

class DspMemory {
public:
    void read(uint32_t addr, void *out, size_t n) const;
    void write(uint32_t addr, const void *in, size_t n);
    void fill(uint32_t addr, uint8_t value, size_t n);

    // Little-endian words, the DSP's own byte order.
    uint32_t readLe32(uint32_t addr) const;
    void writeLe32(uint32_t addr, uint32_t value);
    uint32_t readBe32(uint32_t addr) const;
    void writeBe32(uint32_t addr, uint32_t value);

    // Bits of mask in the little-endian word at addr read as in value.
    void setStuckBits(uint32_t addr, uint32_t mask, uint32_t value);
    void clearStuckBits() { stuck_.clear(); }

    // Every byte back to zero; stuck bits stay (they are the hardware).
    void clear() { chunks_.clear(); }

    // Forces the stuck bits onto n bytes read from addr.
    void applyStuck(uint32_t addr, uint8_t *out, size_t n) const;

private:
    static constexpr uint32_t kChunkBits = 16;
    static constexpr uint32_t kChunkSize = 1u << kChunkBits;

    uint8_t *chunk(uint32_t addr, bool create) const;

    mutable std::unordered_map<uint32_t, std::unique_ptr<uint8_t[]>> chunks_;
    struct Stuck { uint8_t mask; uint8_t value; };
    std::map<uint32_t, Stuck> stuck_;
};

}  // namespace board
