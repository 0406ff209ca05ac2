// Extends each VRL type's 16-bit frame sequence numbers to 32 bits: every
// number becomes the 32-bit value nearest the last one of its type, so a
// wrap counts once and a late or repeated frame lands just behind, never a
// whole wrap away.
#pragma once

#include <cstdint>

#include "core/packet.h"

class hdp_sequence_extender {
public:
    hdp_sequence_extender();

    // type below VRL_MAX_PACKET_TYPES. The first number of a type is taken
    // as it is.
    uint32_t extend(uint32_t type, uint16_t seq);
    // A frame of this type has been extended.
    bool seen(uint32_t type) const { return type < VRL_MAX_PACKET_TYPES && !typeReset[type]; }

private:
    uint32_t typeReset[VRL_MAX_PACKET_TYPES];
    uint32_t lastExtended[VRL_MAX_PACKET_TYPES];
};
