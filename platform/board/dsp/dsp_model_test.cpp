// The DSP model on its own, driven as the host would drive it through its
// windows, with a hand-moved clock.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dsp_board.h"
#include "dsp_firmware.h"
#include "dsp_layout.h"
#include "dsp_pci.h"
#include "platform/kernel/sim_kernel.h"

using namespace board;
using namespace board::dsp;

namespace {

// A board without a kernel; the test moves its clock.
struct HandClock {
    sim::Board board;
    uint64_t now() const { return board.now(); }
    // Runs the board's scheduled events up to now plus ns; the answer-delay test shows an event
    // due exactly at the new time runs in that same call.
    void advance(uint64_t ns) { board.runUntil(board.now() + ns); }
};

class DspModelTest : public ::testing::Test {
protected:
    // clock is declared before dsp, so its board exists by the time DspPci is built on it.
    DspModelTest() : dsp(clock.board) {
        // irq mirrors the request level, so tests see both raising and acknowledging.
        dsp.setIrqOutput([this](bool level) { irq = level; });
    }

    // DSPP takes a page number: 0x81000010 >> 22 is page 0x204 and 0x80000010 is page 0x200.
    void selectPage(uint32_t addr) { dsp.ioWrite32(DspPci::kDspp, addr >> 22); }

    void writeDsp(uint32_t addr, const void *data, size_t n) {
        selectPage(addr);
        // The low 22 bits are the offset in the window; a write that crosses the page end keeps
        // only the part inside the page.
        dsp.memWrite(addr & 0x3FFFFF, data, n);
    }

    std::vector<uint8_t> readDsp(uint32_t addr, size_t n) {
        std::vector<uint8_t> out(n);
        selectPage(addr);
        // Bytes past the page end come back as 0xFF rather than from the next page.
        dsp.memRead(addr & 0x3FFFFF, out.data(), n);
        return out;
    }

    // Reset, load one word of image at address 0 and start.
    void boot() {
        // The reset holds the DSP; the word written at DSP address 0 afterwards is the image, and
        // the interrupt that follows starts it.
        dsp.ioWrite32(DspPci::kHdcr, DspPci::kHdcrReset);
        const uint32_t image = 0x12345678;
        writeDsp(0x00000000, &image, 4);
        dsp.ioWrite32(DspPci::kHdcr, DspPci::kHdcrDspInt);
        ASSERT_TRUE(dsp.firmware().running());
    }

    // The header is 12 bytes: 0x10 at byte 0, the sequence big-endian in bytes 2 to 3 and the type
    // in bytes 6 to 7; seq 0x1234 gives bytes 0x12 and 0x34.
    void send(uint32_t seq, uint32_t type, const std::vector<uint8_t> &payload = {}) {
        std::vector<uint8_t> cmd(12 + payload.size());
        cmd[0] = 0x10;
        cmd[2] = uint8_t(seq >> 8);
        cmd[3] = uint8_t(seq);
        cmd[7] = uint8_t(type);
        cmd[6] = uint8_t(type >> 8);
        // Only bytes 10 to 11 of the big-endian length word at 8 are filled, so payloads over
        // 65535 bytes need their own header.
        cmd[10] = uint8_t(payload.size() >> 8);
        cmd[11] = uint8_t(payload.size());
        if (!payload.empty()) std::memcpy(cmd.data() + 12, payload.data(), payload.size());
        writeDsp(kCommandBuffer, cmd.data(), cmd.size());
        dsp.ioWrite32(DspPci::kHdcr, DspPci::kHdcrDspInt);
    }

    void acknowledge() {
        // A read-modify-write keeps the register's other bits; writing the acknowledge bit clears
        // the pending request.
        dsp.regWrite32(DspPci::kIntAckOffset, dsp.regRead32(DspPci::kIntAckOffset) | DspPci::kIntAckBit);
    }

    // Bytes 0x78, 0x56, 0x34 and 0x12 give 0x12345678 here and 0x78563412 from be32.
    uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    }
    uint32_t be32(const std::vector<uint8_t> &b, size_t at) {
        return uint32_t(b[at + 3]) | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at]) << 24;
    }

    HandClock clock;
    DspPci dsp;
    bool irq = false;
};

