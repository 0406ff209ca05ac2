// The FIFO's compact sample store gives back every sample it still holds
// byte for byte, whatever mix of numbered runs, fills and arbitrary data
// went in and in whatever pieces, after any drops.
#include "sample_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using board::SampleStore;

void putLe32(std::vector<uint8_t> &b, uint32_t w) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
}

// The DSP's numbered samples, a fill, arbitrary words, runs cut short.
std::vector<uint8_t> mixedSamples() {
    std::vector<uint8_t> b;
    std::mt19937 rng(7);
    for (uint32_t i = 0; i < 69120; ++i) putLe32(b, (5u << 17) | i);
    for (uint32_t i = 0; i < 5000; ++i) putLe32(b, 0xffffffffu);
    for (uint32_t i = 0; i < 40000; ++i) putLe32(b, rng());
    for (uint32_t k = 0; k < 300; ++k)        // runs just below and above the run length
        for (uint32_t i = 0; i < k % 40; ++i) putLe32(b, 1000 * k + 3 * i);
    for (uint32_t i = 0; i < 70000; ++i) putLe32(b, 0x80000000u - 7 * i);  // a step that wraps
    for (uint32_t i = 0; i < 30000; ++i) b.push_back(uint8_t(rng()));        // any bytes at all
    b.resize(b.size() / 4 * 4);
    return b;
}

TEST(SampleStore, GivesBackEverySampleItHoldsByteForByte) {
    const std::vector<uint8_t> data = mixedSamples();
    const size_t samples = data.size() / 4;
    const size_t pieces[] = {1, 3, 512, 1024, 65536};
    for (size_t piece : pieces) {
        SCOPED_TRACE(piece);
        SampleStore store;
        size_t dropped = 0;
        for (size_t at = 0; at < samples; at += piece) {
            const size_t n = std::min(piece, samples - at);
            store.append(data.data() + 4 * at, n);
            // Keep only the last 100000, as a full record does.
            if (store.end() > 100000 && store.end() - 100000 > dropped + 20000) {
                dropped = store.end() - 100000;
                store.dropBefore(dropped);
            }
        }
        ASSERT_EQ(store.end(), samples);
        for (size_t s = dropped; s < samples; ++s) {
            uint8_t got[4];
            store.get(s, got);
            ASSERT_EQ(0, std::memcmp(got, data.data() + 4 * s, 4)) << "sample " << s;
        }
    }
}

}  // namespace
