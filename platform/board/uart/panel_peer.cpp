/*
 * Models a panel on an RS-485 bus. It queues the characters it sends, each timed by the tick at
 * which it ends, and drives each onto the bus when that tick comes. It also samples every
 * character the other devices put on the line. One clock event is pending for the head of the
 * outgoing queue, and driveNext chains the next. Sent and heard characters go into records kept
 * with sim::keepRecent.
 */
#include "panel_peer.h"
#include "platform/kernel/model_history.h"

namespace board {

PanelPeer::PanelPeer(sim::Board &board, Rs485Bus &bus, BitTime bit, CharFormat format)
    : clock_(board), bus_(bus), id_(bus.attach(this)), bit_(bit), format_(format) {
    reset();
}

void PanelPeer::reset() {
    // Pending events would otherwise fire driveNext on the queue being cleared here.
    clock_.cancelAll();
    outgoing_.clear();
    busyUntil_ = 0;
}

PanelPeer::~PanelPeer() {
    bus_.detach(id_);
}

uint64_t PanelPeer::send(uint64_t from, const std::vector<Step> &steps) {
    const uint64_t length = charTicks();
    uint64_t end = from;
    for (const Step &s : steps) {
        // A step's gap runs from the previous end to this character's end and is at least one
        // character long. For example, with a length of 100, from 0 and gaps 50 and 300, the
        // characters end at 100 and 400.
        end += s.gap < length ? length : s.gap;
        // Never start before the previous character of ours has ended.
        if (end < busyUntil_ + length)
            end = busyUntil_ + length;
        SerialChar c;
        c.start = end - length;
        c.bit = bit_;
        c.format = format_;
        c.data = s.value;
        c.parityBit = format_.parity && s.ninth;
        busyUntil_ = end;
        outgoing_.push_back({end, c});
        // Only a send into an empty queue schedules; later characters are chained by driveNext.
        if (outgoing_.size() == 1)
            clock_.at(end, [this] { driveNext(); });
    }
    return end;
}

void PanelPeer::driveNext() {
    const SerialChar c = outgoing_.front().c;
    outgoing_.pop_front();
    if (!outgoing_.empty())
        clock_.at(outgoing_.front().end, [this] { driveNext(); });
    bus_.drive(id_, c, allBits(c.format.bitCount()));
    sim::keepRecent(sent_, {c.end(), c.data, c.parityBit, true, false});
}

uint64_t PanelPeer::sendPacket(uint64_t firstEnd, const std::vector<uint8_t> &bytes, bool addressNinth) {
    if (bytes.empty())
        return firstEnd;
    std::vector<Step> steps;
    const uint64_t length = charTicks();
    for (std::size_t i = 0; i < bytes.size(); ++i)
        steps.push_back({length, bytes[i], addressNinth && i == 0});
    // Starting one length early makes the first byte end at firstEnd, with the rest back to back.
    // Only the first byte can carry the ninth bit.
    return send(firstEnd - length, steps);
}

std::vector<uint8_t> PanelPeer::heardValues() const {
    std::vector<uint8_t> v;
    for (const Byte &b : heard_)
        v.push_back(b.value);
    return v;
}

void PanelPeer::lineChar(const SerialChar &c, BitMask driven, int sender) {
    // The bus also reports this peer's own characters.
    if (sender == id_)
        return;
    const ReceivedChar r = sampleChar(c, driven, format_);
    if (!r.present)
        return;
    // A bit time that differs from ours is reported as a framing error.
    Byte b{r.time, r.data, r.parityBit, r.complete, r.framingError || c.bit.mismatches(bit_)};
    sim::keepRecent(heard_, b);
    if (onByte_)
        onByte_(b);
}

}  // namespace board
