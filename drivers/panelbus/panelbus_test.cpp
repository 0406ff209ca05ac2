// `panelbus` on the simulated board: UART1, its transceiver and a panel on
// the pair, the module loaded as the daemon loads it.
#include "fp_link/test/panel_rig.h"
#include "platform/kernel/test_support/module_checks.h"

#include <fp_protocol.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using paneltest::PanelRigOptions;
using paneltest::Bytes;
using paneltest::PanelRig;

using sim::test::kMs;

// A ping to the engine from node 1, with its checksum.
const Bytes kPing = {0x06, 0x01, 0x00, 0x01, 0x00, 0xff, 0xf8};
// The byte sum 0x06+0x01+0x03+0x00 is 0x0a, and 0x10000-0x0a gives the appended 0xfff6, sent high
// byte first.
const Bytes kStatusRequest = {0x06, 0x01, 0x03, 0x00, 0xff, 0xf6};

// pollMask returns the raw mask: 0x1 is POLLIN, 0x4 POLLOUT, 0x40 POLLRDNORM and 0x100 POLLWRNORM.
struct Bench : PanelRig {
    Bench() : PanelRig(PanelRigOptions{"panelbus"}) {}
    int pollMask() { return kernel->poll(fd); }
    // room sizes the user buffer. A negative return yields an empty vector, and the raw count is
    // still passed back through rc when it is given.
    Bytes readPacket(size_t room = 300, long *rc = nullptr)
    {
        Bytes buf(room);
        const long n = kernel->read(fd, buf.data(), buf.size());
        if (rc)
            *rc = n;
        buf.resize(n > 0 ? size_t(n) : 0);
        return buf;
    }
};

// The divisor and line format come from fp_link_params. The proc lines after the first come from
// fp_proc_body, so alarms 0x81 print as "81", while MS 0x2a and SecScale 0x1f print as 42 and 31.
TEST(PanelbusLoad, ProgramsUartAndPins)
{
    Bench b;
    auto &gpio = b.kernel->gpio();
    for (int pin : {22, 23}) {
        EXPECT_TRUE(gpio.isGpio(pin));
        EXPECT_TRUE(gpio.tristate() & sim::Gpio4xx::bit(pin)) << "output";
    }
    EXPECT_EQ(b.uart1->uart().divisor(), 21u);
    EXPECT_EQ(b.uart1->uart().lineControl(), 0x03);
    EXPECT_EQ(b.uart1->uart().fcrWrites().front(), 0x00);
    EXPECT_FALSE(b.uart1->transceiver().driverEnabled());
    EXPECT_TRUE(b.uart1->transceiver().receiverEnabled()) << "switched on by the open";
    b.kernel->ioctl(b.fd, FP_IOCTL_SET_ALARMS, 0x81);
    b.kernel->ioctl(b.fd, FP_IOCTL_SET_MP, 5);
    b.kernel->ioctl(b.fd, FP_IOCTL_SET_MS, 0x2a);
    b.kernel->ioctl(b.fd, FP_IOCTL_SET_SEC_SCALE, 0x1f);
    EXPECT_EQ(b.proc(), "Driver major: " + std::to_string(b.kernel->majorOf("Front Panel Interface")) +
                            " minor: 0\n"
                            "  Alarms:                81\n"
                            "  MP:                    5\n"
                            "  MS:                    42\n"
                            "  SecScale:              31\n"
                            "  Total bytes received:  0 bytes\n"
                            "  Bytes for Ferrow:      0 bytes\n"
                            "  Packtes:               0\n"
                            "  Errors:                0\n");
}

