// Extends each VRL type's 16-bit frame sequence numbers to 32 bits: a number
// near the last one of its type becomes the 32-bit value nearest it, so a
// wrap counts once and a late or repeated frame lands just behind. A number
// far from it, half the space away among them, is no sign of where the
// stream is: a bit error or a stray datagram makes one as easily as a
// restarted exporter does. Such a frame is refused and moves nothing; the
// type's stream jumps to it only when the next frame of the type continues
// from it, as a restarted exporter's frames do.
#pragma once

#include <cstdint>

#include "core/packet.h"

class hdp_sequence_extender {
public:
    hdp_sequence_extender();

    // A frame that has met every other check of the link. True with its
    // 32-bit number in *extended when it is taken: the first of its type,
    // near the last one taken, or continuing a far frame refused just
    // before it. False when it is far from its type's stream: it is refused
    // and only remembered, to be followed.
    bool extend(uint32_t type, uint16_t seq, uint32_t *extended);

    // How far from the last number of a type a number may be, either way,
    // and still count as near. Data frames are near within the distance the
    // packet acceptance keeps data in reach. Other types come seldom and are
    // numbered along the data, so their own numbers may leap by as many data
    // frames as passed between two of them: a quarter of the space.
    static uint32_t nearLimit(uint32_t type);

private:
    uint32_t typeReset[VRL_MAX_PACKET_TYPES];
    uint32_t lastExtended[VRL_MAX_PACKET_TYPES];
    // The far number refused last, while no frame of the type came since.
    uint32_t candidateSet[VRL_MAX_PACKET_TYPES];
    uint16_t candidate[VRL_MAX_PACKET_TYPES];
};
