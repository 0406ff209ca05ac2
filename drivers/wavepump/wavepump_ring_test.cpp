// The sample ring: what reaches the FPGA FIFO, in which chunks, and what
// the daemon is told about it.
#include <gtest/gtest.h>

#include "fpga_regs.h"
#include "wavepump_fixture.h"

namespace wavepump_test {
namespace {

using namespace board;
using namespace board::fpga;

// Runs the wavepump driver in a simulated kernel and FPGA and checks the ring from outside: which
// samples enter the FPGA FIFO and in what order, how slots are cut into DMA chunks, and what the
// queue counts report. It also covers a full ring, a failed chunk, a failed mapping and bad packet
// sizes. A packet written with first value v carries samples v, v+1, and so on, which run()
// rebuilds for comparison. Slot addresses are checked against kRingBase + 24, the driver's default
// first-slot offset of 0x18.
const uint32_t kSmall = 17280;  // one chunk, 4320 samples
const uint32_t kSmallSamples = kSmall / 4;

std::vector<uint32_t> run(uint32_t first, uint32_t n) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < n; ++i) v.push_back(first + i);
    return v;
}

std::vector<uint32_t> same(uint32_t value, uint32_t n) { return std::vector<uint32_t>(n, value); }

void append(std::vector<uint32_t> &to, const std::vector<uint32_t> &more) { to.insert(to.end(), more.begin(), more.end()); }

struct StreamRig : Rig {
    // Setting the packet size resets the ring, so each stream test starts with two fill slots of
    // kSmall bytes and FIFO reading enabled.
    StreamRig() {
        open();
        loadPeer();
        EXPECT_EQ(ioctl(FPGA_IOCTL_SET_PACKET_SIZE, kSmall), 0);
        ioctl(FPGA_IOCTL_FIFO_ENABLE_READ);
    }
    // Plays until the FIFO has taken this many samples.
    void playUntilEntered(size_t n) {
        // Stops once n samples have entered, or after 10 simulated seconds.
        kernel.runUntil([&] { return entered().size() >= n; }, kernel.now() + 10 * kSecond);
    }
};

TEST(WavepumpRingStream, FillFirstThenCommittedPacketsInOrderThenTheLastAgainWithAnUnderflow) {
    StreamRig rig;
    // After the two fill slots come A and B; when B ends nothing else is committed, so
    // fifo_rd_packet keeps B and it plays again.
    ASSERT_EQ(rig.writePacket(1000000, kSmall), 0);
    ASSERT_EQ(rig.writePacket(2000000, kSmall), 0);
    rig.playUntilEntered(5 * kSmallSamples);

    std::vector<uint32_t> expected;
    append(expected, same(0xffffffff, 2 * kSmallSamples));  // the two fill packets after the reset
    append(expected, run(1000000, kSmallSamples));
    append(expected, run(2000000, kSmallSamples));
    append(expected, run(2000000, kSmallSamples));  // nothing more committed: played again
    std::vector<uint32_t> got = rig.entered();
    got.resize(expected.size());
    EXPECT_EQ(got, expected);

    // One underflow record each time the last packet starts again.
    const std::vector<fpga_info_t> events = rig.readEvents();
    ASSERT_FALSE(events.empty());
    for (const fpga_info_t &e : events) {
        EXPECT_EQ(e.buffer_underflow, 1);
        EXPECT_EQ(e.dpll_update, 0);
        EXPECT_EQ(e.clk_change, 0);
    }
    // Only the slot being replayed is still counted.
    EXPECT_EQ(rig.get(FPGA_IOCTL_GET_FIFO_PKTS), 1u);
}