TEST(PanelbusStatus, RequestAnsweredByTheModule)
{
    struct Case {
        const char *name;
        unsigned mp, ms, secScale, setAlarms, clearAlarms;
        Bytes reply;
    };
    // Each reply ends in its checksum. For the first case, 01+06+03+03 is 0x0d, giving ff f3. For
    // the third, alarms 0x81 with 0x80 cleared leave 0x01, the sum becomes 0x0e and the checksum
    // ff f2.
    const Case cases[] = {
        {"everything 0", 0, 0, 0, 0, 0, {0x01, 0x06, 0x03, 0x03, 0x00, 0x00, 0x00, 0xff, 0xf3}},
        {"modes and the AM/FM mismatch as system error", 5, 0x2a, 0x1f, 0x80, 0,
         {0x01, 0x06, 0x03, 0x03, 0x05, 0xfa, 0x81, 0xfe, 0x73}},
        {"0x81 cleared by 0x80 leaves 0x01", 0, 0, 0, 0x81, 0x80,
         {0x01, 0x06, 0x03, 0x03, 0x00, 0x00, 0x01, 0xff, 0xf2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.kernel->ioctl(b.fd, FP_IOCTL_SET_MP, c.mp);
        b.kernel->ioctl(b.fd, FP_IOCTL_SET_MS, c.ms);
        b.kernel->ioctl(b.fd, FP_IOCTL_SET_SEC_SCALE, c.secScale);
        b.kernel->ioctl(b.fd, FP_IOCTL_SET_ALARMS, c.setAlarms);
        b.kernel->ioctl(b.fd, FP_IOCTL_CLR_ALARMS, c.clearAlarms);
        b.panelSends(kStatusRequest);
        b.run(50 * kMs);
        EXPECT_EQ(b.heardValues(), c.reply);
        // The UART sends one character more than the reply, but the transceiver does not drive it
        // onto the pair, so the panel hears exactly nine bytes.
        EXPECT_EQ(b.panel->heard().size(), c.reply.size()) << "the further byte stays off the bus";
        // The module answers the status request itself, so it never makes the device readable.
        EXPECT_EQ(b.pollMask() & 0x1, 0) << "the daemon never sees the request";
    }
}

// Collects the bus records sent by the engine's transceiver and checks that the driver-enable
// edges bracket exactly those nine characters. The on edge comes before the first bit and the off
// edge after the last, so no character is cut and none collides.
TEST(PanelbusStatus, DriverCoversExactlyTheReply)
{
    Bench b;
    b.panelSends(kStatusRequest);
    b.run(50 * kMs);
    const auto &log = b.uart1->bus().log();
    const int engine = b.uart1->transceiver().busId();
    std::vector<board::BusRecord> mine;
    for (const auto &r : log)
        if (r.sender == engine)
            mine.push_back(r);
    ASSERT_EQ(mine.size(), 9u);
    EXPECT_EQ(b.uart1->uart().charactersSent(), 10u) << "one further byte, kept off the bus";
    const auto &edges = b.uart1->transceiver().driverEdges();
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_TRUE(edges[0].on);
    EXPECT_LE(edges[0].time, mine.front().ch.start) << "driver on before the first bit";
    EXPECT_FALSE(edges[1].on);
    EXPECT_GE(edges[1].time, mine.back().ch.end()) << "released only after the last bit";
    for (const auto &r : mine)
        EXPECT_TRUE(r.whole);
    EXPECT_EQ(b.uart1->bus().collisions(), 0);
    EXPECT_TRUE(b.uart1->transceiver().receiverEnabled()) << "receiver back on, as it was";
}

// Seven bytes instead of the six of kStatusRequest, with a matching checksum (sum 0x0b, giving ff
// f5). The nine-byte reply still goes out, and the length mismatch is logged.
TEST(PanelbusStatus, RequestOfWrongLengthIsAnsweredWithAMessage)
{
    Bench b;
    b.panelSends({0x06, 0x01, 0x03, 0x01, 0x00, 0xff, 0xf5});
    b.run(50 * kMs);
    EXPECT_EQ(b.heardValues().size(), 9u);
    EXPECT_TRUE(b.kernel->logContains("FERROW_STATUS_CMD_ID invalid packet length (expected: 6, actual 7)"));
}

TEST(PanelbusReceive, PacketForTheDaemonIsHeldUntilReleased)
{
    Bench b;
    // Builds the checksum the same way as fp_checksum: it takes 0x10000 minus the byte sum and
    // appends the high byte, then the low byte.
    const Bytes ipConfig = [] {
        Bytes p = {0x06, 0x01, 28, 17, 1, 192, 168, 1, 10, 255, 255, 255, 0, 192, 168, 1, 1, 192, 168, 1, 2};
        unsigned sum = 0;
        for (uint8_t x : p)
            sum += x;
        p.push_back(uint8_t((0x10000 - sum) >> 8));
        p.push_back(uint8_t(0x10000 - sum));
        return p;
    }();
    // 0x104 is POLLOUT|POLLWRNORM. After the packet arrives, 0x145 adds POLLIN|POLLRDNORM.
    EXPECT_EQ(b.pollMask(), 0x104) << "writable, not readable";
    b.panelSends(ipConfig);
    b.run(50 * kMs);
    EXPECT_EQ(b.pollMask(), 0x145);

    long rc = 0;
    // Three bytes of room are fewer than the packet's size, so fp_read refuses with -EAGAIN and
    // copies nothing.
    b.readPacket(3, &rc);
    EXPECT_EQ(rc, -EAGAIN);
    EXPECT_EQ(b.readPacket(), ipConfig);
    EXPECT_EQ(b.readPacket(), ipConfig) << "read again until released";

    b.panelSends(kPing);   // dropped: the packet waits
    b.run(50 * kMs);
    EXPECT_EQ(b.readPacket(), ipConfig);
    // Releases the held packet. The device stays unreadable until the next ping completes.
    b.kernel->ioctl(b.fd, FP_IOCTL_NEXT_RX_PACKET, 1);
    EXPECT_EQ(b.pollMask() & 0x1, 0);
    b.panelSends(kPing);
    b.run(50 * kMs);
    EXPECT_EQ(b.readPacket(), kPing);
}

TEST(PanelbusReceive, DroppedPacketsAreCounted)
{
    struct Case {
        const char *name;
        Bytes packet;
        long allBytes, bytes, packets, errors;
    };
    // The good ping sums to 8 with ff f8. Ending it in ff f9 leaves a nonzero total, so the packet
    // is counted and so is the error. The node-5 packet counts all seven bytes as received but
    // only one as Bytes for Ferrow, with no packet counted.
    const Case cases[] = {
        {"for node 5: only its first byte kept", {0x05, 0x01, 0x00, 0x01, 0x00, 0xff, 0xf9}, 7, 1, 0, 0},
        {"checksum off by one", {0x06, 0x01, 0x00, 0x01, 0x00, 0xff, 0xf9}, 7, 7, 1, 1},
        {"good", kPing, 7, 7, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.panelSends(c.packet);
        b.run(50 * kMs);
        EXPECT_EQ(b.procValue("Total bytes received:"), c.allBytes);
        EXPECT_EQ(b.procValue("Bytes for Ferrow:"), c.bytes);
        EXPECT_EQ(b.procValue("Packtes:"), c.packets);
        EXPECT_EQ(b.procValue("Errors:"), c.errors);
        // The device is readable only when a packet was counted without an error.
        EXPECT_EQ((b.pollMask() & 0x1) != 0, c.errors == 0 && c.packets == 1);
    }
}

// The packet's first byte follows a stray byte by `gap` ticks: only a
// silence of 160200 ticks or more starts a packet there, also when the time
// base's lower word wraps in between.
TEST(PanelbusReceive, SilenceThreshold)
{
    struct Case {
        const char *name;
        uint64_t gap;
        bool acrossWrap;
        bool starts;
    };
    const Case cases[] = {
        {"160199 ticks", 160199, false, false},
        {"160200 ticks", 160200, false, true},
        {"160199 ticks across the wrap", 160199, true, false},
        {"160200 ticks across the wrap", 160200, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        // The stray byte goes out 20000 ticks after the start. The gap under test then separates
        // it from the ping's first byte.
        const uint64_t strayAfter = 20000;
        if (c.acrossWrap)
            b.kernel->setTimeBase(0xffffffffull - strayAfter - c.gap / 2);
        // One tick more than a character time keeps the remaining ping bytes back to back, far
        // below the silence, so they stay in one packet.
        const uint64_t charTicks = b.ticks(b.panel->charTicks()) + 1;
        std::vector<board::PanelPeer::Step> steps = {{strayAfter, 0x06, false}, {c.gap, kPing[0], false}};
        for (size_t i = 1; i < kPing.size(); ++i)
            steps.push_back({charTicks, kPing[i], false});
        b.panelSendsSteps(steps);
        b.run(50 * kMs);
        if (c.acrossWrap) {
            // A lower word this small after the run shows the time base passed 0xffffffff during
            // the test.
            EXPECT_LT(b.kernel->timeBase() & 0xffffffffull, 0x10000000ull) << "the lower word wrapped";
        }
        EXPECT_EQ((b.pollMask() & 0x1) != 0, c.starts);
        if (c.starts) {
            EXPECT_EQ(b.readPacket(), kPing);
        }
    }
}

TEST(PanelbusReceive, OverrunLosesTheByteAndThePacket)
{
    Bench b;
    // While the interrupt is held, both bytes reach the UART unserviced, and the UART counts one
    // overrun, losing one byte.
    b.uart1->uart().holdInterrupt(true);
    b.panelSends({kPing[0], kPing[1]});
    b.run(10 * kMs);
    b.uart1->uart().holdInterrupt(false);
    const Bytes rest(kPing.begin() + 2, kPing.end());
    // The rest follows at character spacing, so no silence splits it from the first byte. The ping
    // then counts six received bytes and never completes.
    b.panelSends(rest, b.ticks(b.panel->charTicks()) + 1);
    b.run(50 * kMs);
    EXPECT_EQ(b.uart1->uart().overruns(), 1u);
    EXPECT_EQ(b.procValue("Total bytes received:"), 6);
    EXPECT_EQ(b.pollMask() & 0x1, 0) << "one byte short: never complete";
    b.panelSends(kPing);
    b.run(50 * kMs);
    // A fresh packet after a silence starts over and is taken whole.
    EXPECT_EQ(b.readPacket(), kPing) << "the next packet after a silence is taken";
}

TEST(PanelbusTransmit, SentPacketOnTheWire)
{
    Bench b;
    const Bytes ack = {0x01, 0x06, 0x01, 0x00, 0xff, 0xf8};
    ASSERT_EQ(b.kernel->write(b.fd, ack.data(), ack.size()), long(ack.size()));
    const uint64_t before = b.kernel->now();
    // Starting the send returns at once. While it runs, poll lacks POLLOUT, fp_write returns
    // -EAGAIN through tx_in_progress, and a second send is refused.
    ASSERT_EQ(b.kernel->ioctl(b.fd, FP_IOCTL_SEND_PACKET, 0), 0);
    // Nothing waits for the transmission: the board clock stands still
    // through every call made while it runs.
    EXPECT_EQ(b.pollMask() & 0x4, 0) << "not writable while it goes out";
    EXPECT_EQ(b.kernel->write(b.fd, ack.data(), 1), -EAGAIN);
    Bytes buf(300);
    // Nothing has been received, so rxpkt_wptr is 0 and fp_read copies zero bytes.
    EXPECT_EQ(b.kernel->read(b.fd, buf.data(), buf.size()), 0);
    // Only one open is allowed at a time, so a second open fails with -ENODEV while the test's
    // descriptor is held.
    EXPECT_EQ(b.kernel->open("/dev/fp_if"), -ENODEV);
    EXPECT_EQ(b.kernel->ioctl(b.fd, FP_IOCTL_SEND_PACKET, 0), -EAGAIN);
    EXPECT_EQ(b.kernel->now(), before);
    b.run(50 * kMs);
    EXPECT_EQ(b.heardValues(), ack);
    EXPECT_EQ(b.panel->heard().size(), ack.size());
    EXPECT_NE(b.pollMask() & 0x4, 0);
    EXPECT_FALSE(b.uart1->transceiver().driverEnabled());
}

TEST(PanelbusTransmit, SleeperInPollWakesWhenTheTransmissionEnds)
{
    Bench b;
    const Bytes ack = {0x01, 0x06, 0x01, 0x00, 0xff, 0xf8};
    b.kernel->write(b.fd, ack.data(), ack.size());
    b.kernel->ioctl(b.fd, FP_IOCTL_SEND_PACKET, 0);
    const uint64_t start = b.kernel->now();
    std::vector<int> masks;
    // fp_poll registers outq, so the end of the transmission wakes the sleeper with POLLOUT long
    // before the 1000 ms limit.
    EXPECT_EQ(b.kernel->pollWait({b.fd}, &masks, 1000 * kMs), 1);
    EXPECT_NE(masks.at(0) & 0x4, 0);
    // Seven characters at 19200 bit/s, not the time-out.
    EXPECT_LT(b.kernel->now() - start, 10 * kMs);
    EXPECT_EQ(b.heardValues(), ack);
}

TEST(PanelbusTransmit, SendWithNothingWrittenDoesNothing)
{
    Bench b;
    // An empty transmit buffer starts nothing: the transceiver driver never switches, and the
    // device stays writable.
    EXPECT_EQ(b.kernel->ioctl(b.fd, FP_IOCTL_SEND_PACKET, 0), 0);
    b.run(10 * kMs);
    EXPECT_TRUE(b.uart1->transceiver().driverEdges().empty());
    EXPECT_NE(b.pollMask() & 0x4, 0);
    const Bytes one = {0x01};
    EXPECT_EQ(b.kernel->write(b.fd, one.data(), 1), 1);
}

TEST(PanelbusTransmit, WriteLimits)
{
    Bench b;
    Bytes big(300, 0x55);
    // 200 plus 99 fills the buffer to 299 bytes. The next single byte has no room and returns 0
    // with the log line, which pins the limit at 299.
    EXPECT_EQ(b.kernel->write(b.fd, big.data(), 200), 200);
    EXPECT_EQ(b.kernel->write(b.fd, big.data(), 99), 99);
    EXPECT_EQ(b.kernel->write(b.fd, big.data(), 1), 0);
    EXPECT_TRUE(b.kernel->logContains("TX packet transmission exceeds maximum packet size."));
}

TEST(PanelbusTransmit, CountThatWouldWrapIsRefused)
{
    Bench b;
    Bytes some(10, 0x55);
    EXPECT_EQ(b.kernel->write(b.fd, some.data(), 10), 10);
    // After 10 bytes the room left is 289. size_t(-5) exceeds it, while 10 plus that count would
    // wrap to 5 and fit, so only the room comparison refuses it.
    EXPECT_EQ(b.kernel->write(b.fd, some.data(), size_t(-5)), 0);
    EXPECT_TRUE(b.kernel->logContains("TX packet transmission exceeds maximum packet size."));
}

TEST(PanelbusTransmit, StuckTransmitterIsEndedAndReported)
{
    Bench b;
    b.uart1->uart().stallTransmitter(true);
    const Bytes ack = {0x01, 0x06, 0x01, 0x00, 0xff, 0xf8};
    b.kernel->write(b.fd, ack.data(), ack.size());
    EXPECT_EQ(b.kernel->ioctl(b.fd, FP_IOCTL_SEND_PACKET, 0), 0);
    // After 500 ms the stalled send is still running. By 1200 ms it has been ended, logged and the
    // driver released, so the limit lies between these times.
    b.run(500 * kMs);
    EXPECT_EQ(b.pollMask() & 0x4, 0);
    EXPECT_EQ(b.kernel->write(b.fd, ack.data(), ack.size()), -EAGAIN);
    b.run(700 * kMs);
    EXPECT_TRUE(b.kernel->logContains("TX packet transmission did not end in time."));
    EXPECT_NE(b.pollMask() & 0x4, 0);
    EXPECT_FALSE(b.uart1->transceiver().driverEnabled());
    EXPECT_EQ(b.kernel->write(b.fd, ack.data(), ack.size()), long(ack.size()));
}

TEST(PanelbusTransmit, InterruptedSendReportsAndSendsNothing)
{
    Bench b;
    const Bytes ack = {0x01, 0x06, 0x01, 0x00, 0xff, 0xf8};
    b.kernel->write(b.fd, ack.data(), ack.size());
    // The injected fault makes down_interruptible fail inside the send, so the ioctl returns a
    // negative code and the panel hears nothing.
    b.kernel->injectFault(sim::Kernel::Fault::DownInterruptible);
    EXPECT_LT(b.kernel->ioctl(b.fd, FP_IOCTL_SEND_PACKET, 0), 0);
    b.run(50 * kMs);
    EXPECT_TRUE(b.panel->heard().empty());
}

TEST(PanelbusDevice, OneOpenAtATimeAndOpenClearsCounters)
{
    Bench b;
    // The test's own descriptor is still open, so this open is refused. After close, a new open
    // shows the packet counter back at 0.
    EXPECT_EQ(b.kernel->open("/dev/fp_if"), -ENODEV);
    b.panelSends(kPing);
    b.run(50 * kMs);
    EXPECT_EQ(b.procValue("Packtes:"), 1);
    EXPECT_EQ(b.kernel->close(b.fd), 0);
    const int fd = b.kernel->open("/dev/fp_if");
    EXPECT_GE(fd, 0);
    EXPECT_EQ(b.procValue("Packtes:"), 0);
    b.kernel->close(fd);
}

TEST(PanelbusDevice, ReceiverOffDropsEverything)
{
    Bench b;
    // Switching reception off turns off the transceiver's receiver, so even the byte counter stays
    // at 0.
    b.kernel->ioctl(b.fd, FP_IOCTL_ENABLE_RX, 0);
    EXPECT_FALSE(b.uart1->transceiver().receiverEnabled());
    b.panelSends(kPing);
    b.run(50 * kMs);
    EXPECT_EQ(b.procValue("Total bytes received:"), 0);
    b.kernel->ioctl(b.fd, FP_IOCTL_ENABLE_RX, 1);
    b.panelSends(kPing);
    b.run(50 * kMs);
    EXPECT_EQ(b.readPacket(), kPing);
}

TEST(PanelbusDevice, TestPointsShowTheReceiver)
{
    Bench b;   // wavepump leaves every test point high at load
    const uint16_t tp0 = 0x80, tp1 = 0x40, tp3 = 0x10, tp4 = 0x08, tp5 = 0x04;
    // fp_poll raises its test point on entry and lowers it on exit, so after the call it reads
    // low.
    b.pollMask();
    EXPECT_EQ(b.testpoints() & tp5, 0) << "low once poll is over";
    b.kernel->ioctl(b.fd, FP_IOCTL_ENABLE_RX, 0);
    EXPECT_EQ(b.testpoints() & tp4, 0) << "receiver off";
    b.kernel->ioctl(b.fd, FP_IOCTL_ENABLE_RX, 1);
    EXPECT_EQ(b.testpoints() & tp4, tp4) << "receiver on";
    b.panelSends(kPing);
    b.run(50 * kMs);
    EXPECT_EQ(b.testpoints() & (tp0 | tp1 | tp3), tp1) << "last byte found state 1, and is done";
    // A byte arriving while the ping still waits unreleased changes the test point pattern, as the
    // expected mask below shows.
    b.panelSends({0x00});
    b.run(10 * kMs);
    EXPECT_EQ(b.testpoints() & (tp0 | tp1), tp0) << "a byte found the packet waiting (state 2)";
}

TEST(PanelbusDevice, InterruptThatNeverClearsIsGivenUpNotFreedInItsHandler)
{
    Bench b;
    // The UART keeps its interrupt pending. The module logs that it gives the interrupt up and
    // then hears nothing more until it is reloaded.
    b.uart1->uart().stickInterrupt(true, 0x06);
    b.run(1 * kMs);
    EXPECT_TRUE(b.kernel->logContains("interrupt won't clear. Disabling irq."));
    b.uart1->uart().stickInterrupt(false);
    b.panelSends(kPing);
    b.run(50 * kMs);
    EXPECT_EQ(b.procValue("Total bytes received:"), 0) << "silent until reloaded";
    EXPECT_EQ(b.kernel->close(b.fd), 0);
    EXPECT_EQ(b.kernel->rmmod("panelbus"), 0);
    EXPECT_EQ(b.kernel->insmod("panelbus.o"), 0);

    // Reloaded, the module hears the panel again.
    b.kernel->unlink("/dev/fp_if");
    // The reloaded module may register under a new major number, so the node is recreated from the
    // major it reports.
    b.kernel->mknod("/dev/fp_if", unsigned(b.kernel->majorOf("Front Panel Interface")), 0);
    const int fd = b.kernel->open("/dev/fp_if");
    ASSERT_GE(fd, 0);
    b.kernel->ioctl(fd, FP_IOCTL_ENABLE_RX, 1);
    b.panelSends(kPing);
    b.run(50 * kMs);
    EXPECT_NE(b.kernel->poll(fd) & 0x1, 0) << b.proc();
    EXPECT_FALSE(b.kernel->logContains("unbalanced"));
    b.kernel->close(fd);
}

// An error report is the module's name and the function on one line's
// start, the message right behind it.
TEST(PanelbusDevice, ErrorReportsNameModuleAndFunction)
{
    Bench b;
    Bytes big(300, 0x55);
    // 300 bytes exceed the 299 available and are refused with the log line. The following single
    // byte fits.
    b.kernel->write(b.fd, big.data(), big.size());
    b.kernel->write(b.fd, big.data(), 1);
    Bytes small(3);
    // No packet has arrived yet, so the size is 0 and this read logs nothing. Only the read after
    // the ping, three bytes against seven, logs "count < size".
    b.kernel->read(b.fd, small.data(), small.size());
    b.panelSends(kPing);
    b.run(50 * kMs);
    b.kernel->read(b.fd, small.data(), small.size());
    EXPECT_EQ(b.kernel->open("/dev/fp_if"), -ENODEV);
    for (const char *line : {"ERROR in panelbus::fp_write(): TX packet transmission exceeds maximum packet size.\n",
                             "ERROR in panelbus::fp_read(): count < size\n",
                             "ERROR in panelbus::fp_open(): device count is non-zero.\n"}) {
        EXPECT_TRUE(b.kernel->logContains(line)) << line << b.kernel->logText();
    }
}

}  // namespace
