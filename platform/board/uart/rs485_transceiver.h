// The RS-485 transceiver between UART1 and the bus. Its line driver is
// enabled by GPIO 23 (high = driving) and its receiver by GPIO 22 (low =
// listening). A bit of the UART's output reaches the bus only when the
// driver is on at the bit's middle, and a bit on the bus reaches the UART
// only when the receiver is on there; bits that do not pass read as the
// idle level. With both on the UART hears its own characters.
#pragma once

#include "rs485_bus.h"

#include "platform/kernel/sim_board.h"

#include <functional>
#include <vector>

namespace board {

class Rs485Transceiver : public BusNode {
public:
    using Receiver = std::function<void(const SerialChar &, BitMask heard)>;

    Rs485Transceiver(sim::Board &board, Rs485Bus &bus);
    ~Rs485Transceiver() override { bus_.detach(id_); }
    Rs485Transceiver(const Rs485Transceiver &) = delete;
    Rs485Transceiver &operator=(const Rs485Transceiver &) = delete;

    // Pin levels as the GPIO controller drives them.
    void setDriverPin(bool high) { driver_.set(board_.now(), high); }
    void setReceiverPin(bool high) { receiver_.set(board_.now(), !high); }
    // Power-on state: driver off, receiver off (GPIO 22 pulled high); the
    // enables' history starts again.
    void reset();

    bool driverEnabled() const { return driver_.current(); }
    bool receiverEnabled() const { return receiver_.current(); }

    // The UART's side: a character has left its shift register.
    void sent(const SerialChar &c);
    // Where heard characters go (the UART's receiver).
    void setReceiver(Receiver r) { uartReceiver_ = std::move(r); }

    void lineChar(const SerialChar &c, BitMask driven, int sender) override;

    struct Edge {
        uint64_t time;
        bool on;
    };
    // Every change of the driver enable, in order, for tests.
    const std::vector<Edge> &driverEdges() const { return driver_.log; }
    const std::vector<Edge> &receiverEdges() const { return receiver_.log; }
    int busId() const { return id_; }

private:
    // An enable line and enough of its history to judge a character that
    // has just ended.
    struct Line {
        bool initial = false;
        std::vector<Edge> log;
        void set(uint64_t t, bool on);
        bool current() const { return log.empty() ? initial : log.back().on; }
        bool at(uint64_t t) const;
    };
    BitMask passing(const Line &line, const SerialChar &c) const;

    sim::Board &board_;
    Rs485Bus &bus_;
    int id_;
    Line driver_;    // off at power-up
    Line receiver_;  // GPIO 22 pulled high at power-up: not listening
    Receiver uartReceiver_;
};

}  // namespace board
