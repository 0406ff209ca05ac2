#include "e2xencap/e2x_relay_span.h"

#include "e2xencap/e2x_config.h"

uint64_t e2xRelaySpanBlocks(const e2x_config *config)
{
    const int depth = config && config->packetBufferDepth > 0 ? config->packetBufferDepth : 0;
    return static_cast<uint64_t>(depth) + 1 + E2X_DATA_LEAD_BLOCKS;
}
