// A front panel on the RS-485 bus, for tests: it sends bytes with exactly
// the spacing a script gives and records every byte it hears with its time
// and its ninth bit. It drives the line only for its own characters.
#pragma once

#include "rs485_bus.h"

#include "platform/kernel/sim_board.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace board {

class PanelPeer : public BusNode {
public:
    struct Byte {
        uint64_t time = 0;   // end of the character's last bit
        uint8_t value = 0;
        bool ninth = false;  // the parity position, when the format has one
        bool complete = false;
        bool framingError = false;
    };
    // One byte of a script: it ends `gap` ticks after the previous byte of
    // the script ended. That arrival-to-arrival spacing is what a receiver
    // measures; it cannot be shorter than one character, and is stretched
    // to one character when it is.
    struct Step {
        uint64_t gap = 0;
        uint8_t value = 0;
        bool ninth = false;
    };

    PanelPeer(sim::Board &board, Rs485Bus &bus, BitTime bit, CharFormat format);
    ~PanelPeer() override;
    PanelPeer(const PanelPeer &) = delete;
    PanelPeer &operator=(const PanelPeer &) = delete;

    // Sends the steps; the first byte ends `gap` after `from`. Returns the
    // time the last byte ends.
    uint64_t send(uint64_t from, const std::vector<Step> &steps);
    // Sends bytes back to back, the first ending at `firstEnd`; with
    // `addressNinth` the first byte carries ninth bit 1, the rest 0.
    uint64_t sendPacket(uint64_t firstEnd, const std::vector<uint8_t> &bytes, bool addressNinth = false);

    // Power-on state: bytes still to be sent are dropped. What it heard and
    // sent stays recorded.
    void reset();

    uint64_t charTicks() const { return bit_.edge(format_.bitCount()); }
    const std::vector<Byte> &heard() const { return heard_; }
    const std::vector<Byte> &sent() const { return sent_; }
    std::vector<uint8_t> heardValues() const;
    void clearHeard() { heard_.clear(); }
    void clearSent() { sent_.clear(); }
    // Called for every byte heard, after it is recorded.
    void setOnByte(std::function<void(const Byte &)> fn) { onByte_ = std::move(fn); }

    void lineChar(const SerialChar &c, BitMask driven, int sender) override;

private:
    struct Outgoing {
        uint64_t end;
        SerialChar c;
    };
    // Drives the first queued character and books the next: one event at a
    // time however long the script.
    void driveNext();

    sim::ModelClock clock_;
    Rs485Bus &bus_;
    int id_;
    BitTime bit_;
    CharFormat format_;
    uint64_t busyUntil_ = 0;   // end of the last character scheduled
    std::deque<Outgoing> outgoing_;
    std::vector<Byte> heard_, sent_;
    std::function<void(const Byte &)> onByte_;
};

}  // namespace board