TEST(WavepumpRingStream, ARepeatPlaysThePacketBeingPlayedOnceMore) {
    StreamRig rig;
    ASSERT_EQ(rig.writePacket(1000000, kSmall), 0);
    ASSERT_EQ(rig.writePacket(2000000, kSmall), 0);
    ASSERT_EQ(rig.writePacket(3000000, kSmall), 0);
    // One sample past the fill means A's slot is playing; the assert checks that B has not
    // started.
    rig.playUntilEntered(2 * kSmallSamples + 1);  // A is being played
    ASSERT_LT(rig.entered().size(), 3u * kSmallSamples);
    rig.repeat();
    // A playing, B, C and the owed repeat make 4.
    EXPECT_EQ(rig.get(FPGA_IOCTL_GET_FIFO_PKTS), 4u);
    rig.playUntilEntered(7 * kSmallSamples);
    std::vector<uint32_t> expected;
    append(expected, same(0xffffffff, 2 * kSmallSamples));
    append(expected, run(1000000, kSmallSamples));
    append(expected, run(1000000, kSmallSamples));
    append(expected, run(2000000, kSmallSamples));
    append(expected, run(3000000, kSmallSamples));
    // The second C is an underflow replay, not the repeat.
    append(expected, run(3000000, kSmallSamples));
    std::vector<uint32_t> got = rig.entered();
    got.resize(expected.size());
    EXPECT_EQ(got, expected);
    // The owed play is no underflow: records come only once C plays again.
    rig.fpga.sync();
    const std::vector<fpga_info_t> events = rig.readEvents();
    ASSERT_FALSE(events.empty());
    // The repeat posts no record, so records come only from C's replays.
    EXPECT_LE(events.size(), 2u);
}

TEST(WavepumpRingStream, ClearSampleFillsAResetRingAndReplacesFinishedSlots) {
    StreamRig rig;
    rig.ioctl(FPGA_IOCTL_SET_CLEAR_FIFO, 1);
    rig.ioctl(FPGA_IOCTL_SET_CLEAR_I, 0x1234);
    rig.ioctl(FPGA_IOCTL_SET_CLEAR_Q, 0x15678);  // the low 16 bits count
    // The reset writes the clear sample into every slot in place of the all-ones fill.
    rig.ioctl(FPGA_IOCTL_FIFO_RESET);
    rig.ioctl(FPGA_IOCTL_FIFO_ENABLE_READ);
    ASSERT_EQ(rig.writePacket(1000000, kSmall), 0);
    rig.playUntilEntered(4 * kSmallSamples);
    // Q then I, each little-endian: bytes 78 56 34 12.
    const uint32_t clear = 0x78563412;
    std::vector<uint32_t> expected;
    append(expected, same(clear, 2 * kSmallSamples));
    append(expected, run(1000000, kSmallSamples));
    append(expected, same(clear, kSmallSamples));  // the replayed slot was cleared when it ended
    std::vector<uint32_t> got = rig.entered();
    got.resize(expected.size());
    EXPECT_EQ(got, expected);
}

TEST(WavepumpRingStream, AChunkThatFailsIsSentAgainAndTheCountsStayRight) {
    StreamRig rig;
    // The first transfer on channel 0 fails; the handler logs it, and the same chunk is sent
    // again.
    rig.kernel.dma().injectError(0);
    ASSERT_EQ(rig.writePacket(1000000, kSmall), 0);
    rig.playUntilEntered(3 * kSmallSamples);
    EXPECT_TRUE(rig.kernel.logContains("DMA_CH0_ERR detected on DMA channel 0"));
    EXPECT_TRUE(rig.kernel.logContains("Terminal count not reached on DMA channel 0"));
    // Nothing is duplicated or lost: the retried chunk takes the failed one's place.
    std::vector<uint32_t> expected;
    append(expected, same(0xffffffff, 2 * kSmallSamples));
    append(expected, run(1000000, kSmallSamples));
    std::vector<uint32_t> got = rig.entered();
    got.resize(expected.size());
    EXPECT_EQ(got, expected);
}

