// The ioctl codes are the board's encoding of type 'f' with a 4-byte size:
// direction in the top bits, then size, type and number. (The records'
// layout is checked where the header is compiled, in C and in C++.)
#include <cstdint>

#include <gtest/gtest.h>

#include <wavepump.h>

namespace {

TEST(WavepumpSharedHeader, IoctlCodesFollowTheBoardsEncoding) {
    struct Code {
        uint32_t value;
        bool write;  // the board's "write" direction, 0x80000000
        unsigned nr;
    };
    const Code codes[] = {
        {FPGA_IOCTL_TRACE_LEVEL, true, 0x01},        {FPGA_IOCTL_GET_ASYNC_ERR, false, 0x02},
        {FPGA_IOCTL_TESTY_ASYNC_ERR, false, 0x03},   {FPGA_IOCTL_GET_FIFO_PKTS, false, 0x04},
        {FPGA_IOCTL_GET_HW_FIFO_COUNT, false, 0x05}, {FPGA_IOCTL_SET_TESTPOINT, false, 0x06},
        {FPGA_IOCTL_CLR_TESTPOINT, false, 0x07},     {FPGA_IOCTL_WDT_SELECT, false, 0x08},
        {FPGA_IOCTL_WDT_KICK, false, 0x09},          {FPGA_IOCTL_WDT_MODE, false, 0x0a},
        {FPGA_IOCTL_WDT_ENABLE, false, 0x0b},        {FPGA_IOCTL_FIFO_ENABLE_READ, false, 0x0c},
        {FPGA_IOCTL_FIFO_DISABLE_READ, false, 0x0d}, {FPGA_IOCTL_FIFO_RESET, false, 0x0e},
        {FPGA_IOCTL_CLOCK_STROBE, false, 0x0f},      {FPGA_IOCTL_SET_DAC, false, 0x10},
        {FPGA_IOCTL_SET_CLOCK_MODE, false, 0x11},    {FPGA_IOCTL_CONFIG_FRACDIV, false, 0x12},
        {FPGA_IOCTL_SET_PIN18, false, 0x13},         {FPGA_IOCTL_SET_DRIVEN_CLOCK, false, 0x15},
        {FPGA_IOCTL_GET_CLOCK_STATUS, false, 0x16},  {FPGA_IOCTL_DPLL_INT_ENABLE, false, 0x17},
        {FPGA_IOCTL_GET_SAMPLES_QUEUED, false, 0x18}, {FPGA_IOCTL_GET_PFD_COUNT, false, 0x19},
        {FPGA_IOCTL_SET_REG38, false, 0x1a},         {FPGA_IOCTL_SET_REG3C, false, 0x1b},
        {FPGA_IOCTL_TESTPOINT_BIT15, false, 0x1c},   {FPGA_IOCTL_SET_PACKET_SIZE, false, 0x1d},
        {FPGA_IOCTL_SET_FIFO_CONTROL, false, 0x1e},  {FPGA_IOCTL_GET_REVISION, true, 0x1f},
        {FPGA_IOCTL_SET_CLEAR_FIFO, true, 0x20},     {FPGA_IOCTL_SET_CLEAR_I, true, 0x21},
        {FPGA_IOCTL_SET_CLEAR_Q, true, 0x22},        {FPGA_IOCTL_SET_FLASH_BIT3, true, 0x23},
    };
    for (const Code &c : codes) {
        SCOPED_TRACE(c.nr);
        EXPECT_EQ(c.value, (c.write ? 0x80000000u : 0x40000000u) | (4u << 16) | ('f' << 8) | c.nr);
    }
}

}  // namespace
