// Packets counted by their sequence numbers as they come: how many came next
// in order or ahead (the numbers passed over counted as skipped), and how
// many repeated a number or went back. Numbers count modulo mask + 1; a step
// of more than half of that is a step back.
#pragma once

#include <cstdint>

namespace board {

struct SequenceTally {
    uint64_t packets = 0;
    uint64_t inOrder = 0;
    uint64_t repeated = 0;
    uint64_t skipped = 0;
    uint32_t lastSeq = 0;  // the furthest number so far

    void count(uint32_t seq, uint32_t mask)
    {
        const uint32_t ahead = (seq - lastSeq) & mask;
        if (packets == 0 || (ahead != 0 && ahead <= mask / 2)) {
            ++inOrder;
            if (packets != 0)
                skipped += ahead - 1;
            lastSeq = seq;
        } else {
            ++repeated;
        }
        ++packets;
    }
};

}  // namespace board