TEST_F(DspModelTest, ConfigurationSpaceNamesTheDeviceAndSizesItsWindows) {
    // The dword read joins the vendor and device IDs little-endian: 0xa106104c.
    EXPECT_EQ(dsp.configRead(0x00, 2), 0x104cu);
    EXPECT_EQ(dsp.configRead(0x02, 2), 0xa106u);
    EXPECT_EQ(dsp.configRead(0x00, 4), 0xa106104cu);
    EXPECT_EQ(dsp.configRead(0x08, 1), DspPci::kRevisionId);

    const struct { uint32_t offset; uint32_t sizeMask; } bars[] = {
        {0x10, 0xFFC00000u}, {0x14, 0xFF800000u}, {0x18, 0xFFFFFFF1u}};
    for (const auto &b : bars) {
        SCOPED_TRACE(b.offset);
        dsp.configWrite(b.offset, 4, 0xFFFFFFFFu);
        EXPECT_EQ(dsp.configRead(b.offset, 4), b.sizeMask);
    }
    // Writing an address ends sizing; the I/O BAR reads back with its flag bit.
    dsp.configWrite(0x10, 4, 0x80400000u);
    dsp.configWrite(0x14, 4, 0x81000000u);
    dsp.configWrite(0x18, 4, 0x00001000u);
    EXPECT_EQ(dsp.configRead(0x10, 4), 0x80400000u);
    EXPECT_EQ(dsp.configRead(0x14, 4), 0x81000000u);
    EXPECT_EQ(dsp.configRead(0x18, 4), 0x00001001u);
}

TEST_F(DspModelTest, MemoryWindowShowsThePageThatDsppSelects) {
    const char text[] = "command";
    writeDsp(0x80000010, text, sizeof text);
    const char other[] = "response";
    writeDsp(0x81000010, other, sizeof other);

    std::vector<uint8_t> got(sizeof text);
    // memory() reads by DSP address whatever page the window shows; the window still shows page
    // 0x204 from the last write.
    dsp.memory().read(0x80000010, got.data(), got.size());
    EXPECT_EQ(0, std::memcmp(got.data(), text, sizeof text));
    EXPECT_EQ(dsp.page(), 0x204u);
    // readDsp selects page 0x200 again and reads the same bytes through the window.
    auto back = readDsp(0x80000010, sizeof text);
    EXPECT_EQ(0, std::memcmp(back.data(), text, sizeof text));

    // The page register reads back what selects the page.
    EXPECT_EQ(dsp.ioRead32(DspPci::kDspp), 0x200u);
}

TEST_F(DspModelTest, RegisterWindowRecordsWritesInOrderAndAcknowledgeClearsTheRequest) {
    dsp.regWrite32(0x000000, 0x000120FC);
    dsp.regWrite32(0x280000, 0x0001307C);
    ASSERT_EQ(dsp.regWrites().size(), 2u);
    EXPECT_EQ(dsp.regWrites()[0].offset, 0x000000u);
    EXPECT_EQ(dsp.regWrites()[1].value, 0x0001307Cu);
    // Register-window words read back as written.
    EXPECT_EQ(dsp.regRead32(0x280000), 0x0001307Cu);

    dsp.raiseIrq();
    EXPECT_TRUE(irq);
    // The acknowledge bit reads as 1 while the request is pending.
    EXPECT_EQ(dsp.regRead32(DspPci::kIntAckOffset) & DspPci::kIntAckBit, DspPci::kIntAckBit);
    acknowledge();
    EXPECT_FALSE(irq);
    EXPECT_EQ(dsp.acknowledges(), 1u);
}

TEST_F(DspModelTest, HdcrBitsActOnTheWriteAndReadBackClear) {
    // HSR is cleared first so that the held bit read below can only come from the reset.
    dsp.ioWrite32(DspPci::kHsr, 0);
    dsp.ioWrite32(DspPci::kHdcr, DspPci::kHdcrReset);
    EXPECT_EQ(dsp.resets(), 1u);
    EXPECT_EQ(dsp.ioRead32(DspPci::kHdcr), 0u);
    EXPECT_EQ(dsp.ioRead32(DspPci::kHsr) & DspPci::kHsrHeld, DspPci::kHsrHeld);
    // Reading, ORing and writing back as a driver does repeats neither action.
    dsp.ioWrite32(DspPci::kHdcr, dsp.ioRead32(DspPci::kHdcr) | DspPci::kHdcrDspInt);
    // HDCR read back 0, so the ORed write carried only the interrupt bit and caused no second
    // reset.
    EXPECT_EQ(dsp.resets(), 1u);
    EXPECT_EQ(dsp.hostInterrupts(), 1u);
}

