/*
 * Tests the 16550 model alone with a clock moved by hand. A Fixture records each character the
 * transmitter finishes and each change of the interrupt line, and can feed the receiver a fully
 * heard character ending now. Cases cover character length per format and divisor, parity, the
 * holding and shift pipeline, interrupt identity and priority, receive errors, FIFO control
 * writes, injected faults, reset, and the board's byte-wide register access.
 */
#include "rs485_bus.h"
#include "uart16550.h"
#include "uart1_board.h"

#include "platform/kernel/sim_kernel.h"

#include <gtest/gtest.h>

#include <vector>

namespace board {
namespace {

// A UART clock that gives the standard rates 19200 (divisor 21) and 57600
// (divisor 7); board time counts nanoseconds.
constexpr uint64_t kUartHz = 6451200;
constexpr uint64_t kTicks = kNsPerSecond;

// A board without a kernel; the test moves its clock.
struct HandClock {
    sim::Board board;
    explicit HandClock(uint64_t start) { board.runUntil(start); }
    uint64_t now() const { return board.now(); }
    void advance(uint64_t ns) { board.runUntil(board.now() + ns); }
};

struct Fixture {
    HandClock clock{1000};
    Uart16550 uart{clock.board, kUartHz};
    std::vector<SerialChar> sent;
    std::vector<bool> irqEdges;

