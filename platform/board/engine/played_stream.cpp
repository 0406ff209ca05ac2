/*
 * Walks the words entering the FIFO, four little-endian bytes each, as a run of packets. The tally
 * counts a packet when its first sample comes, or any sample of a new sequence number. A sample
 * that does not follow the last one by one position adds a cut. Fill words end the packet in
 * progress, and a run of samples within a packet is stepped over by checking only the word at its
 * end.
 */
#include "played_stream.h"

#include "dsp_layout.h"

namespace board {

using namespace dsp;

namespace {

constexpr uint32_t kNoPacket = 0xFFFFFFFFu;
constexpr uint32_t kSeqMask = 0x7FFFu;
constexpr uint32_t kPositions = 0x20000u;

uint32_t wordAt(const uint8_t *samples, size_t i) {
    const uint8_t *b = samples + 4 * i;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace

void PlayedStream::packetStarts(uint32_t seq) {
    tally_.count(seq, kSeqMask);
    seq_ = seq;
}

void PlayedStream::entered(const uint8_t *samples, size_t count) {
    size_t i = 0;
    while (i < count) {
        const uint32_t w = wordAt(samples, i);
        // Fill ends the packet, so a following sample that is not a position 0 counts as a cut.
        if (w == kNoPacket) {
            inPacket_ = false;
            ++i;
            continue;
        }
        const uint32_t seq = sampleSeq(w), position = samplePosition(w);
        if (position == 0) {
            packetStarts(seq);
        } else if (!inPacket_ || seq != seq_ || position != position_ + 1) {
            ++tally_.cut;
            // A jump within the same packet counts a cut only; a jump into another number also
            // counts that packet, which came without its start.
            if (!inPacket_ || seq != seq_) packetStarts(seq);
        }
        inPacket_ = true;
        position_ = position;
        ++i;
        // The rest of the packet in this block, when its last sample says so:
        // one look instead of one a sample.
        size_t span = count - i;
        // The span never goes past the last position a packet can have, so position + span stays
        // below kPositions.
        if (span > kPositions - 1 - position) span = kPositions - 1 - position;
        while (span > 0 && wordAt(samples, i + span - 1) != sampleWord(seq, position + uint32_t(span))) span /= 2;
        i += span;
        position_ += uint32_t(span);
    }
}

}  // namespace board
