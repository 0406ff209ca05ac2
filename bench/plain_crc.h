// The reference a CRC engine is measured against: the textbook MSB-first
// table-driven CRC-32 (polynomial 0x04C11DB7, initial 0xFFFFFFFF, no final
// XOR), one table look-up per byte and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace benchtools {

class PlainCrc32 {
public:
    PlainCrc32()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            table[i] = r;
        }
    }

    uint32_t compute(const uint8_t *data, size_t len) const
    {
        uint32_t r = 0xFFFFFFFFu;
        for (size_t i = 0; i < len; ++i)
            r = (r << 8) ^ table[(r >> 24) ^ data[i]];
        return r;
    }

private:
    uint32_t table[256];
};

} // namespace benchtools
