#include "uart16550.h"
#include "platform/kernel/model_history.h"

#include "rs485_bus.h"

namespace board {

Uart16550::Uart16550(sim::Board &board, uint64_t uartClockHz) : clock_(board), uartClockHz_(uartClockHz) {
    reset();
}

void Uart16550::reset() {
    clock_.cancelAll();
    rbr_ = thr_ = ier_ = lcr_ = mcr_ = scr_ = dll_ = dlm_ = 0;
    lsr_ = LSR_THRE | LSR_TEMT;
    thrInterrupt_ = false;
    shifting_ = false;
    shiftEnded_ = false;
    shiftingChar_ = SerialChar();
    updateIrq();
}

BitTime Uart16550::bitTime() const {
    const uint32_t d = divisor();
    return BitTime::fromDivisor(d ? d : 0x10000, uartClockHz_, kNsPerSecond);
}

CharFormat Uart16550::format() const {
    CharFormat f;
    f.dataBits = 5 + (lcr_ & LCR_WLEN);
    f.parity = (lcr_ & LCR_PARITY) != 0;
    // 1.5 stop bits of five-bit characters are rounded up.
    f.stopBits = (lcr_ & LCR_STOP) ? 2 : 1;
    return f;
}

bool Uart16550::parityFor(uint8_t data) const {
    if (lcr_ & LCR_STICK)
        return !(lcr_ & LCR_EVEN);   // even+stick sends 0, odd+stick sends 1
    const int bits = 5 + (lcr_ & LCR_WLEN);
    int ones = 0;
    for (int k = 0; k < bits; ++k)
        ones += (data >> k) & 1;
    const bool oddCount = ones & 1;
    return (lcr_ & LCR_EVEN) ? oddCount : !oddCount;
}

uint8_t Uart16550::currentIir() const {
    if (stuckIir_)
        return stuckIir_;
    if ((ier_ & IER_RLSI) && (lsr_ & (LSR_OE | LSR_PE | LSR_FE | LSR_BI)))
        return IIR_RLS;
    if ((ier_ & IER_RDI) && (lsr_ & LSR_DR))
        return IIR_RDI;
    if ((ier_ & IER_THRI) && thrInterrupt_)
        return IIR_THRI;
    return IIR_NONE;   // no modem lines on this UART
}

uint8_t Uart16550::read(uint32_t offset) {
    uint8_t v = 0;
    switch (offset) {
    case RBR_THR_DLL:
        if (lcr_ & LCR_DLAB)
            return dll_;
        v = rbr_;
        lsr_ &= uint8_t(~LSR_DR);
        break;
    case IER_DLM:
        return (lcr_ & LCR_DLAB) ? dlm_ : ier_;
    case IIR_FCR:
        v = currentIir();
        if (v == IIR_THRI)
            thrInterrupt_ = false;   // reading the identity acknowledges it
        break;
    case LCR:
        return lcr_;
    case MCR:
        return mcr_;
    case LSR:
        v = lsr_;
        lsr_ &= uint8_t(~(LSR_OE | LSR_PE | LSR_FE | LSR_BI));
        break;
    case MSR:
        return 0;
    case SCR:
        return scr_;
    default:
        return 0xff;
    }
    updateIrq();
    return v;
}

void Uart16550::write(uint32_t offset, uint8_t value) {
    switch (offset) {
    case RBR_THR_DLL:
        if (lcr_ & LCR_DLAB) {
            dll_ = value;
            return;
        }
        thr_ = value;
        lsr_ &= uint8_t(~(LSR_THRE | LSR_TEMT));
        thrInterrupt_ = false;
        if (!shifting_)
            startShifting();
        break;
    case IER_DLM:
        if (lcr_ & LCR_DLAB) {
            dlm_ = value;
            return;
        }
        // Enabling the transmitter interrupt with the holding register
        // empty raises it at once.
        if ((value & IER_THRI) && !(ier_ & IER_THRI) && (lsr_ & LSR_THRE))
            thrInterrupt_ = true;
        ier_ = value & 0x0f;
        break;
    case IIR_FCR:
        // The FIFOs stay off; the write is kept for tests to see.
        sim::keepRecent(fcrWrites_, value);
        break;
    case LCR:
        lcr_ = value;
        break;
    case MCR:
        mcr_ = value & 0x1f;
        break;
    case SCR:
        scr_ = value;
        break;
    default:
        return;
    }
    updateIrq();
}

// The holding register moves into the shift register; its format is fixed
// from here on, so a later change of the line control affects only the
// characters after it.
void Uart16550::startShifting() {
    SerialChar c;
    c.start = clock_.now();
    c.bit = bitTime();
    c.format = format();
    c.data = uint8_t(thr_ & ((1u << c.format.dataBits) - 1));
    c.parityBit = c.format.parity && parityFor(thr_);
    shifting_ = true;
    lsr_ |= LSR_THRE;
    lsr_ &= uint8_t(~LSR_TEMT);
    thrInterrupt_ = true;
    shiftingChar_ = c;
    clock_.at(c.end(), [this, c] {
        if (stalled_) {
            shiftEnded_ = true;
            return;
        }
        finishCharacter(c);
    });
}

void Uart16550::finishCharacter(const SerialChar &c) {
    // The registers are settled before anyone hears the character, in case
    // hearing it runs an interrupt handler at once.
    shiftDone();
    ++charactersSent_;
    if (tx_)
        tx_(c);
}

void Uart16550::stallTransmitter(bool stalled) {
    stalled_ = stalled;
    if (!stalled_ && shiftEnded_) {
        shiftEnded_ = false;
        finishCharacter(shiftingChar_);
    }
}

void Uart16550::shiftDone() {
    shifting_ = false;
    if (!(lsr_ & LSR_THRE))
        startShifting();
    else
        lsr_ |= LSR_TEMT;
    updateIrq();
}

void Uart16550::receive(const SerialChar &c, BitMask heard) {
    const CharFormat f = format();
    const ReceivedChar r = sampleChar(c, heard, f);
    if (!r.present)
        return;
    if (lsr_ & LSR_DR) {
        lsr_ |= LSR_OE;   // the unread character is lost
        ++overruns_;
    }
    rbr_ = r.data;
    lsr_ |= LSR_DR;
    const bool garbled = c.bit.mismatches(bitTime());
    if (r.framingError || garbled)
        lsr_ |= LSR_FE;
    if (f.parity && r.parityBit != parityFor(r.data))
        lsr_ |= LSR_PE;
    updateIrq();
}

void Uart16550::updateIrq() {
    const bool level = !irqHeld_ && currentIir() != IIR_NONE;
    if (level == irqLevel_)
        return;
    irqLevel_ = level;
    if (irqLine_)
        irqLine_(level);
}

}  // namespace board
