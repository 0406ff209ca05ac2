// Offsets of the FPGA's 16-bit registers from the start of its block, and the
// bits the model acts on.
#pragma once
#include <cstdint>

namespace board {
namespace fpga {

// Byte offsets of 16-bit registers, so neighbours are 2 apart. WDT_COMPARE0 at 0x2c and
// WDT_COMPARE3 at 0x32 leave 0x2e and 0x30 for the two compares between them. REG_BLOCK_END is one
// past the last register, which makes it the block's size in bytes.
enum Reg : uint32_t {
    REVISION_ID = 0x00,
    CPLD_REVISION = 0x02,
    INT_STATUS = 0x04,
    INT_MASK = 0x06,
    FIFO_COUNT = 0x08,
    HOLDOFF_THRESHOLD = 0x0a,
    EMPTY_THRESHOLD = 0x0c,
    FULL_THRESHOLD = 0x0e,
    LOW_THRESHOLD = 0x10,
    HIGH_THRESHOLD = 0x12,
    FIFO_CONTROL = 0x14,
    RESET_CONTROL = 0x16,
    FLASH_CONTROL = 0x18,
    TESTPOINTS = 0x1a,
    FLOATING_PT_SCALAR = 0x1c,
    DAC = 0x1e,
    DAC_LOAD = 0x20,
    CLOCK_CONTROL = 0x22,
    COUNT_HIGH = 0x24,
    COUNT_LOW = 0x26,
    WDT_CONTROL = 0x28,
    WDT_COUNT = 0x2a,
    WDT_COMPARE0 = 0x2c,
    WDT_COMPARE3 = 0x32,
    DIVIDER_ADDRESS = 0x34,
    DIVIDER_DATA = 0x36,
    PFD_START_HIGH = 0x38,
    PFD_START_LOW = 0x3a,
    PFD_RELEASE_HIGH = 0x3c,
    PFD_RELEASE_LOW = 0x3e,
    REG_BLOCK_END = 0x40,
};

// Each value is a distinct bit, so several can be tested or combined in one 16-bit word.
enum IntBit : uint16_t {
    INT_FIFO_LEVEL_LOW = 0x001,
    INT_FIFO_EMPTY = 0x002,
    INT_FIFO_LEVEL_HIGH = 0x004,
    INT_VCXO_COUNT = 0x080,
    INT_WATCHDOG = 0x100,
    INT_REF_COUNT = 0x200,
    INT_CLOCK_CHANGE = 0x400,
};

// Masks within 16-bit register values. Most are single bits, but CLOCK_PRESENCE covers the three
// bits 8 to 10.
static const uint16_t FIFO_CTRL_READ = 0x0001;
static const uint16_t FIFO_CTRL_HOLD = 0x0200;
static const uint16_t RESET_PULSE = 0x8000;
static const uint16_t DAC_LOAD_BIT = 0x8000;
static const uint16_t CLOCK_STROBE = 0x8000;
static const uint16_t CLOCK_PRESENCE = 0x0700;
static const uint16_t CLOCK_SELECT_WRITE = 0x0040;

}  // namespace fpga
}  // namespace board