TEST(WavepumpRingStream, AResetStopsTheRunningChunkAndTheStreamStartsAgainAtSlotZero) {
    Rig rig;
    rig.open();
    rig.loadPeer();
    ASSERT_EQ(rig.ioctl(FPGA_IOCTL_SET_PACKET_SIZE, kSmall), 0);
    ASSERT_EQ(rig.writePacket(1000000, kSmall), 0);
    rig.kernel.advance(50 * kMs);  // FIFO not read: a chunk waits for room
    ASSERT_TRUE(rig.kernel.dma().busy(0));
    // The reset stops the waiting chunk and discards A; the ring starts again with two fill slots
    // before B.
    ASSERT_EQ(rig.ioctl(FPGA_IOCTL_FIFO_RESET), 0);
    EXPECT_FALSE(rig.kernel.dma().busy(0));
    const size_t before = rig.entered().size();
    rig.ioctl(FPGA_IOCTL_FIFO_ENABLE_READ);
    ASSERT_EQ(rig.writePacket(2000000, kSmall), 0);
    rig.kernel.runUntil([&] { return rig.entered().size() >= before + 3 * kSmallSamples; },
                        rig.kernel.now() + 10 * kSecond);
    std::vector<uint32_t> expected = same(0xffffffff, 2 * kSmallSamples);
    append(expected, run(2000000, kSmallSamples));
    std::vector<uint32_t> got = rig.entered();
    // Samples that entered before the reset are left out of the comparison.
    got.erase(got.begin(), got.begin() + static_cast<long>(before));
    got.resize(expected.size());
    EXPECT_EQ(got, expected);
}

TEST(WavepumpRingQueue, AChunkSentAgainIsCountedOnce) {
    Rig rig;
    rig.open();
    rig.loadPeer();
    rig.kernel.dma().injectError(0);
    ASSERT_EQ(rig.writePacket(1000000, kFmPacket), 0);  // the first chunk fails and goes again
    rig.ioctl(FPGA_IOCTL_FIFO_ENABLE_READ);
    rig.kernel.advance(10 * kMs);  // still inside the fill packet's first chunk
    rig.fpga.sync();
    const uint32_t played = static_cast<uint32_t>(rig.fpga.model().fifo().left().size());
    ASSERT_GT(played, 0u);
    // Queued plus played must equal the two fill slots and A exactly. This holds only if the
    // failed chunk's samples go back into partial_samples before the retry.
    EXPECT_EQ(rig.get(FPGA_IOCTL_GET_SAMPLES_QUEUED) + played, 3 * kFmPacket / 4);
}

TEST(WavepumpRingChunks, AnFmPacketGoesOutInThreeChunks) {
    Rig rig;
    rig.open();
    rig.loadPeer();
    rig.ioctl(FPGA_IOCTL_FIFO_ENABLE_READ);
    ASSERT_EQ(rig.writePacket(7, kFmPacket), 0);
    rig.kernel.runUntil([&] { return rig.kernel.dma().transfers().size() >= 4; }, rig.kernel.now() + kSecond);
    const std::vector<sim::Dma4xx::Transfer> &t = rig.kernel.dma().transfers();
    ASSERT_GE(t.size(), 4u);
    // The first three chunks read fill slot 0; the fourth is fill slot 1's first chunk, one slot
    // further on.
    const uint32_t slot0 = kRingBase + 24;
    const uint32_t sizes[] = {129600, 129600, 17280, 129600};
    // 129600 + 129600 + 17280 bytes make one slot of kFmPacket bytes, so the fourth source is one
    // whole slot past slot 0.
    const uint32_t sources[] = {slot0, slot0 + 129600, slot0 + 259200, slot0 + kFmPacket};
    for (unsigned i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t[i].channel, 0u);
        EXPECT_EQ(t[i].bytes, sizes[i]);
        EXPECT_EQ(t[i].source, sources[i]);
        EXPECT_FALSE(t[i].error);
    }
}

