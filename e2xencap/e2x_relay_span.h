// How much of a stream the relay holds at once. Its buffer and its main
// queue are each bounded by this many blocks (92.8 ms) of the stream at its
// largest, so every stream the configuration admits fits, and a flood is
// held to what such a stream needs.
#pragma once

#include <cstdint>

class e2x_config;

// Exporters send each data packet ahead of the clock packet of its number
// (two blocks, typically); the relay keeps room for data this far ahead.
const uint32_t E2X_DATA_LEAD_BLOCKS = 4;

// packetBufferDepth, a negative value counted as 0.
uint32_t e2xRelayDepth(const e2x_config *config);

// The blocks of a stream the relay holds at once: the group of the clock it
// plays out, the packetBufferDepth groups behind it and the data sent ahead
// of it.
uint64_t e2xRelaySpanBlocks(const e2x_config *config);
