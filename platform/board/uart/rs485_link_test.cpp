/*
 * Tests the UART, the transceiver and a panel peer on one bus. A Link wires the UART's transmitter
 * into the transceiver, and the transceiver's receiver back into the UART, which is drained at
 * once so each byte it reads lands in uartHeard. The cases cover the enable pins gating each
 * direction, what the peer records, characters cut or missed by the driver enable, the peer's
 * script spacing, and collision counting.
 */
#include "panel_peer.h"
#include "rs485_transceiver.h"
#include "uart16550.h"

#include <gtest/gtest.h>

namespace board {
namespace {

// Divisor 7 gives 6451200 / (16 x 7) = 57600 bit/s, so a bit is 17361.1 ns.
constexpr uint64_t kUartHz = 6451200;
constexpr uint64_t kTicks = kNsPerSecond;

// A board without a kernel; the test moves its clock.
struct HandClock {
    sim::Board board;
    explicit HandClock(uint64_t start) { board.runUntil(start); }
    uint64_t now() const { return board.now(); }
    void advance(uint64_t ns) { board.runUntil(board.now() + ns); }
};

// UART1 behind its transceiver and a panel on the same pair.
struct Link {
    HandClock clock{5000};
    Rs485Bus bus;
    Uart16550 uart{clock.board, kUartHz};
    Rs485Transceiver xcvr{clock.board, bus};
    PanelPeer panel;
    std::vector<uint8_t> uartHeard;

