/*
 * Models the RS-485 line between nodes. attach hands out ids as indexes into two parallel vectors,
 * nodes_ and lastDriven_. A sender calls drive once its character has ended; drive counts overlaps
 * with the interval each other node drove last, logs the character, and passes it to every
 * attached node. sampleChar turns a character, plus the mask of bits that reached a receiver, into
 * what that receiver reads with its own format.
 */
#include "rs485_bus.h"
#include "platform/kernel/model_history.h"

#include <cstddef>

namespace board {

int Rs485Bus::attach(BusNode *node) {
    nodes_.push_back(node);
    lastDriven_.push_back({});
    return int(nodes_.size()) - 1;
}

void Rs485Bus::reset() {
    for (Interval &i : lastDriven_)
        i = Interval();
}

void Rs485Bus::detach(int id) {
    if (id >= 0 && std::size_t(id) < nodes_.size())
        nodes_[std::size_t(id)] = nullptr;
}

void Rs485Bus::drive(int sender, const SerialChar &c, BitMask driven) {
    const int bits = c.format.bitCount();
    driven &= allBits(bits);
    if (driven == 0)
        return;

    int first = 0, last = bits - 1;
    while (!(driven & (BitMask(1) << first)))
        ++first;
    while (!(driven & (BitMask(1) << last)))
        --last;
    // The interval runs from the start of the first driven bit to the end of the last one: with
    // only bits 0 to 4 of an 11-bit character driven it is [start, start + edge(5)). Touching
    // intervals do not overlap.
    const Interval mine{c.start + c.bit.edge(first), c.start + c.bit.edge(last + 1), true};
    for (std::size_t i = 0; i < lastDriven_.size(); ++i) {
        const Interval &other = lastDriven_[i];
        if (int(i) != sender && other.valid && other.from < mine.to && mine.from < other.to)
            ++collisions_;
    }
    // Each character is recorded only when it ends, so of two overlapping characters only the
    // later one finds the other: a pair counts once.
    lastDriven_[std::size_t(sender)] = mine;

    sim::keepRecent(log_, {sender, c, driven, driven == allBits(bits)});
    for (BusNode *node : nodes_)
        if (node)
            node->lineChar(c, driven, sender);
}

ReceivedChar sampleChar(const SerialChar &c, BitMask heard, const CharFormat &format) {
    ReceivedChar r;
    r.time = c.end();
    // A bit that was heard reads at the sender's level, and any other bit reads as the idle 1. So
    // an unheard start bit gives no character, with present false but time already set.
    auto level = [&](int k) { return (heard & (BitMask(1) << k)) ? c.level(k) : true; };
    if (level(0))
        return r;
    r.present = true;
    for (int k = 0; k < format.dataBits; ++k)
        if (level(1 + k))
            r.data |= uint8_t(1u << k);
    int k = 1 + format.dataBits;
    if (format.parity)
        r.parityBit = level(k++);
    for (int s = 0; s < format.stopBits; ++s)
        if (!level(k + s))
            r.framingError = true;
    // Completeness is judged against the sender's bit count, not the receiver's format.
    const BitMask sent = allBits(c.format.bitCount());
    r.complete = (heard & sent) == sent;
    return r;
}

}  // namespace board
