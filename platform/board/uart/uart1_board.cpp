#include "uart1_board.h"

#include "platform/kernel/sim_gpio4xx.h"
#include "platform/kernel/sim_kernel.h"

namespace board {

Uart1OnBoard::Uart1OnBoard(sim::Kernel &kernel)
    : kernel_(kernel), board_(kernel.board()), uart_(board_, kUartClockHz), xcvr_(board_, bus_) {
    // The receiver enable is pulled up on the board: off until driven low.
    sim::Gpio4xx &gpio = kernel_.gpio();
    gpio.setInput(kReceiverEnablePin, true);
    // The GPIO model keeps its listeners for good; this one goes quiet when
    // the UART is taken off the board.
    std::shared_ptr<bool> alive = alive_;
    gpio.addPinListener([this, alive](int pin, bool level) {
        if (!*alive)
            return;
        if (pin == kReceiverEnablePin)
            xcvr_.setReceiverPin(level);
        else if (pin == kDriverEnablePin)
            xcvr_.setDriverPin(level);
    });
    uart_.setTransmitter([this](const SerialChar &c) { xcvr_.sent(c); });
    xcvr_.setReceiver([this](const SerialChar &c, BitMask heard) { uart_.receive(c, heard); });
    uart_.setIrqLine([this](bool level) { board_.setLine(kIrq, level); });
    board_.mapRegisters(kBase, Uart16550::kWindowSize, sim::Endian::Big, this, "UART1");
    reset();
}

Uart1OnBoard::~Uart1OnBoard() {
    *alive_ = false;
    board_.unmap(kBase);
    board_.setLine(kIrq, false);
}

void Uart1OnBoard::reset() {
    uart_.reset();
    bus_.reset();
    xcvr_.reset();
    xcvr_.setReceiverPin(kernel_.gpio().pinLevel(kReceiverEnablePin));
    xcvr_.setDriverPin(kernel_.gpio().pinLevel(kDriverEnablePin));
    if (panel_)
        panel_->reset();
}

PanelPeer &Uart1OnBoard::addPanel(uint32_t divisor, bool ninthBit) {
    panel_ = std::make_unique<PanelPeer>(board_, bus_, BitTime::fromDivisor(divisor, kUartClockHz, kNsPerSecond),
                                         CharFormat{8, ninthBit, 1});
    return *panel_;
}

// The registers are bytes: a wider access is a driver's mistake. It still
// reaches the byte at its address, as the bus would give it.
void Uart1OnBoard::checkWidth(const char *what, uint32_t off, unsigned width) {
    if (width != 1)
        board_.guestError("UART1: %u-byte %s at offset %u; its registers are single bytes", width, what, off);
}

uint32_t Uart1OnBoard::read(uint32_t off, unsigned width) {
    checkWidth("read", off, width);
    return uart_.read(off);
}

void Uart1OnBoard::write(uint32_t off, unsigned width, uint32_t value) {
    checkWidth("write", off, width);
    uart_.write(off, uint8_t(value));
}

}  // namespace board
