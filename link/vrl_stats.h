// The exciter-link statistics block, copied whole into the status object.
#pragma once

#include <cstdint>

struct vrl_stats {
    uint32_t rxPackets;        // passed the CRC check
    uint64_t rxBytes;          // payload bytes of those packets
    uint32_t rxPacketsByType[64];
    uint32_t pktDiscards;      // given up on a sample-ring underflow
    uint32_t crcErrors;        // VRL CRC-32 and HDP CRC-16 failures
    uint32_t seqErrors;        // data numbered before the expected number
};