    Fixture() {
        uart.setTransmitter([this](const SerialChar &c) { sent.push_back(c); });
        uart.setIrqLine([this](bool level) { irqEdges.push_back(level); });
    }
    // Sets DLAB, writes the divisor's low byte, clears the high byte, then writes lcr, whose bit 7
    // must be clear before the data registers can be reached again.
    void setup(uint8_t divisor, uint8_t lcr) {
        uart.write(Uart16550::LCR, 0x80);
        uart.write(Uart16550::RBR_THR_DLL, divisor);
        uart.write(Uart16550::IER_DLM, 0);
        uart.write(Uart16550::LCR, lcr);
    }
    // A character from the line, all of it heard, ending now.
    void hear(uint8_t data, bool ninth = false, bool parity = false) {
        // Uses the default 8 data bits and one stop bit, adding parity when asked. The start is
        // placed one character before now, and every bit is heard.
        SerialChar c;
        c.bit = uart.bitTime();
        c.format.parity = parity;
        c.data = data;
        c.parityBit = ninth;
        c.start = clock.now() - c.bit.edge(c.format.bitCount());
        uart.receive(c, allBits(c.format.bitCount()));
    }
};

TEST(Uart16550, CharacterTakesItsBitCountAtTheDivisorsRate) {
    struct Case {
        const char *name;
        uint8_t divisor, lcr;
        int bits;
        uint64_t bitsPerSecond;
    };
    // The low two LCR bits give 5 + n data bits, 0x04 adds a second stop bit and 0x08 adds parity.
    // So 0x1a is 7 data bits with even parity and one stop bit: 1 + 7 + 1 + 1 = 10 bits.
    const Case cases[] = {
        {"8N1 at divisor 21: 19200 bit/s, 10 bits", 21, 0x03, 10, 19200},
        {"8 + stick parity at divisor 7: 57600 bit/s, 11 bits", 7, 0x3b, 11, 57600},
        {"8N2 at divisor 21", 21, 0x07, 11, 19200},
        {"7 data bits, even parity", 21, 0x1a, 10, 19200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.setup(c.divisor, c.lcr);
        EXPECT_EQ(f.uart.divisor(), c.divisor);
        const uint64_t t0 = f.clock.now();
        f.uart.write(Uart16550::RBR_THR_DLL, 0x55);
        f.clock.advance(kTicks);
        ASSERT_EQ(f.sent.size(), 1u);
        EXPECT_EQ(f.sent[0].start, t0);
        // At divisor 21 a bit is 16 x 21 / 6451200 s, exactly 1/19200 s, so the end truncates the
        // same way as bits x kTicks / rate.
        EXPECT_EQ(f.sent[0].format.bitCount(), c.bits);
        // bits / rate seconds, to the tick
        EXPECT_EQ(f.sent[0].end() - t0, uint64_t(c.bits) * kTicks / c.bitsPerSecond);
    }
}

TEST(Uart16550, ParityBitFollowsEvenAndStickBits) {
    struct Case {
        const char *name;
        uint8_t lcr, data;
        bool parity;
    };
    // Without stick, even parity makes the count of ones even. 0x07 has three ones, so the bit is
    // 1. Odd parity of 0x03's two ones is also 1.
    const Case cases[] = {
        {"stick with even set sends 0", 0x3b, 0x01, false},
        {"stick with even clear sends 1", 0x2b, 0x00, true},
        {"even parity of three ones is 1", 0x1b, 0x07, true},
        {"even parity of two ones is 0", 0x1b, 0x03, false},
        {"odd parity of two ones is 1", 0x0b, 0x03, true},
        {"no parity", 0x03, 0x07, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.setup(7, c.lcr);
        f.uart.write(Uart16550::RBR_THR_DLL, c.data);
        f.clock.advance(kTicks);
        ASSERT_EQ(f.sent.size(), 1u);
        EXPECT_EQ(f.sent[0].parityBit, c.parity);
        EXPECT_EQ(f.sent[0].format.parity, (c.lcr & 0x08) != 0);
    }
}

TEST(Uart16550, FormatIsFixedWhenTheCharacterEntersTheShiftRegister) {
    Fixture f;
    f.setup(7, 0x2b);                           // stick, parity 1
    f.uart.write(Uart16550::RBR_THR_DLL, 0x01);  // shifts at once
    f.uart.write(Uart16550::RBR_THR_DLL, 0x02);  // waits in the holding register
    f.uart.write(Uart16550::LCR, 0x3b);          // parity 0 from now on
    f.clock.advance(kTicks);
    ASSERT_EQ(f.sent.size(), 2u);
    EXPECT_TRUE(f.sent[0].parityBit);
    EXPECT_FALSE(f.sent[1].parityBit);
}

TEST(Uart16550, HoldingAndShiftRegisterPipeline) {
    Fixture f;
    f.setup(21, 0x03);
    // 10 x 1e9 / 19200 truncates to 520833, the same as the character's end.
    const uint64_t charTicks = 10 * kTicks / 19200;
    auto lsr = [&] { return f.uart.read(Uart16550::LSR); };

    // 0x60 is THRE plus TEMT, meaning both registers are empty.
    EXPECT_EQ(lsr() & 0x60, 0x60);
    f.uart.write(Uart16550::RBR_THR_DLL, 'a');
    EXPECT_EQ(lsr() & 0x60, 0x20) << "first byte moves on at once, shifter busy";
    f.uart.write(Uart16550::RBR_THR_DLL, 'b');
    EXPECT_EQ(lsr() & 0x60, 0x00) << "second byte waits";
    f.clock.advance(charTicks - 1);
    EXPECT_EQ(lsr() & 0x60, 0x00);
    f.clock.advance(1);
    EXPECT_EQ(lsr() & 0x60, 0x20) << "holding register emptied as the first ended";
    f.clock.advance(charTicks);
    EXPECT_EQ(lsr() & 0x60, 0x60);
    ASSERT_EQ(f.sent.size(), 2u);
    EXPECT_EQ(f.sent[1].start, f.sent[0].end()) << "back to back";
}

TEST(Uart16550, TransmitterEmptyInterrupt) {
    Fixture f;
    f.setup(21, 0x03);
    auto iir = [&] { return f.uart.read(Uart16550::IIR_FCR); };

    EXPECT_EQ(iir(), 0x01);
    // Enabling THRE while the holding register is empty makes the interrupt pending at once.
    f.uart.write(Uart16550::IER_DLM, 0x02);
    EXPECT_TRUE(f.uart.irq()) << "enabling it with the holding register empty raises it";
    EXPECT_EQ(iir(), 0x02);
    EXPECT_FALSE(f.uart.irq()) << "reading the identity acknowledges it";
    EXPECT_EQ(iir(), 0x01);

    // The write clears the pending THRE, but 'x' moves into the shifter immediately and raises it
    // again.
    f.uart.write(Uart16550::RBR_THR_DLL, 'x');
    EXPECT_TRUE(f.uart.irq()) << "holding register emptied into the shifter at once";
    f.uart.write(Uart16550::RBR_THR_DLL, 'y');
    EXPECT_FALSE(f.uart.irq()) << "writing the holding register clears it";
    // When 'x' ends, the waiting 'y' enters the shifter and the holding register empties again.
    f.clock.advance(10 * kTicks / 19200);
    EXPECT_TRUE(f.uart.irq());
    f.uart.write(Uart16550::IER_DLM, 0x00);
    EXPECT_FALSE(f.uart.irq()) << "masked";
}

TEST(Uart16550, InterruptIdentityPriorities) {
    Fixture f;
    f.setup(21, 0x03);
    // 0x07 enables the data, THRE and line status interrupts. Since enabling THRE with the holding
    // register empty makes it pending, 0x02 shows once data ready is gone.
    f.uart.write(Uart16550::IER_DLM, 0x07);
    f.hear('a');
    f.hear('b');   // overrun: line status outranks data, which outranks THRE
    // Reading IIR does not clear a line status cause; only the LSR read below does.
    EXPECT_EQ(f.uart.read(Uart16550::IIR_FCR), 0x06);
    // The read returns DR and OE and clears OE, which leaves data ready as the top cause.
    EXPECT_EQ(f.uart.read(Uart16550::LSR) & 0x03, 0x03);
    EXPECT_EQ(f.uart.read(Uart16550::IIR_FCR), 0x04);
    EXPECT_EQ(f.uart.read(Uart16550::RBR_THR_DLL), 'b');
    // Reading IIR while it names THRE acknowledges it, so the next read shows none.
    EXPECT_EQ(f.uart.read(Uart16550::IIR_FCR), 0x02);
    EXPECT_EQ(f.uart.read(Uart16550::IIR_FCR), 0x01);
    EXPECT_FALSE(f.uart.irq());
}

TEST(Uart16550, ReceiveDataReadyAndOverrun) {
    Fixture f;
    f.setup(21, 0x03);
    f.uart.write(Uart16550::IER_DLM, 0x01);
    f.hear(0x41);
    EXPECT_TRUE(f.uart.irq());
    EXPECT_EQ(f.uart.read(Uart16550::LSR) & 0x03, 0x01);
    EXPECT_EQ(f.uart.read(Uart16550::RBR_THR_DLL), 0x41);
    EXPECT_FALSE(f.uart.irq());
    EXPECT_EQ(f.uart.read(Uart16550::LSR) & 0x01, 0x00);

    // Nothing reads RBR between the two, so the second sets OE and replaces the first.
    f.hear(0x42);
    f.hear(0x43);
    EXPECT_EQ(f.uart.overruns(), 1u);
    EXPECT_EQ(f.uart.read(Uart16550::LSR) & 0x03, 0x03);
    EXPECT_EQ(f.uart.read(Uart16550::LSR) & 0x02, 0x00) << "reading LSR clears the overrun";
    EXPECT_EQ(f.uart.read(Uart16550::RBR_THR_DLL), 0x43) << "the unread byte was lost";
}

TEST(Uart16550, ReceiveErrors) {
    struct Case {
        const char *name;
        uint8_t lcr;
        bool senderParity, ninth;
        uint8_t divisor;
        uint8_t errors;
    };
    // In the third case the receiver's stop bit position, 9, holds the sender's ninth bit 0. In
    // the fourth, the sender's 19200 bit/s bit time is three times the receiver's, far past the 3%
    // tolerance, so FE is set although every bit reads.
    const Case cases[] = {
        {"ninth bit ignored as stick parity matching", 0x3b, true, false, 7, 0x00},
        {"stick parity mismatch is a parity error", 0x3b, true, true, 7, 0x04},
        {"11-bit character read as 8N1: 0 where the stop bit should be", 0x03, true, false, 7, 0x08},
        {"wrong rate is a framing error", 0x03, false, false, 21, 0x08},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.setup(7, c.lcr);
        SerialChar ch;
        ch.bit = BitTime::fromDivisor(c.divisor, kUartHz, kTicks);
        ch.format.parity = c.senderParity;
        ch.data = 0x5a;
        ch.parityBit = c.ninth;
        ch.start = f.clock.now();
        f.uart.receive(ch, allBits(ch.format.bitCount()));
        EXPECT_EQ(f.uart.read(Uart16550::LSR) & 0x0c, c.errors);
    }
}

TEST(Uart16550, FifoControlWritesAreKeptFifosStayOff) {
    Fixture f;
    f.uart.write(Uart16550::IIR_FCR, 0x00);
    f.uart.write(Uart16550::IIR_FCR, 0x02);
    EXPECT_EQ(f.uart.fcrWrites(), (std::vector<uint8_t>{0x00, 0x02}));
    // IIR bits 7 and 6 stay 0 because the FIFOs never turn on.
    EXPECT_EQ(f.uart.read(Uart16550::IIR_FCR) & 0xc0, 0x00);
}

TEST(Uart16550, InjectedFaults) {
    Fixture f;
    f.setup(21, 0x03);
    // Enabling THRE with the holding register empty makes it pending; the IIR read acknowledges it
    // so the test starts with the line low.
    f.uart.write(Uart16550::IER_DLM, 0x03);
    (void)f.uart.read(Uart16550::IIR_FCR);

    f.uart.stallTransmitter(true);
    f.uart.write(Uart16550::RBR_THR_DLL, 'a');
    // 'b' clears THRE and the pending interrupt and waits behind 'a', so nothing raises the line
    // during the stall.
    f.uart.write(Uart16550::RBR_THR_DLL, 'b');
    f.clock.advance(kTicks);
    EXPECT_TRUE(f.sent.empty()) << "a stalled transmitter finishes nothing";
    EXPECT_FALSE(f.uart.irq());
    // Release finishes 'a' at once, which moves 'b' into the shifter; 'b' then ends one character
    // later.
    f.uart.stallTransmitter(false);
    f.clock.advance(kTicks);
    EXPECT_EQ(f.sent.size(), 2u);

    f.uart.holdInterrupt(true);
    f.hear('x');
    EXPECT_FALSE(f.uart.irq()) << "held low while data waits";
    f.uart.holdInterrupt(false);
    EXPECT_TRUE(f.uart.irq());
    (void)f.uart.read(Uart16550::RBR_THR_DLL);
    (void)f.uart.read(Uart16550::IIR_FCR);

    // 0x0c is not IIR_THRI, so reading it acknowledges nothing and the line stays high until
    // unstuck.
    f.uart.stickInterrupt(true, 0x0c);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f.uart.read(Uart16550::IIR_FCR), 0x0c);
    EXPECT_TRUE(f.uart.irq());
    f.uart.stickInterrupt(false);
    EXPECT_FALSE(f.uart.irq());
}

TEST(Uart16550, ResetDropsTheCharacterOnTheWireAndRestoresPowerOnRegisters) {
    Fixture f;
    f.setup(21, 0x3b);
    f.uart.write(Uart16550::IER_DLM, 0x03);
    f.uart.write(Uart16550::SCR, 0x5a);
    f.uart.write(Uart16550::RBR_THR_DLL, 'a');
    f.uart.write(Uart16550::RBR_THR_DLL, 'b');
    f.hear('x');
    ASSERT_TRUE(f.uart.irq());

    // Reset cancels the scheduled end of 'a', so neither 'a' nor the waiting 'b' is ever sent, and
    // the received 'x' is cleared.
    f.uart.reset();
    f.clock.advance(kTicks);
    EXPECT_TRUE(f.sent.empty()) << "nothing left the shift register";
    EXPECT_FALSE(f.uart.irq());
    EXPECT_EQ(f.uart.read(Uart16550::LSR), 0x60);
    EXPECT_EQ(f.uart.read(Uart16550::IIR_FCR), 0x01);
    EXPECT_EQ(f.uart.read(Uart16550::LCR), 0x00);
    EXPECT_EQ(f.uart.read(Uart16550::SCR), 0x00);
    // With divisor 0, bitTime falls back to 0x10000; the setup below restores a usable rate.
    EXPECT_EQ(f.uart.divisor(), 0u);

    // It works as from power-on.
    f.setup(21, 0x03);
    f.uart.write(Uart16550::RBR_THR_DLL, 'c');
    f.clock.advance(kTicks);
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0].data, 'c');
}

TEST(Uart1OnBoard, RegisterAccessWiderThanAByteIsAKernelBug) {
    const unsigned widths[] = {1, 2, 4};
    for (unsigned width : widths) {
        SCOPED_TRACE(width);
        sim::Kernel k;
        Uart1OnBoard uart(k);
        k.board().busWrite(Uart1OnBoard::kBase + Uart16550::SCR, width, 0x42, true);
        k.board().busRead(Uart1OnBoard::kBase + Uart16550::SCR, width, true);
        // Only one-byte accesses are expected to leave the log free of the UART1 bug line.
        EXPECT_EQ(k.logContains("BUG: UART1"), width != 1) << k.logText();
    }
}

}  // namespace
}  // namespace board
