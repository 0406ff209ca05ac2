// The relay transport: in relay mode every accepted packet goes on to
// further engines instead of the engine's own DSP.
#pragma once

#include <cstdint>

#include "core/linkedlist.h"

class packet;

class e2x_transport {
public:
    e2x_transport() = default;
    ~e2x_transport() = default;

    e2x_transport(const e2x_transport &) = delete;
    e2x_transport &operator=(const e2x_transport &) = delete;

    // Takes the packet over.
    int addNewE2XPacket(packet *pkt);
    int processE2XPackets(uint32_t clockSeq);
    int flushRelayBuffer();
    void resetSequenceState();
    int printStatistics(char *buffer, int size);

private:
    LinkedList relayBuffer;
};