TEST(WavepumpRingQueue, SamplesQueuedCountsEverySampleNotYetPlayed) {
    Rig rig;
    rig.open();
    rig.loadPeer();
    const uint32_t packet = kFmPacket / 4;
    // Two fill slots, with no chunk started yet.
    EXPECT_EQ(rig.get(FPGA_IOCTL_GET_SAMPLES_QUEUED), 2 * packet);  // right after load
    uint32_t phys = 0;
    ASSERT_EQ(rig.takeSlot(&phys), 0);
    // The writer's first slot is slot 2.
    EXPECT_EQ(phys, kRingBase + 24 + 2 * kFmPacket);
    EXPECT_EQ(rig.get(FPGA_IOCTL_GET_SAMPLES_QUEUED), 3 * packet);  // a held slot counts whole
    ASSERT_EQ(rig.kernel.ioctl(rig.peer, RINGPEER_COMMIT, 0), 0);
    // Committing moves the held slot into num_packets, so the total stays at 3 packets.
    EXPECT_EQ(rig.get(FPGA_IOCTL_GET_SAMPLES_QUEUED), 3 * packet);  // DMA and FIFO hold their part
    rig.ioctl(FPGA_IOCTL_FIFO_ENABLE_READ);
    for (uint64_t t : {13 * kMs, 100 * kMs, 150 * kMs}) {
        SCOPED_TRACE(t);
        rig.kernel.advance(t);
        rig.fpga.sync();
        const uint32_t played = static_cast<uint32_t>(rig.fpga.model().fifo().left().size());
        // Each sample that has left the FIFO is subtracted exactly once, whatever chunk is
        // running.
        EXPECT_EQ(rig.get(FPGA_IOCTL_GET_SAMPLES_QUEUED), 3 * packet - played);
    }
}

TEST(WavepumpRingQueue, AFullRingHasNoSlotAndRefusesACommit) {
    Rig rig;
    rig.open();
    rig.loadPeer();
    // Two fill slots plus five commits fill all seven slots.
    for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(rig.writePacket(i * 100, 16), 0) << i;
    EXPECT_EQ(rig.get(FPGA_IOCTL_GET_FIFO_PKTS), 7u);
    EXPECT_EQ(rig.takeSlot(), -ENOSPC);
    EXPECT_EQ(rig.kernel.ioctl(rig.peer, RINGPEER_COMMIT, 0), -ENOSPC);
    // wrptr has wrapped from 2 past 6 back to 0, and rdptr is still 0.
    EXPECT_TRUE(rig.kernel.logContains("FIFO overflow error (7, 7, 0, 0)"));
    EXPECT_EQ(rig.get(FPGA_IOCTL_GET_FIFO_PKTS), 7u);
    EXPECT_EQ(rig.get(FPGA_IOCTL_GET_ASYNC_ERR), static_cast<uint32_t>(FPGA_ASYNC_FIFO_OF_ERR));
    // A reset gives the writer a slot again, with its addresses fetched anew.
    rig.kernel.ioctl(rig.peer, RINGPEER_RESET, 0);
    uint32_t phys = 0;
    EXPECT_EQ(rig.takeSlot(&phys), 0);
    // The reset rewinds wrptr to slot 2.
    EXPECT_EQ(phys, kRingBase + 24 + 2 * kFmPacket);
}

// Counts occurrences of what in the kernel log, overlapping ones included.
size_t reportsOf(const sim::Kernel &kernel, const std::string &what) {
    const std::string log = kernel.logText();
    size_t n = 0;
    for (size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) ++n;
    return n;
}

