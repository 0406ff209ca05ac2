// UART1 and the front-panel bus plugged into the simulated board: the
// 16550's registers at 0xef600400, its interrupt on line 1, the transceiver
// enables on GPIO 22 and 23, and a panel peer on the pair when a test wants
// one.
#pragma once

#include "panel_peer.h"
#include "rs485_bus.h"
#include "rs485_transceiver.h"
#include "uart16550.h"

#include "platform/kernel/sim_board.h"
#include "platform/kernel/sim_gpio4xx.h"

#include <cstdint>
#include <memory>

namespace sim {
class Kernel;
}

namespace board {

class Uart1OnBoard : public sim::RegisterBlock {
public:
    static constexpr uint32_t kBase = 0xef600400u;
    static constexpr uint32_t kIrq = 1;
    // The board's UART clock: divisor 21 gives 19200 bit/s, divisor 7 57600.
    static constexpr uint64_t kUartClockHz = 6451200;
    static constexpr int kReceiverEnablePin = 22;   // low listens
    static constexpr int kDriverEnablePin = 23;     // high drives

    explicit Uart1OnBoard(sim::Kernel &kernel);
    ~Uart1OnBoard() override;
    Uart1OnBoard(const Uart1OnBoard &) = delete;
    Uart1OnBoard &operator=(const Uart1OnBoard &) = delete;

    // Power-on state of the UART and the transceiver (whose enables follow
    // the pins again); a panel on the pair drops what it still had to send.
    void reset();

    Uart16550 &uart() { return uart_; }
    Rs485Transceiver &transceiver() { return xcvr_; }
    Rs485Bus &bus() { return bus_; }

    // A panel on the pair, speaking at `divisor` with or without the ninth bit.
    PanelPeer &addPanel(uint32_t divisor, bool ninthBit);

    uint32_t read(uint32_t off, unsigned width) override;
    void write(uint32_t off, unsigned width, uint32_t value) override;

private:
    void checkWidth(const char *what, uint32_t off, unsigned width);

    sim::Kernel &kernel_;
    sim::Board &board_;
    Rs485Bus bus_;
    Uart16550 uart_;
    Rs485Transceiver xcvr_;
    std::unique_ptr<PanelPeer> panel_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace board
