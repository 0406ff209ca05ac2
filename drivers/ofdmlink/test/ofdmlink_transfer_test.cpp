// The waveform path with wavepump loaded: an FM response moved by DMA into
// the ring's write slot, committed or repeated, and played into the FPGA
// FIFO; the AM copy with its decimation; the ring running full.
#include "ofdmlink_fixture.h"

#include "fpga_device.h"
#include "platform/kernel/sim_dma4xx.h"
#include "wavepump.h"

namespace ofdmlink_test {
namespace {

using namespace board::dsp;

constexpr uint32_t kRing = sim::Kernel::kSampleMemory;
constexpr uint32_t kSlotBytes = 276480;
constexpr uint32_t kFifoOffset = 24;

uint32_t slotPhys(unsigned slot) { return kRing + kFifoOffset + slot * kSlotBytes; }

// The sample a FIFO record's two units carry, as the ring held it in memory.
uint32_t recordWord(const board::SampleRecord &r) {
    const uint8_t b[4] = {uint8_t(r.first >> 8), uint8_t(r.first), uint8_t(r.second >> 8), uint8_t(r.second)};
    return le32(b);
}

class TransferTest : public BoardFixture {
protected:
    void SetUp() override {
        fpgaOnBus = true;
        BoardFixture::SetUp();
        ASSERT_EQ(loadModules(), 0);
        ASSERT_GE(openDsp(), 0);
        program();
        sigios();
        kernel->mknod("/dev/fpga_if", kernel->majorOf("FPGA Driver"), 0);
        fpgaFd = kernel->open("/dev/fpga_if");
        ASSERT_GE(fpgaFd, 0);
    }

    std::vector<uint8_t> ram(uint32_t phys, uint32_t len) {
        const uint8_t *p = kernel->board().memory(phys, len);
        return p ? std::vector<uint8_t>(p, p + len) : std::vector<uint8_t>();
    }

    // The daemon's FM data exchange up to the transfer.
    void fmResponse(uint32_t seq, uint32_t windowEnd = kFmResponseEnd) {
        ASSERT_TRUE(exchange(seq, kTypeFmData));
        ASSERT_EQ(ioctl(DSP_IOCTL_RESP_RESET), 0);
        ASSERT_EQ(readResponse(24).size(), 24u);
        ASSERT_EQ(ioctl(DSP_IOCTL_MOVE_TO_FPGA, windowEnd), 0);
        std::vector<int> masks;
        ASSERT_EQ(kernel->pollWait({fd}, &masks, 50000000), 1);
        ASSERT_EQ(masks[0], kWritable);
    }

    void amResponse(uint32_t seq, uint32_t symbols) {
        dsp->firmware().setAmSymbols(symbols);
        ASSERT_TRUE(exchange(seq, kTypeAmData));
        ASSERT_EQ(ioctl(DSP_IOCTL_RESP_RESET), 0);
        ASSERT_EQ(readResponse(24).size(), 24u);
        ASSERT_EQ(ioctl(DSP_IOCTL_COPY_TO_FPGA, 24 + symbols * kAmSymbolBytes), 0);
        ASSERT_EQ(pollMask(), kWritable);
    }

    uint32_t fifoPackets() {
        uint32_t n = 0;
        EXPECT_EQ(kernel->ioctl(fpgaFd, FPGA_IOCTL_GET_FIFO_PKTS, reinterpret_cast<unsigned long>(&n)), 0);
        return n;
    }

    // The sequence number of every whole packet that entered the FIFO, in order.
    std::vector<uint32_t> packetsPlayed() {
        fpgaDevice->sync();
        const auto &entered = fpgaDevice->model().fifo().entered();
        std::vector<uint32_t> seqs;
        for (size_t i = 0; i + 69120 <= entered.size(); i += 69120) {
            const uint32_t w = recordWord(entered[i]);
            seqs.push_back(w == 0xFFFFFFFFu ? 0xFFFFFFFFu : sampleSeq(w));
            // Every sample of the packet is the next one of the same response.
            for (uint32_t k = 1; k < 69120; k += 997) {
                const uint32_t v = recordWord(entered[i + k]);
                if (w == 0xFFFFFFFFu)
                    EXPECT_EQ(v, 0xFFFFFFFFu);
                else
                    EXPECT_EQ(v, sampleWord(sampleSeq(w), k)) << "packet " << i / 69120 << " sample " << k;
            }
        }
        return seqs;
    }

};

TEST_F(TransferTest, FmResponseMovesByDmaIntoTheSlotAndPlaysInOrder) {
    fmResponse(0x101);
    // The head up to the 32-byte boundary by the processor, the rest by
    // channel 3: one chunk of 262112 bytes and the remainder.
    std::vector<sim::Dma4xx::Transfer> chunks;
    for (const auto &t : kernel->dma().transfers())
        if (t.channel == 3) chunks.push_back(t);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].source, board::DspBoard::kMemPhys + 32);
    EXPECT_EQ(chunks[0].destination, slotPhys(2) + 8);
    EXPECT_EQ(chunks[0].bytes, 262112u);
    EXPECT_EQ(chunks[1].bytes, kFmSampleBytes - 8 - 262112);