TEST_F(DspModelTest, FirmwareStartsOnlyWithAnImageLoaded) {
    dsp.ioWrite32(DspPci::kHdcr, DspPci::kHdcrReset);
    // Writes into the three buffers (a memory test) are no image.
    std::vector<uint8_t> ones(0x1000, 0xFF);
    // Writes that lie only in the command, response and log buffers do not count as an image, so
    // the interrupt below starts nothing.
    writeDsp(kCommandBuffer, ones.data(), ones.size());
    writeDsp(kResponseBuffer, ones.data(), ones.size());
    writeDsp(kLogBuffer, ones.data(), ones.size());
    dsp.ioWrite32(DspPci::kHdcr, DspPci::kHdcrDspInt);
    EXPECT_FALSE(dsp.firmware().running());

    boot();
    // A reset stops it again.
    dsp.ioWrite32(DspPci::kHdcr, DspPci::kHdcrReset);
    EXPECT_FALSE(dsp.firmware().running());

    // A window mapped as memory shows only the page being selected.
    selectPage(0x00400000);
    // Each page change is reported to the firmware as a one-byte write at the page's start, so
    // selecting page 1 (above), outside the buffers, counts as loading an image with nothing
    // written.
    selectPage(kResponseBuffer);
    // The image counts as loaded from the page selection alone, so this interrupt starts the
    // firmware.
    dsp.ioWrite32(DspPci::kHdcr, DspPci::kHdcrDspInt);
    EXPECT_TRUE(dsp.firmware().running());
    dsp.ioWrite32(DspPci::kHdcr, DspPci::kHdcrReset);
    EXPECT_FALSE(dsp.firmware().running());
}

TEST_F(DspModelTest, AnswerComesAfterTheDelayWithTheCommandsSequenceAndType) {
    boot();
    dsp.firmware().setAnswerDelay(50000);
    send(0x1234, 0x0005, {1, 2, 3, 4});
    // One nanosecond short of the 50000 ns delay there is still no answer; it comes on the next
    // nanosecond.
    clock.advance(49999);
    EXPECT_FALSE(irq);
    clock.advance(1);
    EXPECT_TRUE(irq);

    auto r = readDsp(kResponseBuffer, 16);
    // The answer keeps the command's 0x10 and sequence, has the type as a big-endian word at 4 and
    // the big-endian byte count after byte 12 at 8, here just the return-code word at 12.
    EXPECT_EQ(r[0], 0x10);
    EXPECT_EQ(r[2], 0x12);
    EXPECT_EQ(r[3], 0x34);
    EXPECT_EQ(be32(r, 4), 5u);
    EXPECT_EQ(be32(r, 8), 4u);
    EXPECT_EQ(le32(r, 12), 0u);

    ASSERT_EQ(dsp.firmware().commands().size(), 1u);
    const auto &cmd = dsp.firmware().commands()[0];
    EXPECT_EQ(cmd.seq, 0x1234u);
    EXPECT_EQ(cmd.payload, (std::vector<uint8_t>{1, 2, 3, 4}));
}

