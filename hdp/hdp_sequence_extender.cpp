#include "hdp/hdp_sequence_extender.h"

#include "link/vrl_if.h"

namespace {

const uint32_t kQuarterSpace = 0x4000;

// The step from one 16-bit number to the next, -32767..32768: half the space
// is taken as a step ahead.
int32_t stepBetween(uint16_t from, uint16_t to)
{
    const uint16_t ahead = static_cast<uint16_t>(to - from);
    return ahead <= 0x8000 ? static_cast<int32_t>(ahead) : static_cast<int32_t>(ahead) - 0x10000;
}

bool within(int32_t step, uint32_t limit)
{
    const uint32_t distance = static_cast<uint32_t>(step < 0 ? -step : step);
    return distance < limit;
}

} // namespace

hdp_sequence_extender::hdp_sequence_extender()
{
    for (uint32_t t = 0; t < VRL_MAX_PACKET_TYPES; t++) {
        typeReset[t] = 1;
        lastExtended[t] = 0;
        candidateSet[t] = 0;
        candidate[t] = 0;
    }
}

uint32_t hdp_sequence_extender::nearLimit(uint32_t type)
{
    return type == VRL_FM_DATA || type == VRL_AM_DATA ? vrl_if::FAR_AHEAD_LIMIT : kQuarterSpace;
}

bool hdp_sequence_extender::extend(uint32_t type, uint16_t seq, uint32_t *extended)
{
    if (type >= VRL_MAX_PACKET_TYPES) {
        *extended = seq;
        return true;
    }
    if (typeReset[type]) {
        typeReset[type] = 0;
        candidateSet[type] = 0;
        lastExtended[type] = seq;
        *extended = seq;
        return true;
    }
    const uint32_t limit = nearLimit(type);
    const int32_t step = stepBetween(static_cast<uint16_t>(lastExtended[type]), seq);
    const bool near = within(step, limit);
    const bool continuesCandidate =
        candidateSet[type] && stepBetween(candidate[type], seq) > 0 && within(stepBetween(candidate[type], seq), limit);
    if (!near && !continuesCandidate) {
        candidateSet[type] = 1;
        candidate[type] = seq;
        return false;
    }
    candidateSet[type] = 0;
    lastExtended[type] += static_cast<uint32_t>(step);
    *extended = lastExtended[type];
    return true;
}