    // Exactly the samples fill the slot; the slot behind it keeps its fill.
    const auto slot = ram(slotPhys(2), kSlotBytes + 16);
    for (uint32_t i = 0; i < kFmSamples; ++i) ASSERT_EQ(le32(&slot[4 * i]), sampleWord(0x101, i)) << i;
    for (uint32_t i = kSlotBytes; i < kSlotBytes + 16; ++i) EXPECT_EQ(slot[i], 0xFF) << i;

    // Committed, it plays after the two fill packets.
    ASSERT_EQ(ioctl(DSP_IOCTL_ACCEPT_PACKET, 1), 0);
    ASSERT_EQ(kernel->ioctl(fpgaFd, FPGA_IOCTL_FIFO_ENABLE_READ, 0), 0);
    kernel->advance(300000000);
    const auto played = packetsPlayed();
    ASSERT_GE(played.size(), 3u);
    EXPECT_EQ(played[0], 0xFFFFFFFFu);
    EXPECT_EQ(played[1], 0xFFFFFFFFu);
    EXPECT_EQ(played[2], 0x101u);
}

TEST_F(TransferTest, TransferNeverWritesPastTheSlotWhateverTheWindow) {
    fmResponse(0x102, 0x400000);
    const auto slot = ram(slotPhys(2), kSlotBytes + 64);
    EXPECT_EQ(le32(&slot[kSlotBytes - 4]), sampleWord(0x102, kFmSamples - 1));
    for (uint32_t i = kSlotBytes; i < kSlotBytes + 64; ++i) ASSERT_EQ(slot[i], 0xFF) << i;
    uint32_t moved = 0;
    for (const auto &t : kernel->dma().transfers())
        if (t.channel == 3) moved += t.bytes;
    EXPECT_EQ(moved + 8, kSlotBytes);
}

TEST_F(TransferTest, WindowsOutsideTheFirstPageAreRefused) {
    ASSERT_TRUE(exchange(0x103, kTypeFmData));
    ASSERT_EQ(ioctl(DSP_IOCTL_RESP_RESET), 0);
    ASSERT_EQ(readResponse(24).size(), 24u);
    const auto before = ram(slotPhys(2), 64);
    // The FM transfer answers 0 like every command and says why in the log;
    // the AM copy refuses with -EINVAL.
    const struct {
        const char *name;
        uint32_t cmd;
        uint32_t end;
        int rc;
    } cases[] = {
        {"FM beyond 4 MB", DSP_IOCTL_MOVE_TO_FPGA, 0x400001, 0},
        {"FM behind the read offset", DSP_IOCTL_MOVE_TO_FPGA, 20, 0},
        {"AM beyond 4 MB", DSP_IOCTL_COPY_TO_FPGA, 0x400001, -EINVAL},
        {"AM behind the read offset", DSP_IOCTL_COPY_TO_FPGA, 20, -EINVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ioctl(c.cmd, c.end), c.rc);
        EXPECT_EQ(pollMask(), kReadable);            // still waiting for its transfer
    }
    EXPECT_EQ(ram(slotPhys(2), 64), before);
    EXPECT_TRUE(kernel->logContains("> 4MB - not supported"));
}

