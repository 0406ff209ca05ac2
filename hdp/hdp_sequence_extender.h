// Extends the 16-bit frame sequence numbers to 32 bits. All packet types
// share one number space, numbered along the data, so every frame extends
// to the 32-bit value nearest the data stream's last number: a wrap counts
// once, a late or repeated frame lands just behind, and no type's number
// lands a wrap from the data's. A frame numbered far from the data stream,
// either way, is refused and moves nothing, but for a reset frame, taken
// wherever it lies (it too moves nothing); the data stream moves to a far
// number only as the stream's reach says (core/stream_reach.h): once it has
// stopped, and the far data frames go on in sequence.
#pragma once

#include <cstdint>

#include "core/stream_reach.h"

class hdp_sequence_extender {
public:
    // A frame that has met every other check of the link, at nowUs on a
    // clock that only moves forward. True with its 32-bit number in
    // *extended when it is taken: the first data frame, one near the data
    // stream, a reset frame, or a data frame the stream moved to. False when
    // it is far from the stream: refused, and only remembered, to be
    // followed.
    bool extend(uint32_t type, uint16_t seq, int64_t nowUs, uint32_t *extended);
    // The extended number of the last data frame taken; 0 before the first.
    uint32_t lastDataSeq() const { return lastData; }

private:
    // The 32-bit value nearest the reference with these low 16 bits.
    static uint32_t nearestTo(uint32_t reference, uint16_t seq);

    bool dataSeen = false;
    uint32_t lastData = 0;
    // Where the data stream was before it last moved.
    bool movedFromSet = false;
    uint32_t movedFrom = 0;
    stream_reach reach;
};