TEST(WavepumpRingQueue, ARingThatCouldNotBeMappedOffersNoSlotAndSaysSoUntilAResetMapsIt) {
    sim::Kernel kernel;
    board::FpgaDevice device(kernel);
    ASSERT_EQ(kernel.insmod("pinctl.o"), 0);
    kernel.injectFault(sim::Kernel::Fault::Ioremap, 1);  // the registers map, the ring does not
    ASSERT_EQ(kernel.insmod("wavepump.o"), 0);
    kernel.clearFaults();
    EXPECT_TRUE(kernel.logContains("ERROR in wavepump::fifo_reset(): "));
    EXPECT_EQ(reportsOf(kernel, "fifo_ptr could not be assigned\n"), 1u);  // one failure, one report
    kernel.mknod("/dev/fpga_if", static_cast<unsigned>(kernel.majorOf("FPGA Driver")), 0);
    const int fd = kernel.open("/dev/fpga_if");
    uint32_t word = 0;
    kernel.ioctl(fd, FPGA_IOCTL_GET_ASYNC_ERR, reinterpret_cast<unsigned long>(&word));
    EXPECT_EQ(word, static_cast<uint32_t>(FPGA_ASYNC_NOMEM));
    kernel.insmod("ringpeer.o");
    kernel.mknod("/dev/ringpeer", static_cast<unsigned>(kernel.majorOf(RINGPEER_NAME)), 0);
    const int peer = kernel.open("/dev/ringpeer");
    unsigned int out[2] = {1, 1};
    // The take is refused, and both outputs come back zeroed.
    EXPECT_EQ(kernel.ioctl(peer, RINGPEER_TAKE_SLOT, reinterpret_cast<unsigned long>(out)), -ENOSPC);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 0u);
    kernel.injectFault(sim::Kernel::Fault::Ioremap);
    kernel.ioctl(fd, FPGA_IOCTL_FIFO_RESET, 0);  // still no mapping: reported again, nothing else changes
    kernel.clearFaults();
    EXPECT_EQ(reportsOf(kernel, "fifo_ptr could not be assigned\n"), 2u);
    kernel.ioctl(fd, FPGA_IOCTL_GET_ASYNC_ERR, reinterpret_cast<unsigned long>(&word));
    EXPECT_EQ(word, static_cast<uint32_t>(FPGA_ASYNC_NOMEM));
    EXPECT_TRUE(kernel.dma().transfers().empty());

    // A later reset maps the region, and the ring works from then on.
    EXPECT_EQ(kernel.ioctl(fd, FPGA_IOCTL_FIFO_RESET, 0), 0);
    EXPECT_EQ(reportsOf(kernel, "fifo_ptr could not be assigned\n"), 2u);
    kernel.ioctl(fd, FPGA_IOCTL_GET_FIFO_PKTS, reinterpret_cast<unsigned long>(&word));
    // The successful reset leaves the two fill slots counted.
    EXPECT_EQ(word, 2u);
    EXPECT_EQ(kernel.ioctl(peer, RINGPEER_TAKE_SLOT, reinterpret_cast<unsigned long>(out)), 0);
    EXPECT_EQ(out[0], kRingBase + 24 + 2 * kFmPacket);
    EXPECT_EQ(kernel.ioctl(peer, RINGPEER_COMMIT, 0), 0);
    kernel.ioctl(fd, FPGA_IOCTL_GET_ASYNC_ERR, reinterpret_cast<unsigned long>(&word));
    // The NOMEM bit no longer shows once the ring works.
    EXPECT_EQ(word, 0u);
    EXPECT_TRUE(kernel.dma().busy(0) || !kernel.dma().transfers().empty());  // the stream started
    kernel.close(peer);
    kernel.close(fd);
    EXPECT_EQ(kernel.rmmod("ringpeer"), 0);
    EXPECT_EQ(kernel.rmmod("wavepump"), 0);
    // Unloading with a late-mapped ring leaves no BUG line in the log.
    EXPECT_FALSE(kernel.logContains("BUG:"));
}

TEST(WavepumpRingQueue, PacketSizeIsBoundedRefusedWhenNotWholeSamplesAndExported) {
    Rig rig;
    rig.open();
    rig.loadPeer();
    struct Case {
        unsigned long size;
        int rc;
        uint32_t after;
    };
    // 0xffffffff is not a multiple of 4 and is refused. kFmPacket + 4 is clamped to the load-time
    // largest size. A refused size leaves the previous one in place.
    const Case cases[] = {
        {17280, 0, 17280},  {kFmPacket + 4, 0, kFmPacket}, {0xffffffffu, -EINVAL, kFmPacket},
        {4, 0, 4},          {2, -EINVAL, 4},               {0, -EINVAL, 4},
        {17282, -EINVAL, 4}, {69120, 0, 69120},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(rig.ioctl(FPGA_IOCTL_SET_PACKET_SIZE, c.size), c.rc);
        EXPECT_EQ(static_cast<uint32_t>(rig.kernel.ioctl(rig.peer, RINGPEER_PACKET_SIZE, 0)), c.after);
        // An accepted size resets the ring and a refused one leaves it as it was after the last
        // reset, so two fill slots are counted each time.
        EXPECT_EQ(rig.get(FPGA_IOCTL_GET_FIFO_PKTS), 2u);
    }
    EXPECT_TRUE(rig.kernel.logContains("packet size 17282 is not a non-zero multiple of 4"));
}

}  // namespace
}  // namespace wavepump_test