TEST_F(TransferTest, RejectedBlockIsNeverPlayedAndTheRingRepeatsInstead) {
    fmResponse(1);
    ASSERT_EQ(ioctl(DSP_IOCTL_ACCEPT_PACKET, 1), 0);
    fmResponse(2);
    ASSERT_EQ(ioctl(DSP_IOCTL_ACCEPT_PACKET, 0), 0);
    // A verdict before its block: the block that follows is repeated too.
    ASSERT_EQ(ioctl(DSP_IOCTL_ACCEPT_PACKET, 0), 0);
    fmResponse(3);
    ASSERT_EQ(ioctl(DSP_IOCTL_ACCEPT_PACKET, 1), 0);
    fmResponse(4);
    ASSERT_EQ(ioctl(DSP_IOCTL_ACCEPT_PACKET, 1), 0);
    EXPECT_EQ(fifoPackets(), 2u + 4u);

    ASSERT_EQ(kernel->ioctl(fpgaFd, FPGA_IOCTL_FIFO_ENABLE_READ, 0), 0);
    kernel->advance(600000000);
    const auto played = packetsPlayed();
    ASSERT_GE(played.size(), 6u);
    // Two fills, the first block, two repeats of whatever was playing, the fourth.
    EXPECT_EQ(std::count(played.begin(), played.begin() + 5, 2u), 0);
    EXPECT_EQ(std::count(played.begin(), played.begin() + 5, 3u), 0);
    EXPECT_EQ(played[5], 4u);
    EXPECT_NE(std::find(played.begin(), played.end(), 1u), played.end());
}

TEST_F(TransferTest, FullRingIsResetAndTheBlockGoesIntoTheFreshSlot) {
    for (uint32_t seq = 1; seq <= 5; ++seq) {
        fmResponse(seq);
        ASSERT_EQ(ioctl(DSP_IOCTL_ACCEPT_PACKET, 1), 0);
    }
    EXPECT_EQ(fifoPackets(), 7u);
    EXPECT_EQ(sigios(), 0u);
    fmResponse(6);
    EXPECT_TRUE(kernel->logContains("Ferrow FIFO is full"));
    EXPECT_EQ(sigios(), 1u);
    EXPECT_EQ(asyncErrors(), DSP_ASYNC_FIFO_FULL);
    EXPECT_EQ(fifoPackets(), 2u);
    EXPECT_EQ(le32(ram(slotPhys(2), 4).data()), sampleWord(6, 0));
}

TEST_F(TransferTest, ChunkEndingInErrorIsReportedClearedAndRunAgain) {
    kernel->dma().injectError(3);
    fmResponse(0x110);
    EXPECT_TRUE(kernel->logContains("DMA_CH0_ERR detected on DMA channel 3 status 0x"));
    EXPECT_TRUE(kernel->logContains("Terminal count not reached on DMA channel 3 status 0x"));
    // Channel 3's bits are cleared, and the chunk ran again from where it was.
    EXPECT_EQ(kernel->dma().status() & 0x11100100u, 0u);
    const auto slot = ram(slotPhys(2), kSlotBytes);
    for (uint32_t i = 0; i < kFmSamples; ++i) ASSERT_EQ(le32(&slot[4 * i]), sampleWord(0x110, i)) << i;
    ASSERT_EQ(ioctl(DSP_IOCTL_ACCEPT_PACKET, 1), 0);
    EXPECT_EQ(fifoPackets(), 3u);
}

struct AmCase {
    int decimation;
    uint32_t symbolsPerResponse;
    uint32_t responses;
};

TEST_F(TransferTest, AmCopyKeepsOneWordInOneAndAHalfTimesTheDecimation) {
    const AmCase cases[] = {{1, 16, 1}, {2, 8, 2}, {4, 16, 1}, {4, 4, 4}};
    uint32_t seq = 0x200;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.decimation);
        ASSERT_EQ(kernel->ioctl(fpgaFd, FPGA_IOCTL_FIFO_RESET, 0), 0);
        ASSERT_EQ(ioctl(DSP_IOCTL_SET_AM_DECIMATION, c.decimation), 0);
        const uint32_t perSymbol = 1080 * 4 / c.decimation;  // bytes a symbol takes in the slot
        const uint32_t first = seq;
        for (uint32_t r = 0; r < c.responses; ++r) {
            const uint32_t before = fifoPackets();
            amResponse(seq++, c.symbolsPerResponse);
            // Only the sixteenth symbol completes a packet.
            ASSERT_EQ(ioctl(DSP_IOCTL_ACCEPT_PACKET, 1), 0);
            EXPECT_EQ(fifoPackets(), before + (r + 1 == c.responses ? 1u : 0u));
        }
        const auto slot = ram(slotPhys(2), 16 * perSymbol + 4);
        for (uint32_t k = 0; k < 16 * perSymbol / 4; ++k) {
            const uint32_t perResponse = c.symbolsPerResponse * perSymbol / 4;
            const uint32_t i = k % perResponse;
            const uint32_t source = c.decimation == 1 ? i + (i + 1) / 2 : i * 3 * uint32_t(c.decimation) / 2;
            ASSERT_EQ(le32(&slot[4 * k]), sampleWord(first + k / perResponse, source)) << k;
        }
        // Nothing behind the packet.
        EXPECT_EQ(le32(&slot[16 * perSymbol]), 0xFFFFFFFFu);
        EXPECT_FALSE(kernel->logContains("AM symbol mismatch"));
    }
}

