#include "uart1_board.h"

namespace board {

Uart1OnBoard::Uart1OnBoard(sim::Board &board, sim::Gpio4xx &gpio)
    : board_(board), clock_(board), uart_(clock_, kUartClockHz), xcvr_(clock_, bus_)
{
    // The receiver enable is pulled up on the board: off until driven low.
    gpio.setInput(kReceiverEnablePin, true);
    xcvr_.setReceiverPin(gpio.pinLevel(kReceiverEnablePin));
    xcvr_.setDriverPin(gpio.pinLevel(kDriverEnablePin));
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
}

Uart1OnBoard::~Uart1OnBoard()
{
    *alive_ = false;
    clock_.stop();
    board_.unmap(kBase);
}

PanelPeer &Uart1OnBoard::addPanel(uint32_t divisor, bool ninthBit)
{
    panel_ = std::make_unique<PanelPeer>(clock_, bus_,
                                         BitTime::fromDivisor(divisor, kUartClockHz, clock_.ticksPerSecond()),
                                         CharFormat{8, ninthBit, 1});
    return *panel_;
}

// The registers are bytes; a wider access reaches the byte at its address.
uint32_t Uart1OnBoard::read(uint32_t off, unsigned width)
{
    (void)width;
    return uart_.read(off);
}

void Uart1OnBoard::write(uint32_t off, unsigned width, uint32_t value)
{
    (void)width;
    uart_.write(off, uint8_t(value));
}

}  // namespace board
