// What the E2X relay has done: packets relayed, segments made and queued
// again on request, and how many times segments were sent before they left
// the retransmission buffer.
#pragma once

#include <cstdint>

const unsigned E2X_TX_HISTOGRAM_SIZE = 8;

class e2x_statistics {
public:
    e2x_statistics() { clear(); }

    void addPackets(uint32_t n) { packetCount += n; }
    void addSegments(uint32_t n) { segmentCount += n; }
    void addRetransmissions(uint32_t n) { retransmitCount += n; }
    // Segments sent 8 times or more are not counted.
    void addTransmissionCount(uint32_t transmissions, uint32_t k);
    void clear();
    // The "  E2X Statistics" block; the characters written (a block cut at
    // the end of the buffer counts what was written).
    int print(int size, char *buffer) const;

    uint64_t packetCount;
    uint64_t segmentCount;
    uint64_t retransmitCount;
    uint64_t txHistogram[E2X_TX_HISTOGRAM_SIZE];
    // What the relay refused to hold or send, each printed once it is not 0:
    // packets numbered far from its stream, copies of packets it held, packets
    // with no room left in its buffer or its main queue, and retransmissions
    // that waited too long to be of use.
    uint64_t refusedFar;
    uint64_t refusedDuplicates;
    uint64_t refusedNoRoom;
    uint64_t lateRetransmissions;
};
