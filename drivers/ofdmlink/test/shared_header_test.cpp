// The ioctl codes are the board's numbers: direction in the top bits, size 4,
// type 'd', the command number. The daemon compiles this header as C++.
#include <gtest/gtest.h>

#include <cstdint>

#include <ofdmlink.h>

namespace {

constexpr uint32_t kWrite = 0x80000000u;
constexpr uint32_t kRead = 0x40000000u;

// The asynchronous error bits are single bits, each its own, and together
// the low six.
constexpr uint32_t kAsyncBits[] = {DSP_ASYNC_WR_ERR, DSP_ASYNC_RD_ERR, DSP_ASYNC_DMA_ERR,
                                   DSP_ASYNC_PROG_ERR, DSP_ASYNC_FIFO_FULL, DSP_ASYNC_MEMTEST_ERR};
constexpr bool asyncBitsAreDistinct()
{
    uint32_t seen = 0;
    for (uint32_t b : kAsyncBits) {
        if ((b & (b - 1)) != 0 || (seen & b) != 0)
            return false;
        seen |= b;
    }
    return seen == 0x3Fu;
}
static_assert(asyncBitsAreDistinct(), "the asynchronous error bits are the six low bits, one each");

constexpr uint32_t code(uint32_t dir, uint32_t nr) { return dir | (4u << 16) | (uint32_t('d') << 8) | nr; }

TEST(OfdmlinkHeader, CodesFollowTheBoardsEncoding) {
    const struct { uint32_t value, dir, nr; } cases[] = {
        {DSP_IOCTL_TEST, kRead | kWrite, 1},        {DSP_IOCTL_TRACE_LEVEL, kWrite, 2},
        {DSP_IOCTL_PROG_START, kWrite, 3},          {DSP_IOCTL_SET_PROG_ADDR, kWrite, 4},
        {DSP_IOCTL_PROG_DONE, kWrite, 5},           {DSP_IOCTL_GET_ASYNC_ERR, kRead, 6},
        {DSP_IOCTL_SEND_CMD, kWrite, 7},            {DSP_IOCTL_GET_STATUS, kRead, 8},
        {DSP_IOCTL_NEXT_CMD, kWrite, 9},            {DSP_IOCTL_MOVE_TO_FPGA, kWrite, 10},
        {DSP_IOCTL_RESP_RESET, kWrite, 11},         {DSP_IOCTL_RESP_SET_ADDR, kWrite, 12},
        {DSP_IOCTL_RESP_SET_MAX_ADDR, kWrite, 13},  {DSP_IOCTL_RESP_SET_RO_ADDR, kWrite, 14},
        {DSP_IOCTL_TEST_ASYNC_ERR, kWrite, 15},     {DSP_IOCTL_ACCEPT_PACKET, kWrite, 16},
        {DSP_IOCTL_COPY_TO_FPGA, kWrite, 17},       {DSP_IOCTL_SET_AM_DECIMATION, kWrite, 18},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nr);
        EXPECT_EQ(c.value, code(c.dir, c.nr));
    }
    // Written out as the daemon's documentation gives them.
    EXPECT_EQ(DSP_IOCTL_MOVE_TO_FPGA, 0x8004640Au);
    EXPECT_EQ(DSP_IOCTL_GET_ASYNC_ERR, 0x40046406u);
}

}  // namespace
