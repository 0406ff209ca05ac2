// One command at a time through /dev/dsp_if: the command buffer, the send,
// the DSP's answer, the response window and the asynchronous errors.
#include "dsp_rig.h"

namespace ofdmlink_test {
namespace {

using namespace board::dsp;

class ExchangeTest : public BoardFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(loadModules(), 0);
        ASSERT_GE(openDsp(), 0);
        program();
        sigios();
    }
};

TEST_F(ExchangeTest, PollFollowsTheExchangeStates) {
    EXPECT_EQ(pollMask(), kWritable);
    std::vector<uint8_t> ping(1024);
    for (size_t i = 0; i < ping.size(); ++i) ping[i] = uint8_t(i);
    sendCommand(0x1234, kTypePing, ping);
    EXPECT_EQ(pollMask(), 0);                    // sent, no answer yet
    // A write now is dropped: one command at a time.
    const uint8_t junk[16] = {};
    EXPECT_EQ(kernel->write(fd, junk, sizeof junk), 16);
    ASSERT_TRUE(waitReadable());
    EXPECT_EQ(pollMask(), kReadable);
    EXPECT_EQ(dsp->dsp().acknowledges(), 1u);

    ASSERT_EQ(ioctl(DSP_IOCTL_RESP_RESET), 0);
    const auto r = readResponse(16 + 1024);
    ASSERT_EQ(r.size(), 16u + 1024);
    EXPECT_EQ(r[2], 0x12);
    EXPECT_EQ(r[3], 0x34);
    EXPECT_EQ(loadLe32(r.data() + 12), 0u);
    for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(r[16 + i], uint8_t(i + 1)) << i;

    ASSERT_EQ(ioctl(DSP_IOCTL_NEXT_CMD), 0);
    EXPECT_EQ(pollMask(), kWritable);
    // The firmware got exactly the command written, and the dropped write
    // did not reach the command buffer.
    ASSERT_EQ(dsp->firmware().commands().size(), 1u);
    EXPECT_EQ(dsp->firmware().commands()[0].payload, ping);
}

TEST_F(ExchangeTest, CommandsStartAtTheBufferAgainAfterEachSend) {
    std::vector<uint8_t> a(6000 - 12), b(2192);
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 7);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 3);
    const auto head = dspHeader(1, 0x10, uint32_t(a.size() + b.size()));
    ASSERT_EQ(kernel->write(fd, head.data(), 12), 12);
    ASSERT_EQ(kernel->write(fd, a.data(), a.size()), long(a.size()));
    ASSERT_EQ(kernel->write(fd, b.data(), b.size()), long(b.size()));
    ASSERT_EQ(ioctl(DSP_IOCTL_SEND_CMD), 0);
    ASSERT_TRUE(waitReadable());
    std::vector<uint8_t> expected(a);
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(dsp->firmware().commands().back().payload, expected);
    ASSERT_EQ(ioctl(DSP_IOCTL_NEXT_CMD), 0);

    ASSERT_TRUE(exchange(2, 0x10, {9, 8, 7}));
    EXPECT_EQ(dsp->firmware().commands().back().seq, 2u);
    EXPECT_EQ(dsp->firmware().commands().back().payload, (std::vector<uint8_t>{9, 8, 7}));
    // The page register is back at its resting page after the writes.
    EXPECT_EQ(dsp->dsp().page(), 0x204u);
}

