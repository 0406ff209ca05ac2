/*
 * Builds streams of samples numbered as the DSP model numbers them, turns them into little-endian
 * bytes and feeds them to a fresh PlayedStream in blocks, checking the tally for each case. Each
 * case runs with blocks of 1, 7, 512 and 100000 words, so its counts must not depend on where
 * block edges fall, which the span skip in entered() has to keep.
 */
#include "played_stream.h"

#include "dsp_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using board::PlayedStream;
using board::dsp::sampleWord;

constexpr uint32_t kFill = 0xFFFFFFFFu;

// Packets of `length` samples as the DSP model numbers them, in this order.
std::vector<uint32_t> packets(const std::vector<uint32_t> &seqs, uint32_t length)
{
    std::vector<uint32_t> words;
    for (uint32_t seq : seqs)
        for (uint32_t k = 0; k < length; ++k)
            words.push_back(sampleWord(seq, k));
    return words;
}

// Into the FIFO as the DMA pushes them: little-endian words, in blocks.
PlayedStream::Tally enter(const std::vector<uint32_t> &words, size_t block)
{
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int b = 0; b < 4; ++b)
            bytes.push_back(uint8_t(w >> (8 * b)));
    PlayedStream stream;
    for (size_t at = 0; at < words.size(); at += block)
        stream.entered(bytes.data() + 4 * at, std::min(block, words.size() - at));
    return stream.tally();
}

TEST(PlayedStream, TellsPacketsInOrderAgainSkippedAndCutByTheirSamples)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> words;
        uint64_t packets, inOrder, repeated, skipped, cut;
    };
    // Packet 7 stops after 40 of its 100 samples and packet 8 follows from position 60: one break,
    // so two packets in order and one cut.
    std::vector<uint32_t> cutShort = packets({7}, 100);
    cutShort.resize(40);  // then the next packet's samples from its middle on
    for (uint32_t k = 60; k < 100; ++k)
        cutShort.push_back(sampleWord(8, k));
    // Fill words between packets 3 and 4 end packet 3 without a cut, and packet 4 then starts at
    // its position 0.
    std::vector<uint32_t> withFill = packets({3}, 100);
    withFill.insert(withFill.end(), 50, kFill);
    const std::vector<uint32_t> after = packets({4}, 100);
    withFill.insert(withFill.end(), after.begin(), after.end());
    const Case cases[] = {
        {"in order", packets({1, 2, 3, 4}, 1000), 4, 4, 0, 0, 0},
        {"across the 15-bit wrap", packets({0x7FFE, 0x7FFF, 0, 1}, 1000), 4, 4, 0, 0, 0},
        {"played again when the ring ran dry", packets({5, 6, 6, 7}, 1000), 4, 3, 1, 0, 0},
        {"one from before", packets({5, 6, 7, 5, 8}, 1000), 5, 4, 1, 0, 0},
        {"two never came", packets({5, 8, 9}, 1000), 3, 3, 0, 2, 0},
        {"cut short and the next one without its start", cutShort, 2, 2, 0, 0, 1},
        {"fill between packets", withFill, 2, 2, 0, 0, 0},
        {"a whole FM packet", packets({10, 11}, board::dsp::kFmSamples), 2, 2, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Blocks of 1 word leave the span skip nothing to skip; 100000 puts every case into one
        // call.
        for (size_t block : {size_t(1), size_t(7), size_t(512), size_t(100000)}) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
            const PlayedStream::Tally t = enter(c.words, block);
            EXPECT_EQ(t.packets, c.packets);
            EXPECT_EQ(t.inOrder, c.inOrder);
            EXPECT_EQ(t.repeated, c.repeated);
            EXPECT_EQ(t.skipped, c.skipped);
            EXPECT_EQ(t.cut, c.cut);
        }
    }
}

} // namespace
