#include "sample_store.h"

#include <algorithm>
#include <cstring>

namespace board {

namespace {

// The little-endian word at p, loaded whole (the block checks below then
// become plain vector loads).
uint32_t wordAt(const uint8_t *p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    return w;
}

// From sample k on, whole blocks of kBlock samples that continue *expect,
// *expect + step, ..., each checked as a whole (every sample's difference
// gathered, one test a block). Returns where the first block that does not
// ends, with *expect the word due there.
template <size_t kBlock>
size_t blocksStepping(const uint8_t *p, size_t n, size_t k, uint32_t *expect, uint32_t step) {
    while (k + kBlock <= n) {
        const uint8_t *block = p + SampleStore::kSampleBytes * k;
        uint32_t differ = 0;
        uint32_t word = *expect;
        for (size_t j = 0; j < kBlock; ++j) {
            differ |= wordAt(block + SampleStore::kSampleBytes * j) ^ word;
            word += step;
        }
        if (differ != 0) break;
        k += kBlock;
        *expect = word;
    }
    return k;
}

// How many samples from p on (at most n) continue first, first + step, ...
// A stretch that starts well goes on in blocks, so a packet's run costs
// about what reading it does.
size_t stepping(const uint8_t *p, size_t n, uint32_t first, uint32_t step) {
    size_t k = 0;
    uint32_t expect = first;
    const size_t probe = n < 16 ? n : 16;
    while (k < probe && wordAt(p + SampleStore::kSampleBytes * k) == expect) {
        ++k;
        expect += step;
    }
    if (k == probe) {
        k = blocksStepping<64>(p, n, k, &expect, step);
        k = blocksStepping<16>(p, n, k, &expect, step);
    }
    while (k < n && wordAt(p + SampleStore::kSampleBytes * k) == expect) {
        ++k;
        expect += step;
    }
    return k;
}

}  // namespace

void SampleStore::append(const uint8_t *bytes, size_t n) {
    size_t i = 0;
    while (i < n) {
        const uint8_t *p = bytes + kSampleBytes * i;
        const uint32_t v = wordAt(p);
        if (!segments_.empty() && segments_.back().run) {
            const Segment &last = segments_.back();
            const uint32_t next = last.first + static_cast<uint32_t>(last.count) * last.step;
            if (v == next) {
                const size_t k = stepping(p, n - i, next, last.step);
                appendRun(next, last.step, k);
                i += k;
                continue;
            }
        }
        size_t k = 1;
        uint32_t step = 0;
        if (i + 1 < n) {
            step = wordAt(p + kSampleBytes) - v;
            k = stepping(p, n - i, v, step);
        }
        if (k >= kMinRun) {
            appendRun(v, step, k);
            i += k;
            continue;
        }
        // Too short for a run; its last sample may start the next one.
        const size_t literal = k > 1 ? k - 1 : 1;
        appendLiteral(p, literal);
        i += literal;
    }
}

void SampleStore::appendRun(uint32_t first, uint32_t step, uint64_t n) {
    Segment *last = segments_.empty() ? nullptr : &segments_.back();
    if (last && last->run && last->step == step &&
        last->first + static_cast<uint32_t>(last->count) * step == first) {
        last->count += n;
    } else {
        segments_.push_back(Segment{end_, n, true, first, step, 0});
    }
    end_ += n;
}

void SampleStore::appendLiteral(const uint8_t *bytes, size_t n) {
    Segment *last = segments_.empty() ? nullptr : &segments_.back();
    if (last && !last->run)
        last->count += n;
    else
        segments_.push_back(Segment{end_, n, false, 0, 0, literalEnd_});
    end_ += n;
    while (n > 0) {
        const uint64_t chunk = literalEnd_ / kChunkSamples;
        while (firstChunk_ + chunks_.size() <= chunk) {
            if (!spare_.empty()) {
                chunks_.push_back(std::move(spare_.back()));
                spare_.pop_back();
            } else {
                chunks_.emplace_back(new uint8_t[kChunkSamples * kSampleBytes]);
            }
        }
        const size_t in = static_cast<size_t>(literalEnd_ % kChunkSamples);
        const size_t piece = std::min(n, kChunkSamples - in);
        std::memcpy(chunks_[chunk - firstChunk_].get() + in * kSampleBytes, bytes, piece * kSampleBytes);
        bytes += piece * kSampleBytes;
        n -= piece;
        literalEnd_ += piece;
    }
}

const uint8_t *SampleStore::literalAt(uint64_t index) const {
    return chunks_[index / kChunkSamples - firstChunk_].get() + (index % kChunkSamples) * kSampleBytes;
}

void SampleStore::get(uint64_t serial, uint8_t *out) const {
    auto seg = std::upper_bound(segments_.begin(), segments_.end(), serial,
                                [](uint64_t s, const Segment &g) { return s < g.serial; }) - 1;
    const uint64_t k = serial - seg->serial;
    if (!seg->run) {
        std::memcpy(out, literalAt(seg->literal + k), kSampleBytes);
        return;
    }
    const uint32_t w = seg->first + static_cast<uint32_t>(k) * seg->step;
    out[0] = uint8_t(w);
    out[1] = uint8_t(w >> 8);
    out[2] = uint8_t(w >> 16);
    out[3] = uint8_t(w >> 24);
}

void SampleStore::dropBefore(uint64_t serial) {
    while (segments_.size() > 1 && segments_[1].serial <= serial) segments_.pop_front();
    if (chunks_.empty()) return;
    // The literal samples still needed start with the first literal segment left.
    uint64_t keep = literalEnd_;
    for (const Segment &g : segments_) {
        if (g.run) continue;
        keep = g.literal + (g.serial < serial ? std::min(serial - g.serial, g.count) : 0);
        break;
    }
    while (!chunks_.empty() && (firstChunk_ + 1) * kChunkSamples <= keep) {
        // Kept for reuse: a long run's records stay the same size, so the
        // chunks they drop are the ones they take next.
        spare_.push_back(std::move(chunks_.front()));
        chunks_.pop_front();
        ++firstChunk_;
    }
}

}  // namespace board
