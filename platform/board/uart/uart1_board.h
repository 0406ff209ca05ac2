// UART1 and the front-panel bus plugged into the simulated board: the
// 16550's registers at 0xef600400, its interrupt on line 1, the transceiver
// enables on GPIO 22 and 23, and a panel peer on the pair when a test wants
// one.
#pragma once

#include "model_clock.h"
#include "panel_peer.h"
#include "rs485_bus.h"
#include "rs485_transceiver.h"
#include "uart16550.h"

#include "platform/kernel/sim_board.h"
#include "platform/kernel/sim_gpio4xx.h"

#include <cstdint>
#include <memory>

namespace board {

// The board clock (nanoseconds) as the serial models' clock.
class BoardModelClock : public ModelClock {
public:
    explicit BoardModelClock(sim::Board &board) : board_(board) {}
    uint64_t now() const override { return board_.now(); }
    void at(uint64_t when, std::function<void()> fn) override
    {
        std::shared_ptr<bool> alive = alive_;
        board_.schedule(when, [alive, fn = std::move(fn)] {
            if (*alive)
                fn();
        });
    }
    uint64_t ticksPerSecond() const override { return 1000000000u; }
    // Events still queued on the board are dropped from here on.
    void stop() { *alive_ = false; }

private:
    sim::Board &board_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class Uart1OnBoard : public sim::RegisterBlock {
public:
    static constexpr uint32_t kBase = 0xef600400u;
    static constexpr uint32_t kIrq = 1;
    // The board's UART clock: divisor 21 gives 19200 bit/s, divisor 7 57600.
    static constexpr uint64_t kUartClockHz = 6451200;
    static constexpr int kReceiverEnablePin = 22;   // low listens
    static constexpr int kDriverEnablePin = 23;     // high drives

    Uart1OnBoard(sim::Board &board, sim::Gpio4xx &gpio);
    ~Uart1OnBoard() override;

    Uart16550 &uart() { return uart_; }
    Rs485Transceiver &transceiver() { return xcvr_; }
    Rs485Bus &bus() { return bus_; }
    ModelClock &clock() { return clock_; }

    // A panel on the pair, speaking at `divisor` with or without the ninth bit.
    PanelPeer &addPanel(uint32_t divisor, bool ninthBit);

    uint32_t read(uint32_t off, unsigned width) override;
    void write(uint32_t off, unsigned width, uint32_t value) override;

private:
    sim::Board &board_;
    BoardModelClock clock_;
    Rs485Bus bus_;
    Uart16550 uart_;
    Rs485Transceiver xcvr_;
    std::unique_ptr<PanelPeer> panel_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace board