// Each command is recorded with its payload, up to a whole buffer: a long
// run of large commands keeps the recent ones within a byte budget instead
// of growing by megabytes a command.
TEST_F(DspModelTest, RecordOfLargeCommandsStaysWithinItsBudget) {
    boot();
    dsp.firmware().setAnswerDelay(1000);
    // Each payload fills the buffer after its 12-byte header; its bytes are whatever the buffer
    // holds.
    const uint32_t length = kBufferSize - 12;
    for (uint32_t seq = 0; seq < 40; seq++) {
        // Bytes 8 to 11 carry the whole 32-bit length big-endian, which send cannot, and type 5.
        const uint8_t head[12] = {0x10, 0, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 5,
                                  uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
        writeDsp(kCommandBuffer, head, sizeof head);
        dsp.ioWrite32(DspPci::kHdcr, DspPci::kHdcrDspInt);
        clock.advance(1000);
        acknowledge();
    }
    const auto &commands = dsp.firmware().commands();
    size_t bytes = 0;
    for (const auto &c : commands) {
        EXPECT_EQ(c.payload.size(), length);
        bytes += c.payload.size();
    }
    // Forty full-buffer payloads would be far past 64 MB, so only the most recent are kept.
    EXPECT_LE(bytes, size_t(64) << 20);
    EXPECT_GE(commands.size(), 8u);
    EXPECT_EQ(commands.back().seq, 39u);
    // The kept commands are consecutive and end at the last one sent, so the oldest are the ones
    // dropped.
    for (size_t i = 1; i < commands.size(); i++)
        EXPECT_EQ(commands[i].seq, commands[i - 1].seq + 1);
}

// What the DSP got of the stream, by the data packets' 16-bit numbers.
TEST_F(DspModelTest, DataPacketsAreTalliedInOrderRepeatedAndSkipped) {
    struct Case {
        const char *name;
        std::vector<uint32_t> seqs;
        uint64_t inOrder, repeated, skipped;
    };
    // Each case starts ahead of where the one before ended.
    const Case cases[] = {
        {"in order across the wrap", {65534, 65535, 0, 1}, 4, 0, 0},
        {"one again, then on", {10, 11, 11, 12}, 3, 1, 0},
        {"two missing", {20, 23, 24}, 3, 0, 2},
        {"one from before", {30, 31, 32, 29, 33}, 4, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The tally survives boot, so each case is measured against the counts taken before it.
        boot();
        const DspFirmware::DataTally before = dsp.firmware().dataTally();
        // Sending one below the first number makes that first number in order: the wrap case
        // starts at 65533.
        send(c.seqs[0] - 1, kTypeFmData);  // where the case starts
        clock.advance(dsp.firmware().answerDelay());
        acknowledge();
        const DspFirmware::DataTally start = dsp.firmware().dataTally();
        for (uint32_t seq : c.seqs) {
            // Packet numbers are 16-bit, so 65535 is followed by 0.
            send(seq & 0xffff, kTypeFmData);
            clock.advance(dsp.firmware().answerDelay());
            acknowledge();
            // Type 16 between the data packets must leave the tally unchanged.
            send(seq & 0xffff, 16);  // a status request between: not data
            clock.advance(dsp.firmware().answerDelay());
            acknowledge();
        }
        const DspFirmware::DataTally &t = dsp.firmware().dataTally();
        // The starting packet counts as one packet and is left out of the case's own figures.
        EXPECT_EQ(start.packets, before.packets + 1);
        EXPECT_EQ(t.packets - start.packets, c.seqs.size());
        EXPECT_EQ(t.inOrder - start.inOrder, c.inOrder);
        EXPECT_EQ(t.repeated - start.repeated, c.repeated);
        // In the third case 21 and 22 are missing, so 2 are skipped while 20, 23 and 24 still
        // count in order; in the fourth, 29 after 32 is repeated and 33 in order.
        EXPECT_EQ(t.skipped - start.skipped, c.skipped);
    }
}

TEST_F(DspModelTest, FmDataCarriesNumberedSamplesAndTheTestTone) {
    boot();
    send(0x8005, kTypeFmData);
    clock.advance(dsp.firmware().answerDelay());
    ASSERT_TRUE(irq);

    std::vector<uint8_t> r(kFmResponseEnd);
    dsp.memory().read(kResponseBuffer, r.data(), r.size());
    EXPECT_EQ(be32(r, 8), kFmResponseEnd - 12);
    // Each sample word carries the low 15 bits of the sequence and its position; positions 65535
    // and 65536 check the position is wider than 16 bits.
    for (uint32_t i : {0u, 1u, 65535u, 65536u, kFmSamples - 1}) {
        const uint32_t w = le32(r, kDataHeadSize + 4 * i);
        EXPECT_EQ(sampleSeq(w), 0x0005u);  // low 15 bits of 0x8005
        EXPECT_EQ(samplePosition(w), i);
    }
    for (uint32_t f = 0; f < 16; ++f) {
        // Audio frames are 4 bytes with the 16-bit little-endian left sample first; the tone
        // repeats every 8 frames.
        const int16_t left = int16_t(r[kFmAudioOffset + 4 * f] | r[kFmAudioOffset + 4 * f + 1] << 8);
        EXPECT_EQ(left, kToneTable[f % 8]);
    }
}

TEST_F(DspModelTest, AmDataGivesSSymbolsOfSixThousandFourHundredEightyBytes) {
    boot();
    dsp.firmware().setAmSymbols(3);
    send(7, kTypeAmData);
    clock.advance(dsp.firmware().answerDelay());
    auto r = readDsp(kResponseBuffer, kDataHeadSize + 3 * kAmSymbolBytes + 4);
    // The answer gives the symbol size B and count S as little-endian words at their own offsets.
    EXPECT_EQ(le32(r, kAmBOffset), 6480u);
    EXPECT_EQ(le32(r, kAmSOffset), 3u);
    EXPECT_EQ(be32(r, 8), 12 + 3 * 6480u);
    // Three symbols are 19440 bytes or 4860 words, so word 4859 is the last word of the third
    // symbol.
    EXPECT_EQ(le32(r, kDataHeadSize + 4 * 4859), sampleWord(7, 4859));
}

TEST_F(DspModelTest, StatusPingAndLogAnswers) {
    boot();
    std::vector<uint8_t> ping(1024);
    for (size_t i = 0; i < ping.size(); ++i) ping[i] = uint8_t(i);
    send(1, kTypePing, ping);
    clock.advance(dsp.firmware().answerDelay());
    auto r = readDsp(kResponseBuffer, 16 + 1024);
    EXPECT_EQ(be32(r, 8), 4u + 1024);
    // The ping answer returns each payload byte plus one, wrapping at 256, after the 16-byte head.
    for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(r[16 + i], uint8_t(i + 1)) << i;
    acknowledge();

    send(2, kTypeGetStatus);
    clock.advance(dsp.firmware().answerDelay());
    r = readDsp(kResponseBuffer, 16 + 44);
    // 48 counts the 4-byte return code and 44 bytes of status words starting at byte 16.
    EXPECT_EQ(be32(r, 8), 48u);
    EXPECT_EQ(le32(r, 16), 1u);          // counter
    EXPECT_EQ(le32(r, 20), 1u);          // answers sent before this one
    EXPECT_EQ(le32(r, 28), 2u);          // commands received
    // Two host interrupts so far: the one that started the image and the one for this request.
    EXPECT_EQ(le32(r, 44), 2u);          // host interrupts
    acknowledge();

    dsp.firmware().log("hello\n");
    const uint32_t index = dsp.firmware().logIndex();
    send(3, kTypeGetLogData);
    clock.advance(dsp.firmware().answerDelay());
    r = readDsp(kResponseBuffer, 24);
    EXPECT_EQ(le32(r, kLogIndexOffset), dsp.firmware().logIndex());
    EXPECT_GT(dsp.firmware().logIndex(), index);  // the log command is logged too
    std::vector<uint8_t> text(6);
    // The log text starts at byte 24 of the answer, and index is where the logged text ended, so
    // the six bytes before it are the line just logged.
    dsp.memory().read(kResponseBuffer + 24 + index - 6, text.data(), 6);
    EXPECT_EQ(std::string(text.begin(), text.end()), "hello\n");
}

TEST_F(DspModelTest, InjectedFaults) {
    boot();
    // Return-code bits on the next answer only.
    dsp.firmware().injectReturnCode(0x4, 1);
    send(1, 0x10);
    clock.advance(dsp.firmware().answerDelay());
    EXPECT_EQ(le32(readDsp(kResponseBuffer, 16), 12), 0x4u);
    acknowledge();
    send(2, 0x10);
    clock.advance(dsp.firmware().answerDelay());
    EXPECT_EQ(le32(readDsp(kResponseBuffer, 16), 12), 0u);
    acknowledge();

    // A slow answer.
    dsp.firmware().injectSlowAnswer(1000000, 1);
    // The slow answer comes only after the usual delay plus the extra millisecond.
    send(3, 0x10);
    clock.advance(dsp.firmware().answerDelay());
    EXPECT_FALSE(irq);
    clock.advance(1000000);
    EXPECT_TRUE(irq);
    acknowledge();

    // No answer at all.
    dsp.firmware().dropAnswers(1);
    // The answer is dropped, so even ten delays later there is no interrupt.
    send(4, 0x10);
    clock.advance(10 * dsp.firmware().answerDelay());
    EXPECT_FALSE(irq);

    // An interrupt nobody asked for.
    dsp.firmware().spuriousInterrupt(10);
    // The spurious interrupt comes 10 ns after it is injected, with no command behind it.
    clock.advance(10);
    EXPECT_TRUE(irq);
    acknowledge();

    // A reset cancels an answer still on its way.
    send(5, 0x10);
    // The reset comes before the answer is due and cancels it.
    dsp.ioWrite32(DspPci::kHdcr, DspPci::kHdcrReset);
    clock.advance(10 * dsp.firmware().answerDelay());
    EXPECT_FALSE(irq);
}

TEST_F(DspModelTest, StuckBitsShowOnReadWhateverWasWritten) {
    // Mask 0x100 in the little-endian word is bit 0 of its second byte, here stuck at 1.
    dsp.memory().setStuckBits(0x81000100, 0x00000100, 0x00000100);
    const uint32_t zero = 0;
    writeDsp(0x81000100, &zero, 4);
    auto r = readDsp(0x81000100, 4);
    // A written zero still reads with the stuck bit; writing all ones matches the stuck value.
    EXPECT_EQ(le32(r, 0), 0x00000100u);
    const uint32_t ones = 0xFFFFFFFF;
    writeDsp(0x81000100, &ones, 4);
    EXPECT_EQ(le32(readDsp(0x81000100, 4), 0), 0xFFFFFFFFu);
}

TEST_F(DspModelTest, ResetRestoresThePowerOnStateAndKeepsStuckBitsAndRecords) {
    // setBars stores the addresses that reset() applies again.
    dsp.setBars(0x80000000u, 0x80800000u, 0x1000u);
    boot();
    dsp.memory().setStuckBits(0x81000200, 0x1, 0x1);
    dsp.regWrite32(0x280000, 0x0001307C);
    dsp.ioWrite32(DspPci::kHsr, 0);
    send(7, kTypeGetStatus);   // its answer is on its way
    const unsigned interrupts = dsp.hostInterrupts();

    // reset() keeps the BARs, stuck bits and the counts, and clears all other state.
    dsp.reset();
    clock.advance(10 * dsp.firmware().answerDelay());
    EXPECT_FALSE(irq) << "the answer died with the reset";
    EXPECT_EQ(dsp.firmware().answers(), 0u);
    EXPECT_FALSE(dsp.firmware().running());
    EXPECT_FALSE(dsp.firmware().imageLoaded());
    EXPECT_EQ(dsp.ioRead32(DspPci::kHsr), DspPci::kHsrHeld);
    EXPECT_EQ(dsp.page(), 0u);
    EXPECT_EQ(dsp.regRead32(0x280000), 0u);
    EXPECT_EQ(dsp.memory().readLe32(kCommandBuffer), 0u) << "memory is cleared";
    EXPECT_EQ(dsp.memory().readLe32(0x81000200), 1u) << "stuck bits are the hardware";
    EXPECT_EQ(dsp.configRead(0x14, 4), 0x80800000u) << "the BARs stay where the board put them";
    EXPECT_EQ(dsp.hostInterrupts(), interrupts) << "the records stay";
    // The model boots again from the power-on state.
    boot();
}

TEST(DspBoardFaults, HostPortAccessOtherThanAlignedWordsIsAKernelBug) {
    struct Case {
        const char *name;
        uint32_t phys;
        unsigned width;
        bool bug;
    };
    // The host port sits at the board's I/O address within the PCI I/O space.
    const uint32_t io = sim::PciFunction::kPciIoBase + DspBoard::kIoPci;
    const Case cases[] = {
        {"aligned word of the host port", io + DspPci::kHdcr, 4, false},
        {"aligned word of the register window", DspBoard::kRegPhys + 0x400000, 4, false},
        {"byte of the host port", io + DspPci::kHsr, 1, true},
        {"half-word of the register window", DspBoard::kRegPhys, 2, true},
        {"unaligned word of the host port", io + 2, 4, true},
        {"the host port's word past DSPP", io + 0xc, 4, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own kernel and board, so no log carries over.
        sim::Kernel k;
        DspBoard dsp(k);
        // Any width other than an aligned 32-bit word, or the unused word at 0xc, must be logged
        // as a kernel bug.
        k.board().busWrite(c.phys, c.width, 0, false);
        EXPECT_EQ(k.logContains("BUG: DSP"), c.bug) << k.logText();
        // The log is cleared so the read is judged on its own.
        k.clearLog();
        k.board().busRead(c.phys, c.width, false);
        EXPECT_EQ(k.logContains("BUG: DSP"), c.bug) << k.logText();
    }
}

}  // namespace
