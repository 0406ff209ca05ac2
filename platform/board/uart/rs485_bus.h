// The half-duplex RS-485 pair between the engine and its front panel. Each
// node says, when a character it sent has ended, which of its bits it
// actually drove; the bus hands that to every node (the sender included,
// whose receiver may be listening) and keeps a log of what was driven.
#pragma once

#include "serial_char.h"

#include <cstdint>
#include <vector>

namespace board {

class BusNode {
public:
    virtual ~BusNode() = default;
    // A character on the line has ended; `driven` tells which bits reached it.
    virtual void lineChar(const SerialChar &c, BitMask driven, int sender) = 0;
};

struct BusRecord {
    int sender = 0;
    SerialChar ch;
    BitMask driven = 0;
    bool whole = false;      // every bit of the character was driven
};

class Rs485Bus {
public:
    int attach(BusNode *node);
    // Forgets who drove the line last (the log and the count stay).
    void reset();
    // A node leaving the bus hears nothing more; its id is not reused.
    void detach(int id);
    // Called by a sender when a character has ended. Characters of which no
    // bit was driven never reach the line and are not logged.
    void drive(int sender, const SerialChar &c, BitMask driven);

    const std::vector<BusRecord> &log() const { return log_; }
    // Characters whose driven bits overlapped another node's in time.
    int collisions() const { return collisions_; }

private:
    struct Interval {
        uint64_t from = 0, to = 0;
        bool valid = false;
    };
    std::vector<BusNode *> nodes_;
    std::vector<Interval> lastDriven_;
    std::vector<BusRecord> log_;
    int collisions_ = 0;
};

// Every bit of a character of this many bits.
inline BitMask allBits(int count) { return count >= 32 ? ~BitMask(0) : (BitMask(1) << count) - 1; }

// How a receiver set to `format` reads a character of which the bits in
// `heard` reached it.
ReceivedChar sampleChar(const SerialChar &c, BitMask heard, const CharFormat &format);

}  // namespace board
