// The samples that went through the FIFO, numbered in the order they
// entered (serials), four bytes each in memory order. Held in chunks that
// are reused once both records and the FIFO are done with them, so a long
// run keeps a bounded, already-touched amount of memory.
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
    const uint8_t *at(uint64_t serial) const;
    // Samples before this serial are no longer needed.
    void dropBefore(uint64_t serial);

private:
    static constexpr size_t kChunkSamples = 16384;
    using Chunk = std::unique_ptr<uint8_t[]>;

    std::deque<Chunk> chunks_;
    uint64_t firstChunk_ = 0;   // index of chunks_.front() (serial / kChunkSamples)
    uint64_t end_ = 0;
    std::vector<Chunk> spare_;
};

}  // namespace board
