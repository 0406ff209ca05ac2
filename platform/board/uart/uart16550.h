// A 16550 UART with its FIFOs off, as UART1 of the processor: one byte
// register each way, a transmit shift register behind the holding
// register, the divisor latch, line control (word length, stop bits,
// parity with the even and stick bits, so that parity can serve as a ninth
// data bit), line status with overrun, parity and framing errors, and the
// interrupt identification with the 16550's priorities. A character takes
// its bit count times 16 x divisor periods of the UART clock.
#pragma once

#include "serial_char.h"

#include "platform/kernel/sim_board.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace board {

class Uart16550 {
public:
    enum Reg : uint32_t { RBR_THR_DLL = 0, IER_DLM = 1, IIR_FCR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7 };
    enum : uint8_t {
        IER_RDI = 0x01, IER_THRI = 0x02, IER_RLSI = 0x04, IER_MSI = 0x08,
        IIR_NONE = 0x01, IIR_RLS = 0x06, IIR_RDI = 0x04, IIR_THRI = 0x02, IIR_MSI = 0x00,
        LCR_WLEN = 0x03, LCR_STOP = 0x04, LCR_PARITY = 0x08, LCR_EVEN = 0x10, LCR_STICK = 0x20,
        LCR_BREAK = 0x40, LCR_DLAB = 0x80,
        LSR_DR = 0x01, LSR_OE = 0x02, LSR_PE = 0x04, LSR_FE = 0x08, LSR_BI = 0x10,
        LSR_THRE = 0x20, LSR_TEMT = 0x40,
    };
    static constexpr uint32_t kWindowSize = 8;

    Uart16550(sim::Board &board, uint64_t uartClockHz);
    Uart16550(const Uart16550 &) = delete;
    Uart16550 &operator=(const Uart16550 &) = delete;

    // Power-on state: registers cleared, the transmitter idle and empty, a
    // character being shifted dropped. Injected faults stay.
    void reset();

    uint8_t read(uint32_t offset);
    void write(uint32_t offset, uint8_t value);

    // Called with the interrupt line's new level whenever it changes.
    void setIrqLine(std::function<void(bool)> line) { irqLine_ = std::move(line); updateIrq(); }
    // Called when a character has left the shift register (at its end).
    void setTransmitter(std::function<void(const SerialChar &)> tx) { tx_ = std::move(tx); }
    // A character arrives at the receive pin; `heard` marks the bits that did.
    void receive(const SerialChar &c, BitMask heard);

    // Faults a test can set. A stalled transmitter keeps its character in
    // the shift register (it ends only when released); a held interrupt
    // keeps the line low whatever is pending, as a masked line would; a
    // stuck identity makes IIR read `iir` and the line stay high.
    void stallTransmitter(bool stalled);
    void holdInterrupt(bool held) { irqHeld_ = held; updateIrq(); }
    void stickInterrupt(bool stuck, uint8_t iir = IIR_RLS) { stuckIir_ = stuck ? iir : 0; updateIrq(); }

    // What a test wants to see.
    bool irq() const { return irqLevel_; }
    uint32_t divisor() const { return dll_ | (uint32_t(dlm_) << 8); }
    BitTime bitTime() const;
    CharFormat format() const;
    uint8_t lineControl() const { return lcr_; }
    uint64_t overruns() const { return overruns_; }
    // Characters that left the shift register, whether or not they reached the bus.
    uint64_t charactersSent() const { return charactersSent_; }
    const std::vector<uint8_t> &fcrWrites() const { return fcrWrites_; }

private:
    uint8_t currentIir() const;
    bool parityFor(uint8_t data) const;
    void startShifting();
    void shiftDone();
    void finishCharacter(const SerialChar &c);
    void updateIrq();

    sim::ModelClock clock_;
    uint64_t uartClockHz_;
    uint8_t rbr_ = 0, thr_ = 0, ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, dll_ = 0, dlm_ = 0;
    uint8_t lsr_ = LSR_THRE | LSR_TEMT;
    bool thrInterrupt_ = false;   // the holding register emptied and nobody has seen it yet
    bool shifting_ = false;
    bool stalled_ = false;
    bool shiftEnded_ = false;   // the shift register's time ran out while stalled
    SerialChar shiftingChar_;
    bool irqHeld_ = false;
    uint8_t stuckIir_ = 0;
    uint64_t overruns_ = 0;
    uint64_t charactersSent_ = 0;
    bool irqLevel_ = false;
    std::vector<uint8_t> fcrWrites_;
    std::function<void(bool)> irqLine_;
    std::function<void(const SerialChar &)> tx_;
};

}  // namespace board
