#include "sample_store.h"

#include <algorithm>
#include <cstring>

namespace board {

void SampleStore::append(const uint8_t *bytes, size_t n) {
    while (n > 0) {
        const uint64_t chunk = end_ / kChunkSamples;
        while (firstChunk_ + chunks_.size() <= chunk) {
            if (!spare_.empty()) {
                chunks_.push_back(std::move(spare_.back()));
                spare_.pop_back();
            } else {
                chunks_.emplace_back(new uint8_t[kChunkSamples * kSampleBytes]);
            }
        }
        const size_t in = static_cast<size_t>(end_ % kChunkSamples);
        const size_t piece = std::min(n, kChunkSamples - in);
        std::memcpy(chunks_[chunk - firstChunk_].get() + in * kSampleBytes, bytes, piece * kSampleBytes);
        bytes += piece * kSampleBytes;
        n -= piece;
        end_ += piece;
    }
}

const uint8_t *SampleStore::at(uint64_t serial) const {
    const uint64_t chunk = serial / kChunkSamples;
    return chunks_[chunk - firstChunk_].get() + (serial % kChunkSamples) * kSampleBytes;
}

void SampleStore::dropBefore(uint64_t serial) {
    while (!chunks_.empty() && (firstChunk_ + 1) * kChunkSamples <= serial) {
        // Kept for reuse: a long run's records stay the same size, so the
        // chunks they drop are the ones they take next.
        spare_.push_back(std::move(chunks_.front()));
        chunks_.pop_front();
        ++firstChunk_;
    }
}

}  // namespace board