TEST_F(ExchangeTest, ShortSendRaisesWriteErrorAndStillInterruptsTheDsp) {
    const struct { size_t bytes; unsigned bits; size_t signals; } cases[] = {
        {11, DSP_ASYNC_WR_ERR, 1},
        {12, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        const unsigned before = dsp->dsp().hostInterrupts();
        std::vector<uint8_t> cmd = dspHeader(3, 0x10, 0);
        cmd.resize(c.bytes);
        ASSERT_EQ(kernel->write(fd, cmd.data(), cmd.size()), long(c.bytes));
        ASSERT_EQ(ioctl(DSP_IOCTL_SEND_CMD), 0);
        EXPECT_EQ(dsp->dsp().hostInterrupts(), before + 1);
        EXPECT_EQ(sigios(), c.signals);
        EXPECT_EQ(asyncErrors(), c.bits);
        ASSERT_TRUE(waitReadable());
        ASSERT_EQ(ioctl(DSP_IOCTL_NEXT_CMD), 0);
    }
}

TEST_F(ExchangeTest, CommandThatDoesNotFitIsRefusedWhole) {
    // 4 MB minus 12 fits behind a header; one byte more does not, and a
    // count near the top of the address range must not wrap the check.
    const auto head = dspHeader(4, 0x10, 0);
    ASSERT_EQ(kernel->write(fd, head.data(), 12), 12);
    std::vector<uint8_t> big(0x400000 - 12 + 1, 0x5a);
    EXPECT_EQ(kernel->write(fd, big.data(), big.size()), long(big.size()));
    EXPECT_EQ(asyncErrors(), DSP_ASYNC_WR_ERR);
    EXPECT_EQ(sigios(), 1u);
    // Still the 12 bytes of the header in the buffer: they go out as written.
    ASSERT_EQ(ioctl(DSP_IOCTL_SEND_CMD), 0);
    ASSERT_TRUE(waitReadable());
    EXPECT_EQ(dsp->firmware().commands().back().seq, 4u);
    EXPECT_TRUE(dsp->firmware().commands().back().payload.empty());
}

struct ReadCase {
    const char *name;
    uint32_t offset, max, rollover, count;
    long returned;
    uint32_t offsetAfter;
};

TEST_F(ExchangeTest, ResponseReadsStopAtTheWindowAndRollOver) {
    ASSERT_TRUE(exchange(6, 0x10));
    // Known bytes over the first two pages of the response buffer.
    std::vector<uint8_t> pattern(0x800100);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i ^ (i >> 8) ^ (i >> 16));
    dsp->dsp().memory().write(kResponseBuffer, pattern.data(), pattern.size());

    const ReadCase cases[] = {
        {"cut at the 4 MB page", 0x3FFF00, 0x80001C, 24, 4000, 256, 0x400000},
        {"on into the second page", 0x400000, 0x80001C, 24, 4000, 4000, 0x400000 + 4000},
        {"cut at the default end", 0x3FFF00, 0x400000, 0, 4000, 256, 0},
        {"window end rolls over", 90, 100, 24, 50, 10, 24},
        {"already at the end", 100, 100, 24, 50, 0, 24},
        {"beyond the end", 150, 100, 24, 50, 0, 74},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ioctl(DSP_IOCTL_RESP_SET_ADDR, c.offset), 0);
        ASSERT_EQ(ioctl(DSP_IOCTL_RESP_SET_MAX_ADDR, c.max), 0);
        ASSERT_EQ(ioctl(DSP_IOCTL_RESP_SET_RO_ADDR, c.rollover), 0);
        std::vector<uint8_t> buf(c.count);
        ASSERT_EQ(kernel->read(fd, buf.data(), buf.size()), c.returned);
        EXPECT_EQ(0, std::memcmp(buf.data(), pattern.data() + c.offset, size_t(c.returned)));
        // Where the next read starts shows in the next byte read.
        ASSERT_EQ(ioctl(DSP_IOCTL_RESP_SET_MAX_ADDR, 0x800100), 0);
        uint8_t next = 0;
        ASSERT_EQ(kernel->read(fd, &next, 1), 1);
        EXPECT_EQ(next, pattern[c.offsetAfter]);
        EXPECT_EQ(dsp->dsp().page(), 0x204u);
    }
}

