#include "hdp/hdp_sequence_extender.h"

hdp_sequence_extender::hdp_sequence_extender()
{
    for (uint32_t t = 0; t < VRL_MAX_PACKET_TYPES; t++) {
        typeReset[t] = 1;
        lastExtended[t] = 0;
    }
}

uint32_t hdp_sequence_extender::extend(uint32_t type, uint16_t seq)
{
    if (type >= VRL_MAX_PACKET_TYPES)
        return seq;
    if (typeReset[type]) {
        typeReset[type] = 0;
        lastExtended[type] = seq;
        return seq;
    }
    const uint32_t last = lastExtended[type];
    const int16_t step = static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(last)));
    lastExtended[type] = last + static_cast<uint32_t>(static_cast<int32_t>(step));
    return lastExtended[type];
}
