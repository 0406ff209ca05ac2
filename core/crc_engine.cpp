#include "core/crc_engine.h"

namespace {

// Four 256-entry tables per width for the whole process, written once by
// the first set-up of the width, only read afterwards. The first is the
// register's step over one byte; table k steps over a byte followed by k
// zero bytes, so four bytes take one step of four look-ups (the CRC is the
// daemon's largest cost per packet).
constexpr int kSlices = 4;
uint32_t table16[kSlices * 256];
uint32_t table32[kSlices * 256];
bool ready16 = false;
bool ready32 = false;

void buildTable(uint32_t *table, uint32_t width, uint32_t polynomial, uint32_t topBit)
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t a = i;
        for (uint32_t bit = 0; bit < width; bit++) {
            uint32_t b = a << 1;
            if (a & topBit)
                b ^= polynomial;
            a = b;
        }
        table[i] = a << (32 - width);
    }
    for (int k = 1; k < kSlices; k++) {
        for (uint32_t i = 0; i < 256; i++) {
            const uint32_t before = table[(k - 1) * 256 + i];
            table[k * 256 + i] = (before << 8) ^ table[before >> 24];
        }
    }
}

} // namespace

int crc_engine::init(unsigned newWidth)
{
    uint32_t *sharedTable;
    bool *sharedReady;
    if (newWidth == 16) {
        initialValue = 0xFFFF0000u;
        polynomial = 0x1021u;
        topBit = 0x8000u;
        sharedTable = table16;
        sharedReady = &ready16;
    } else if (newWidth == 32) {
        initialValue = 0xFFFFFFFFu;
        polynomial = 0x04C11DB7u;
        topBit = 0x80000000u;
        sharedTable = table32;
        sharedReady = &ready32;
    } else {
        return -1;
    }
    width = newWidth;
    tableSize = 256;
    if (!*sharedReady) {
        buildTable(sharedTable, width, polynomial, topBit);
        *sharedReady = true;
    }
    table = sharedTable;
    ready = sharedReady;
    return 0;
}

uint32_t crc_engine::compute(const uint8_t *data, int len, bool restart)
{
    if (!ready)
        init(32);
    if (!ready || !*ready)
        return 0;

    // The register is left-aligned in 32 bits for both widths, so four
    // bytes, most significant first, are folded in at once.
    const uint32_t *t0 = table, *t1 = table + 256, *t2 = table + 512, *t3 = table + 768;
    uint32_t h = restart ? initialValue : last;
    int i = 0;
    for (; i + 4 <= len; i += 4) {
        h ^= (uint32_t(data[i]) << 24) | (uint32_t(data[i + 1]) << 16) | (uint32_t(data[i + 2]) << 8) |
             uint32_t(data[i + 3]);
        h = t3[h >> 24] ^ t2[(h >> 16) & 0xFFu] ^ t1[(h >> 8) & 0xFFu] ^ t0[h & 0xFFu];
    }
    for (; i < len; i++)
        h = (h << 8) ^ t0[(h >> 24) ^ data[i]];
    last = h;
    return h >> (32 - width);
}