TEST_F(TransferTest, AmInputBeyondTheSixteenthSymbolIsReportedAndNotWritten) {
    ASSERT_EQ(ioctl(DSP_IOCTL_SET_AM_DECIMATION, 4), 0);
    amResponse(0x300, 20);
    EXPECT_TRUE(kernel->logContains("AM symbol mismatch"));
    const auto slot = ram(slotPhys(2), 16 * 1080 + 64);
    EXPECT_EQ(le32(&slot[16 * 1080 - 4]), sampleWord(0x300, (16 * 270 - 1) * 6));
    for (uint32_t i = 16 * 1080; i < slot.size(); ++i) ASSERT_EQ(slot[i], 0xFF) << i;
    ASSERT_EQ(ioctl(DSP_IOCTL_ACCEPT_PACKET, 1), 0);
    EXPECT_EQ(fifoPackets(), 3u);
}

TEST_F(TransferTest, AmCopyStopsAtTheEndOfASlotShorterThanItsPacket) {
    // The ring set up for decimation 4 while the DSP copy still keeps two
    // words in three: sixteen symbols would need four slots' worth.
    constexpr uint32_t kShortSlot = 17280;
    ASSERT_EQ(kernel->ioctl(fpgaFd, FPGA_IOCTL_SET_PACKET_SIZE, kShortSlot), 0);
    ASSERT_EQ(ioctl(DSP_IOCTL_SET_AM_DECIMATION, 1), 0);
    amResponse(0x310, 16);
    EXPECT_TRUE(kernel->logContains("AM data reaches the end of the ring slot"));
    const uint32_t slot2 = kRing + kFifoOffset + 2 * kShortSlot;
    const auto mem = ram(slot2, 2 * kShortSlot);
    constexpr uint32_t kLast = kShortSlot / 4 - 1;   // words 0, 2, 3, 5, 6, ... kept
    EXPECT_EQ(le32(&mem[kShortSlot - 4]), sampleWord(0x310, kLast + (kLast + 1) / 2));
    for (uint32_t i = kShortSlot; i < mem.size(); ++i) ASSERT_EQ(mem[i], 0xFF) << i;
    // The packet never completed, so nothing is committed.
    ASSERT_EQ(ioctl(DSP_IOCTL_ACCEPT_PACKET, 1), 0);
    EXPECT_EQ(fifoPackets(), 2u);
}

TEST_F(TransferTest, AmSymbolCountStartsAgainWithTheSlotAfterARingReset) {
    ASSERT_EQ(ioctl(DSP_IOCTL_SET_AM_DECIMATION, 1), 0);
    amResponse(0x400, 8);                            // half a packet in slot 2
    // Five rejected FM blocks owe five repeats: the ring is full.
    for (uint32_t seq = 1; seq <= 5; ++seq) {
        fmResponse(seq);
        ASSERT_EQ(ioctl(DSP_IOCTL_ACCEPT_PACKET, 0), 0);
    }
    EXPECT_EQ(fifoPackets(), 7u);
    amResponse(0x401, 8);                            // finds no slot: reset
    EXPECT_EQ(asyncErrors(), DSP_ASYNC_FIFO_FULL);
    // The eight symbols start the fresh slot; the packet is not complete.
    EXPECT_EQ(le32(ram(slotPhys(2), 4).data()), sampleWord(0x401, 0));
    ASSERT_EQ(ioctl(DSP_IOCTL_ACCEPT_PACKET, 1), 0);
    EXPECT_EQ(fifoPackets(), 2u);
    amResponse(0x402, 8);
    ASSERT_EQ(ioctl(DSP_IOCTL_ACCEPT_PACKET, 1), 0);
    EXPECT_EQ(fifoPackets(), 3u);
}

