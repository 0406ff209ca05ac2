// Table-driven CRC in two widths: 32 bits (CRC-32/MPEG-2) for VRL packets and
// E2X segments, 16 bits (CRC-16 with polynomial 0x1021, initial 0xFFFF, no
// final XOR) for HDP frames. An engine is a small value embedded in the object
// it serves; the tables of each width exist once per process and are built by
// the first engine of that width. The register is kept between calls
// so a CRC can be run over pieces as they arrive.
#pragma once

#include <cstdint>

class crc_engine {
public:
    // Width 16 or 32: sets the parameters and builds the shared table once;
    // 0. Any other width: -1 and the engine is left as it was.
    int init(unsigned width);

    // Runs the register over len bytes and returns the CRC right-aligned to
    // the width. With restart the register starts from the initial value,
    // otherwise it continues from the previous call. An engine never set up
    // computes as width 32.
    uint32_t compute(const uint8_t *data, int len, bool restart);

private:
    // Members start at their never-set-up values wherever the engine lives
    // (static storage, the stack, new), so the first compute sets it up.
    uint32_t width = 0;
    uint32_t initialValue = 0; // left-aligned in 32 bits
    uint32_t polynomial = 0;   // used only to build the table
    uint32_t topBit = 0;       // used only to build the table
    const uint32_t *table = nullptr;
    const bool *ready = nullptr; // null while the engine was never set up
    uint32_t tableSize = 256;
    uint32_t last = 0; // the register after the last compute, left-aligned
};
