/*
 * Derives the relay's hold span in blocks: packetBufferDepth 5 gives 5 + 1 + 4 = 10 blocks.
 */
#include "e2xencap/e2x_relay_span.h"

#include "e2xencap/e2x_config.h"

uint32_t e2xRelayDepth(const e2x_config *config)
{
    return config && config->packetBufferDepth > 0 ? static_cast<uint32_t>(config->packetBufferDepth) : 0;
}

uint64_t e2xRelaySpanBlocks(const e2x_config *config)
{
    return static_cast<uint64_t>(e2xRelayDepth(config)) + 1 + E2X_DATA_LEAD_BLOCKS;
}