TEST_F(TransferTest, DspInterruptDuringTheTransferIsOnlyAcknowledged) {
    kernel->dma().setCopyRate(100000000);           // 100 MB/s: the chunks take time
    ASSERT_TRUE(exchange(0x500, kTypeFmData));
    ASSERT_EQ(ioctl(DSP_IOCTL_RESP_RESET), 0);
    ASSERT_EQ(readResponse(24).size(), 24u);
    ASSERT_EQ(ioctl(DSP_IOCTL_MOVE_TO_FPGA, kFmResponseEnd), 0);
    EXPECT_EQ(pollMask(), 0);
    // A second transfer request while one runs changes nothing.
    EXPECT_EQ(ioctl(DSP_IOCTL_MOVE_TO_FPGA, kFmResponseEnd), 0);
    EXPECT_TRUE(kernel->logContains("DMA transfer is already in progress."));

    const unsigned acks = dsp->dsp().acknowledges();
    dsp->dsp().raiseIrq();
    kernel->advance(1000);
    EXPECT_EQ(dsp->dsp().acknowledges(), acks + 1);
    EXPECT_EQ(pollMask(), 0);                        // still transferring
    std::vector<int> masks;
    ASSERT_EQ(kernel->pollWait({fd}, &masks, 50000000), 1);
    EXPECT_EQ(masks[0], kWritable);
    const auto slot = ram(slotPhys(2), kSlotBytes);
    EXPECT_EQ(le32(&slot[kSlotBytes - 4]), sampleWord(0x500, kFmSamples - 1));
}

TEST_F(TransferTest, EveryTraceLinePrintsAtTheHighestLevel) {
    ASSERT_EQ(ioctl(DSP_IOCTL_TRACE_LEVEL, 9), 0);
    kernel->clearLog();
    fmResponse(0x700);
    ASSERT_EQ(ioctl(DSP_IOCTL_ACCEPT_PACKET, 1), 0);
    amResponse(0x701, 16);
    ASSERT_EQ(ioctl(DSP_IOCTL_ACCEPT_PACKET, 0), 0);
    for (const char *line : {
             "dsp_ioctl() ...", "dsp_send_cmd() ...", "dsp_pci_interrupt() ...", "DSP_IOCTL_RESP_RESET ... ",
             "dsp_move_to_fpga(24->292888) ...", "dsp_move_to_fpga: Copying 8 bytes from ",
             "dsp_move_to_fpga: DMA xfer 262112 bytes from ", "dsp_dma_interrupt: DMA xfer 14360 bytes from ",
             "dsp_copy_to_fpga(24->103704) ...", "dsp_poll("}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(kernel->logContains(line));
    }
    ASSERT_EQ(ioctl(DSP_IOCTL_TRACE_LEVEL, 0), 0);
}

// Channel 3 finishing a copy nobody in the module started.
void strayCompletion(sim::Kernel &kernel) {
    sim::Board &b = kernel.board();
    b.writeDcr(0x119, 16);                                   // count: 16 words
    b.writeDcr(0x11a, kRing);                                // destination
    b.writeDcr(0x11b, kRing + 0x100);                        // source
    b.writeDcr(0x118, 0x80000000u | 0x40000000u | (2u << 26) | (2u << 21) | 0x03000000u);
    kernel.deliver();
    kernel.advance(1000);
}

TEST_F(TransferTest, StrayCompletionMasksItsLineUntilTheNextProgrammingCycle) {
    sim::Board &b = kernel->board();
    strayCompletion(*kernel);
    size_t reports = 0;
    for (const auto &line : kernel->log()) {
        if (line.text.find("Detected spurious DSP interrupt.") != std::string::npos) ++reports;
        EXPECT_EQ(line.text.find("BUG"), std::string::npos) << line.text;
    }
    EXPECT_EQ(reports, 1u);
    EXPECT_FALSE(b.line(8));

    // The next programming cycle takes the line back: transfers complete again.
    program();
    fmResponse(0x600);
    EXPECT_EQ(le32(ram(slotPhys(2), 4).data()), sampleWord(0x600, 0));
}

TEST_F(TransferTest, MaskedCompletionLineIsGivenBackAtUnload) {
    strayCompletion(*kernel);
    ASSERT_EQ(kernel->close(fd), 0);
    fd = -1;
    ASSERT_EQ(kernel->rmmod("ofdmlink"), 0);
    ASSERT_EQ(kernel->insmod("ofdmlink.o"), 0);
    ASSERT_GE(openDsp(), 0);
    program();
    fmResponse(0x601);
    EXPECT_EQ(le32(ram(slotPhys(2), 4).data()), sampleWord(0x601, 0));
}

}  // namespace
}  // namespace ofdmlink_test
