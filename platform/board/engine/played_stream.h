// What the transmitter got: the packets whose samples entered the FPGA's
// FIFO, told apart by the sequence number and position the DSP model
// writes into every sample (dsp_layout.h). A packet is counted when its
// first sample enters; it came in order (the number after the last packet's),
// again (the same number, or one from before: the ring played a packet again
// when it ran dry), or after numbers that never came (skipped). A packet
// whose samples jump within it, or that shows up without its first sample,
// is counted as cut. Samples of no packet (the driver's fill) are passed
// over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/board/sequence_tally.h"

namespace board {

class PlayedStream {
public:
    struct Tally : SequenceTally {
        uint64_t cut = 0;  // packets whose samples broke off or came out of place
    };

    // Samples as they enter the FIFO, 4 bytes each.
    void entered(const uint8_t *samples, size_t count);
    const Tally &tally() const { return tally_; }

private:
    void packetStarts(uint32_t seq);

    Tally tally_;
    bool inPacket_ = false;
    uint32_t seq_ = 0;       // of the packet whose samples come now
    uint32_t position_ = 0;  // of its last sample
};

}  // namespace board
