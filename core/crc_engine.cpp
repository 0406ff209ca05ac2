#include "core/crc_engine.h"

namespace {

// One table per width for the whole process: written once by the first
// set-up of the width, only read afterwards.
uint32_t table16[256];
uint32_t table32[256];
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

    uint32_t h = restart ? initialValue : last;
    for (int i = 0; i < len; i++)
        h = (h << 8) ^ table[(h >> 24) ^ data[i]];
    last = h;
    return h >> (32 - width);
}