TEST_F(ExchangeTest, DspLogReadAcrossTheRingEnd) {
    // The daemon's log read: window from the read index to the ring's end,
    // rolling over to its start.
    dsp->firmware().log("0123456789abcdef");
    ASSERT_TRUE(exchange(7, kTypeGetLogData));
    ASSERT_EQ(ioctl(DSP_IOCTL_RESP_RESET), 0);
    const auto head = readResponse(24);
    const uint32_t logIndex = loadLe32(head.data() + kLogIndexOffset);
    EXPECT_EQ(logIndex, dsp->firmware().logIndex());
    ASSERT_EQ(ioctl(DSP_IOCTL_RESP_SET_ADDR, 24 + 0), 0);
    ASSERT_EQ(ioctl(DSP_IOCTL_RESP_SET_MAX_ADDR, 0x80001C), 0);
    ASSERT_EQ(ioctl(DSP_IOCTL_RESP_SET_RO_ADDR, 24), 0);
    const auto text = readResponse(logIndex);
    ASSERT_EQ(text.size(), logIndex);
    EXPECT_NE(std::string(text.begin(), text.end()).find("0123456789abcdef"), std::string::npos);
}

TEST_F(ExchangeTest, AsynchronousErrorSignalsTheOwner) {
    ASSERT_EQ(ioctl(DSP_IOCTL_TEST_ASYNC_ERR), 0);
    EXPECT_EQ(sigios(), 1u);
    EXPECT_EQ(asyncErrors(), 0u);

    // Without a registered owner the bits stay and the module says why.
    kernel->setAsync(fd, false);
    kernel->clearLog();
    std::vector<uint8_t> cmd(4, 0);
    ASSERT_EQ(kernel->write(fd, cmd.data(), 4), 4);
    ASSERT_EQ(ioctl(DSP_IOCTL_SEND_CMD), 0);
    EXPECT_EQ(sigios(), 0u);
    EXPECT_TRUE(kernel->logContains("dev->async_queue == NULL"));
    EXPECT_EQ(asyncErrors(), DSP_ASYNC_WR_ERR);
    EXPECT_EQ(asyncErrors(), 0u);
}

TEST_F(ExchangeTest, InvalidPointerFaultsAndChangesNothing) {
    std::vector<uint8_t> cmd(4, 0);
    ASSERT_EQ(kernel->write(fd, cmd.data(), 4), 4);
    ASSERT_EQ(ioctl(DSP_IOCTL_SEND_CMD), 0);     // raises DSP_ASYNC_WR_ERR
    const unsigned long bad = reinterpret_cast<unsigned long>(sim::Kernel::badUserAddress());
    EXPECT_EQ(ioctl(DSP_IOCTL_GET_ASYNC_ERR, bad), -EFAULT);
    EXPECT_EQ(ioctl(DSP_IOCTL_GET_STATUS, bad), -EFAULT);
    EXPECT_EQ(asyncErrors(), DSP_ASYNC_WR_ERR);  // not cleared by the failed read
    uint32_t status = 0xFFFFFFFF;
    EXPECT_EQ(ioctl(DSP_IOCTL_GET_STATUS, reinterpret_cast<unsigned long>(&status)), 0);
    EXPECT_EQ(status, 0u);

    ASSERT_TRUE(waitReadable());
    ASSERT_EQ(ioctl(DSP_IOCTL_RESP_RESET), 0);
    EXPECT_EQ(kernel->read(fd, sim::Kernel::badUserAddress(), 16), -EFAULT);
    EXPECT_EQ(readResponse(16).size(), 16u);     // the failed read consumed nothing
    ASSERT_EQ(ioctl(DSP_IOCTL_NEXT_CMD), 0);

    // A command write from a bad pointer leaves the command buffer as it was.
    EXPECT_EQ(kernel->write(fd, sim::Kernel::badUserAddress(), 12), -EFAULT);
    ASSERT_TRUE(exchange(8, 0x10));
    EXPECT_EQ(dsp->firmware().commands().back().seq, 8u);
}

