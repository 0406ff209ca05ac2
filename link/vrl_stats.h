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
    // What a broken or hostile sender cannot make the link keep.
    uint32_t badDatagrams;     // segment datagrams too short or cut off
    uint32_t badTypes;         // packets of a type outside the type table
    uint32_t farAheadDrops;    // numbered too far from the expected number (data: past it)
    uint32_t overflowDrops;    // refused, or given up for a nearer one, as the reorder buffer was full
    uint32_t hdpJunkBytes;     // HDP link bytes that were no frame
    uint32_t hdpRefusedFrames; // HDP frames dropped for their header: unregistered link, type, DLMX length,
                               // a sequence number far from its type's stream
    uint32_t foreignDatagrams; // dropped by the exporter filter
    uint32_t refusedConnections; // HDP/TCP: not the exporter, or no registration while the link was held
};