    // LCR 0x3b means 8 data bits, one stop bit, and stick parity with even set. The UART therefore
    // sends 11-bit characters with ninth bit 0, matching the panel's 8-bit, parity, one-stop
    // format.
    explicit Link(uint8_t divisor = 7, uint8_t lcr = 0x3b, bool ninth = true)
        : panel(clock.board, bus, BitTime::fromDivisor(divisor, kUartHz, kTicks), CharFormat{8, ninth, 1}) {
        uart.setTransmitter([this](const SerialChar &c) { xcvr.sent(c); });
        xcvr.setReceiver([this](const SerialChar &c, BitMask heard) {
            uart.receive(c, heard);
            // Reading LSR also clears its error bits. Reading RBR clears data ready, so the next
            // character cannot overrun.
            if (uart.read(Uart16550::LSR) & 0x01)
                uartHeard.push_back(uart.read(Uart16550::RBR_THR_DLL));
        });
        // DLAB (0x80) sends the next two writes to the divisor latch; the final LCR write clears
        // it so the data registers are reached again.
        uart.write(Uart16550::LCR, 0x80);
        uart.write(Uart16550::RBR_THR_DLL, divisor);
        uart.write(Uart16550::IER_DLM, 0);
        uart.write(Uart16550::LCR, lcr);
    }
    uint64_t charTicks() const { return panel.charTicks(); }
};

TEST(Rs485Link, EnablesGateBothDirections) {
    struct Case {
        const char *name;
        bool driver, receiver;
        bool panelHears, uartHearsItself, uartHearsPanel;
    };
    // The UART hears itself only with both enables on. With the driver off, the bus drops a
    // character with no driven bit, so it never reaches the UART's own receiver.
    const Case cases[] = {
        {"driver off, receiver off", false, false, false, false, false},
        {"driver on, receiver off", true, false, true, false, false},
        {"driver off, receiver on", false, true, false, false, true},
        {"both on: the UART hears its own byte", true, true, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Link l;
        l.xcvr.setDriverPin(c.driver);
        l.xcvr.setReceiverPin(!c.receiver);   // active low
        l.uart.write(Uart16550::RBR_THR_DLL, 0x42);
        l.clock.advance(2 * l.charTicks());
        EXPECT_EQ(l.panel.heard().size(), c.panelHears ? 1u : 0u);
        EXPECT_EQ(l.uartHeard.size(), c.uartHearsItself ? 1u : 0u);
        l.uartHeard.clear();
        l.panel.sendPacket(l.clock.now() + l.charTicks(), {0x24});
        l.clock.advance(3 * l.charTicks());
        EXPECT_EQ(l.uartHeard.size(), c.uartHearsPanel ? 1u : 0u);
        EXPECT_EQ(l.bus.collisions(), 0);
    }
}

TEST(Rs485Link, PanelRecordsValueNinthBitAndTime) {
    Link l;
    l.xcvr.setDriverPin(true);
    // 0x2b is stick parity with even clear. The first byte enters the shift register at once with
    // ninth bit 1, while 0x26 waits in the holding register and takes the 0x3b format when it
    // moves on.
    l.uart.write(Uart16550::LCR, 0x2b);           // ninth bit 1
    const uint64_t t0 = l.clock.now();
    l.uart.write(Uart16550::RBR_THR_DLL, 0x01);
    l.uart.write(Uart16550::LCR, 0x3b);           // the rest 0
    l.uart.write(Uart16550::RBR_THR_DLL, 0x26);
    l.clock.advance(3 * l.charTicks());
    ASSERT_EQ(l.panel.heard().size(), 2u);
    EXPECT_EQ(l.panel.heard()[0].value, 0x01);
    EXPECT_TRUE(l.panel.heard()[0].ninth);
    // 11 bits of 17361.1 ns end 190972 ns after the write, truncated as edge() does.
    EXPECT_EQ(l.panel.heard()[0].time, t0 + 11 * kTicks / 57600);
    EXPECT_EQ(l.panel.heard()[1].value, 0x26);
    EXPECT_FALSE(l.panel.heard()[1].ninth);
    EXPECT_TRUE(l.panel.heard()[1].complete);
}

TEST(Rs485Link, DriverReleasedMidCharacterCutsIt) {
    Link l;
    l.xcvr.setDriverPin(true);
    l.uart.write(Uart16550::RBR_THR_DLL, 0x00);
    // Half a character is 95486 ns, exactly the middle of bit 5. An edge at that very tick already
    // counts as off, so data bits 0 to 3 go out as 0 and the rest read as 1.
    l.clock.advance(l.charTicks() / 2);            // inside data bit 4
    l.xcvr.setDriverPin(false);
    l.clock.advance(l.charTicks());
    ASSERT_EQ(l.panel.heard().size(), 1u);
    EXPECT_FALSE(l.panel.heard()[0].complete);
    EXPECT_EQ(l.panel.heard()[0].value, 0xf0) << "undriven bits read as idle 1s";
    ASSERT_EQ(l.bus.log().size(), 1u);
    EXPECT_FALSE(l.bus.log()[0].whole);
}

TEST(Rs485Link, DriverOnAfterTheStartBitShowsNothing) {
    Link l;
    l.uart.write(Uart16550::RBR_THR_DLL, 0xff);
    // One eighth of a character, 23871 ns, is past bit 0's middle at 8680 ns. The start bit is
    // therefore not driven, and a receiver finds no start bit.
    l.clock.advance(l.charTicks() / 8);            // past the start bit's middle
    l.xcvr.setDriverPin(true);
    l.clock.advance(l.charTicks());
    EXPECT_TRUE(l.panel.heard().empty());
}

TEST(Rs485Link, PeerKeepsExactGaps) {
    Link l;
    l.xcvr.setReceiverPin(false);
    std::vector<uint64_t> times;
    // Replacing the receiver bypasses the UART; only each character's end time is kept.
    l.xcvr.setReceiver([&](const SerialChar &c, BitMask) { times.push_back(c.end()); });
    const uint64_t from = l.clock.now();
    // The last gap of 1 tick is shorter than one character, so it is stretched to a full
    // character.
    l.panel.send(from, {{600199, 0x0e, true}, {600200, 0x04, false}, {1, 0x00, false}});
    l.clock.advance(3 * 600200);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[0], from + 600199);
    EXPECT_EQ(times[1] - times[0], 600200u);
    EXPECT_EQ(times[2] - times[1], l.charTicks()) << "a gap under one character is back to back";
}

TEST(Rs485Link, BothDrivingAtOnceIsACollision) {
    Link l;
    l.xcvr.setDriverPin(true);
    l.uart.write(Uart16550::RBR_THR_DLL, 0x11);
    // The panel's character ends half a character after the UART's starts, so the two overlap.
    // Only the UART's, which ends later, finds the overlap, giving one collision.
    l.panel.sendPacket(l.clock.now() + l.charTicks() / 2, {0x22});
    l.clock.advance(3 * l.charTicks());
    EXPECT_EQ(l.bus.collisions(), 1);
}

}  // namespace
}  // namespace board
