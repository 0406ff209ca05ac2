// The samples that went through the FIFO, numbered in the order they
// entered (serials), four bytes each in memory order. Kept compactly: a
// stretch of samples whose little-endian words step by a constant (the
// DSP's numbered samples, a fill of one value) is one run, whatever its
// length; anything else is kept byte for byte, in chunks that are reused
// once neither the records nor the FIFO need them. A long run of the
// engine keeps a bounded amount of memory, mostly in cache.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace board {

class SampleStore {
public:
    static constexpr size_t kSampleBytes = 4;

    // Serial of the next sample appended.
    uint64_t end() const { return end_; }
    // Appends n whole samples.
    void append(const uint8_t *bytes, size_t n);
    // The bytes of one sample still held.
    void get(uint64_t serial, uint8_t *out) const;
    // Samples before this serial are no longer needed.
    void dropBefore(uint64_t serial);

private:
    // Fewer samples than this in arithmetic order are kept as they are.
    static constexpr size_t kMinRun = 16;
    static constexpr size_t kChunkSamples = 16384;
    using Chunk = std::unique_ptr<uint8_t[]>;

    struct Segment {
        uint64_t serial;
        uint64_t count;
        bool run;
        uint32_t first;     // run: word k is first + k * step
        uint32_t step;
        uint64_t literal;   // otherwise: where its bytes start in the literal store
    };

    void appendRun(uint32_t first, uint32_t step, uint64_t n);
    void appendLiteral(const uint8_t *bytes, size_t n);
    const uint8_t *literalAt(uint64_t index) const;

    std::deque<Segment> segments_;
    uint64_t end_ = 0;
    // The literal samples, numbered on their own.
    std::deque<Chunk> chunks_;
    uint64_t firstChunk_ = 0;
    uint64_t literalEnd_ = 0;
    std::vector<Chunk> spare_;
};

}  // namespace board