TEST_F(ExchangeTest, SpuriousDspInterruptIsAcknowledgedAndOnlyOutsideProgrammingAndTransfer) {
    // Ready: reported, and the device becomes readable.
    dsp->firmware().spuriousInterrupt(1000);
    kernel->advance(2000);
    EXPECT_TRUE(kernel->logContains("Detected spurious DSP interrupt."));
    EXPECT_EQ(pollMask(), kReadable);
    EXPECT_FALSE(dsp->dsp().irqAsserted());
    ASSERT_EQ(ioctl(DSP_IOCTL_NEXT_CMD), 0);

    // Programming: acknowledged and reported, state unchanged.
    ASSERT_EQ(ioctl(DSP_IOCTL_PROG_START, 0), 0);
    const uint8_t image[4] = {1, 2, 3, 4};
    ASSERT_EQ(kernel->write(fd, image, 4), 4);
    kernel->clearLog();
    dsp->dsp().raiseIrq();
    kernel->deliver();
    EXPECT_TRUE(kernel->logContains("Detected spurious DSP interrupt."));
    EXPECT_FALSE(dsp->dsp().irqAsserted());
    EXPECT_EQ(pollMask(), kWritable);
    // Still programming: the next write is image, not command.
    ASSERT_EQ(kernel->write(fd, image, 4), 4);
    ASSERT_EQ(ioctl(DSP_IOCTL_PROG_DONE), 0);
    ASSERT_TRUE(exchange(9, 0x10));
}

TEST_F(ExchangeTest, InterruptedWaitForTheLockChangesNothing) {
    kernel->injectFault(sim::Kernel::Fault::DownInterruptible, 0, 4);
    EXPECT_EQ(ioctl(DSP_IOCTL_SEND_CMD), -ERESTARTSYS);
    const uint8_t b[12] = {};
    EXPECT_EQ(kernel->write(fd, b, 12), -ERESTARTSYS);
    uint8_t r[4];
    EXPECT_EQ(kernel->read(fd, r, 4), -ERESTARTSYS);
    EXPECT_EQ(pollMask(), 0);
    kernel->clearFaults();
    EXPECT_EQ(pollMask(), kWritable);
    EXPECT_EQ(dsp->dsp().hostInterrupts(), 1u);  // only the start
}

TEST_F(ExchangeTest, IoctlTable) {
    EXPECT_EQ(ioctl(0x80046406), -ENOTTY);         // number 6 with write direction
    EXPECT_EQ(ioctl(0x80046408), -ENOTTY);
    EXPECT_EQ(ioctl(0x8004650A), -ENOTTY);         // type byte changed
    EXPECT_EQ(ioctl(DSP_IOCTL_TEST), 0);

    kernel->clearLog();
    ASSERT_EQ(ioctl(DSP_IOCTL_TRACE_LEVEL, 9), 0);
    EXPECT_FALSE(kernel->logContains("DSP_IOCTL_TRACE_LEVEL"));
    ASSERT_EQ(ioctl(DSP_IOCTL_TEST), 0);
    EXPECT_TRUE(kernel->logContains("dsp_ioctl() ..."));
    EXPECT_TRUE(kernel->logContains("DSP_IOCTL_TEST ..."));
    ASSERT_EQ(ioctl(DSP_IOCTL_TRACE_LEVEL, 0), 0);
}

TEST_F(ExchangeTest, SecondOpenIsRefusedUntilTheFirstCloses) {
    EXPECT_EQ(kernel->open("/dev/dsp_if"), -ENODEV);
    ASSERT_EQ(kernel->close(fd), 0);
    fd = kernel->open("/dev/dsp_if");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pollMask(), kWritable);
    // Programming again: the write goes to the image address, not the command buffer.
    ASSERT_EQ(ioctl(DSP_IOCTL_SET_PROG_ADDR, 0x100), 0);
    const uint8_t image[4] = {0xca, 0xfe, 0xf0, 0x0d};
    ASSERT_EQ(kernel->write(fd, image, 4), 4);
    EXPECT_EQ(dsp->dsp().memory().readBe32(0x100), 0xcafef00du);
}

}  // namespace
}  // namespace ofdmlink_test
