// /dev/mps_audio: the decoded audio of every FM response in a three-block ring.
#include "dsp_rig.h"

#include "fpga_device.h"

namespace ofdmlink_test {
namespace {

using namespace board::dsp;

// Each test starts with the modules loaded, /dev/dsp_if open and the DSP programmed; the audio
// descriptor stays -1 until a test opens it, and TearDown closes it only then.
class AudioTest : public BoardFixture {
protected:
    AudioTest() : BoardFixture(withFpga()) {}

    void SetUp() override {
        ASSERT_EQ(loadModules(), 0);
        ASSERT_GE(openDsp(), 0);
        program();
    }

    void TearDown() override {
        if (audio >= 0) kernel->close(audio);
    }

    // Runs one FM exchange, reads the 24-byte header, then moves the response from offset 24 to
    // kFmResponseEnd into the sample ring, waits for /dev/dsp_if to poll ready again and commits
    // the packet; with audio open, the move also adds one audio block.
    void fmBlock(uint32_t seq) {
        ASSERT_TRUE(exchange(seq, kTypeFmData));
        ASSERT_EQ(ioctl(DSP_IOCTL_RESP_RESET), 0);
        ASSERT_EQ(readResponse(24).size(), 24u);
        ASSERT_EQ(ioctl(DSP_IOCTL_MOVE_TO_FPGA, kFmResponseEnd), 0);
        std::vector<int> masks;
        ASSERT_EQ(kernel->pollWait({fd}, &masks, 50000000), 1);
        ASSERT_EQ(ioctl(DSP_IOCTL_ACCEPT_PACKET, 1), 0);
    }

    // On a failed or empty read the buffer is left empty while the return value still carries the
    // error or zero.
    long readAudio(std::vector<uint8_t> &buf, size_t count) {
        buf.assign(count, 0);
        const long n = kernel->read(audio, buf.data(), count);
        buf.resize(n > 0 ? size_t(n) : 0);
        return n;
    }

    int audio = -1;
};

// Each 4-byte frame holds two little-endian 16-bit samples, left then right, and both must equal
// the tone at that frame's index, counted from firstFrame.
void expectTone(const std::vector<uint8_t> &b, uint32_t firstFrame) {
    for (size_t at = 0; at + 4 <= b.size(); at += 4) {
        const uint32_t frame = firstFrame + uint32_t(at / 4);
        const int16_t left = int16_t(b[at] | b[at + 1] << 8);
        const int16_t right = int16_t(b[at + 2] | b[at + 3] << 8);
        ASSERT_EQ(left, toneSample(frame)) << frame;
        ASSERT_EQ(right, toneSample(frame)) << frame;
    }
}

TEST_F(AudioTest, EachFmBlockBringsItsToneAndReadsNeverWait) {
    audio = kernel->open("/dev/mps_audio");          // read and write, for the write below
    ASSERT_GE(audio, 0);
    std::vector<uint8_t> buf;
    EXPECT_EQ(readAudio(buf, 4096), 0);
    EXPECT_EQ(kernel->poll(audio), 0);

    fmBlock(1);
    EXPECT_EQ(kernel->poll(audio), kReadable);
    // 1000 bytes are 250 frames, so the next read checks the tone from frame 250; 1000 + 15384 is
    // one whole 0x4000 block.
    EXPECT_EQ(readAudio(buf, 1000), 1000);
    expectTone(buf, 0);
    EXPECT_EQ(readAudio(buf, 20000), 15384);     // the rest of the block
    expectTone(buf, 250);
    EXPECT_EQ(kernel->poll(audio), 0);
    const uint8_t junk[4] = {};
    EXPECT_EQ(kernel->write(audio, junk, 4), 0);
}

TEST_F(AudioTest, FullRingDropsTheNewBlockAndReadsStopAtTheRingEnd) {
    audio = kernel->open("/dev/mps_audio", 0);
    ASSERT_GE(audio, 0);
    for (uint32_t seq = 1; seq <= 4; ++seq) fmBlock(seq);   // the fourth finds no room
    std::vector<uint8_t> buf;
    // Blocks 1 to 3 fill the 0xC000 ring, leaving read and write positions both at 0 afterwards.
    EXPECT_EQ(readAudio(buf, 0xC000 + 100), 0xC000);
    EXPECT_EQ(readAudio(buf, 100), 0);

    // 0x1000 short of the end: a read stops there and goes on from 0.
    fmBlock(5);
    // Blocks 5 and 6 land at 0 and 0x4000, leaving the write position at 0x8000.
    fmBlock(6);
    EXPECT_EQ(readAudio(buf, 0x3000), 0x3000);              // read position 0x3000
    fmBlock(7);                                              // write position back to 0
    EXPECT_EQ(readAudio(buf, 0x5000), 0x5000);              // read position 0x8000
    EXPECT_EQ(readAudio(buf, 0x3000), 0x3000);              // 0xB000, 0x1000 held
    fmBlock(8);                                              // write position 0x4000, 0x5000 held
    EXPECT_EQ(readAudio(buf, 0x8000), 0x1000);              // up to the end
    EXPECT_EQ(readAudio(buf, 0x8000), 0x4000);              // on from 0
    // The last 0x4000 bytes are block 8 from its start, whose tone begins at frame 0.
    expectTone(buf, 0);
}

TEST_F(AudioTest, SecondOpenIsRefusedAndTheFirstKeepsItsRing) {
    audio = kernel->open("/dev/mps_audio", 0);
    ASSERT_GE(audio, 0);
    fmBlock(1);
    EXPECT_EQ(kernel->open("/dev/mps_audio", 0), -EBUSY);
    std::vector<uint8_t> buf;
    EXPECT_EQ(readAudio(buf, 0x4000), 0x4000);
    expectTone(buf, 0);

    // Closed and opened again: an empty ring.
    fmBlock(2);
    // Block 2 arrived while open, yet the reopened ring is empty.
    ASSERT_EQ(kernel->close(audio), 0);
    audio = kernel->open("/dev/mps_audio", 0);
    ASSERT_GE(audio, 0);
    EXPECT_EQ(kernel->poll(audio), 0);
    EXPECT_EQ(readAudio(buf, 100), 0);
}

TEST_F(AudioTest, OpenWithoutMemoryFailsAndTransfersGoOnWithoutAudio) {
    // The allocation failure fails the open, audio_opened stays 0, and the next FM block moves
    // without adding audio.
    kernel->injectFault(sim::Kernel::Fault::Kmalloc, 0, 1);
    EXPECT_EQ(kernel->open("/dev/mps_audio", 0), -ENOMEM);
    kernel->clearFaults();
    fmBlock(1);
    EXPECT_TRUE(procText().find(" audio_opened      0\n") != std::string::npos);
    audio = kernel->open("/dev/mps_audio", 0);
    ASSERT_GE(audio, 0);
    EXPECT_EQ(kernel->poll(audio), 0);
}

TEST_F(AudioTest, BadUserPointerConsumesNothing) {
    audio = kernel->open("/dev/mps_audio", 0);
    ASSERT_GE(audio, 0);
    fmBlock(1);
    // The faulting read leaves the ring untouched, so the whole block is still there.
    EXPECT_EQ(kernel->read(audio, sim::Kernel::badUserAddress(), 100), -EFAULT);
    std::vector<uint8_t> buf;
    EXPECT_EQ(readAudio(buf, 0x4000), 0x4000);
}

}  // namespace
}  // namespace ofdmlink_test
