// The panel device of the status protocol on the simulated board: panelbus
// loaded on UART1 with a panel on the RS-485 pair. The daemon's object
// reaches /dev/fp_if through its plain calls.
#include "panel/fp_if.h"

#include <gtest/gtest.h>

#include <sys/select.h>

#include <cstring>

#include <memory>
#include <string>
#include <vector>

#include "config/ferrow_config.h"
#include "fp_link/panel_bench.h"
#include "platform/host/syslog_capture.h"
#include "platform/host/test_support/board_fixture.h"

namespace {

using paneltest::BenchOptions;
using paneltest::Bytes;
using paneltest::PanelBench;

// Nanoseconds in a millisecond, for the bench's simulated time.
constexpr uint64_t kMs = 1000000;

// The panel's packet with its check: the byte sum and the check word add
// up to 0 modulo 65536.
Bytes withCheck(Bytes bytes)
{
    // For kPing the bytes sum to 8, so the check is 0xFFF8, appended high byte first.
    uint16_t sum = 0;
    for (uint8_t b : bytes)
        sum = uint16_t(sum + b);
    const uint16_t check = uint16_t(0 - sum);
    bytes.push_back(uint8_t(check >> 8));
    bytes.push_back(uint8_t(check));
    return bytes;
}

const Bytes kPing = withCheck({0x06, 0x01, 0x00, 0x01, 0x00});
// The reply's own bytes also sum to 8 and carry the same check.
const Bytes kPingReply = {0x01, 0x06, 0x01, 0x00, 0xFF, 0xF8};

Bytes ipConfig(uint8_t protocol, Bytes ip, Bytes mask, Bytes gateway, Bytes exporter)
{
    // Five leading bytes and four 4-byte addresses make 21 bytes, 23 with the check.
    Bytes p = {0x06, 0x01, 28, 17, protocol};
    for (const Bytes *a : {&ip, &mask, &gateway, &exporter})
        p.insert(p.end(), a->begin(), a->end());
    return withCheck(p);
}

// The object under test with its reply buffer in reach.
struct Panel : fp_if {
    using fp_if::fp_if;
    using fp_if::txBuffer;
    using fp_if::txLength;
};

class FpIfTest : public host::test::BoardTest {
protected:
    void SetUp() override
    {
        // Each test gets a new bench with the module loaded and a device object opened on
        // /dev/fp_if.
        bench = std::make_unique<PanelBench>(BenchOptions{"panelbus", 0, true, false});
        panel = std::make_unique<Panel>(&config, "/dev/fp_if");
        ASSERT_EQ(panel->openInterface(), 0);
    }

    void TearDown() override
    {
        // The device object goes before the bench it talks to.
        panel.reset();
        bench.reset();
    }

    // The panel sends; the daemon sees the descriptor readable.
    void panelSends(const Bytes &packet)
    {
        // What the panel heard is cleared, so panelHears returns only the reply to this packet.
        bench->panel().clearHeard();
        bench->panelSends(packet);
        bench->run(20 * kMs);
        fd_set set;
        FD_ZERO(&set);
        FD_SET(panel->getFd(), &set);
        timeval zero{0, 0};
        // With a zero timeout, the descriptor must already be readable after 20 ms of bench time.
        ASSERT_EQ(select(panel->getFd() + 1, &set, nullptr, nullptr, &zero), 1) << "the packet reached the daemon";
    }

    Bytes panelHears(size_t n)
    {
        // Runs the bench until n bytes are heard or 200 ms pass.
        bench->runUntilHeard(n, 200 * kMs);
        return bench->heardValues();
    }

    std::string syslogText()
    {
        std::string text;
        for (const auto &e : host::syslogEntries())
            text += e.text + "\n";
        return text;
    }

    ferrow_config config{true};
    std::unique_ptr<PanelBench> bench;
    std::unique_ptr<Panel> panel;
};

TEST_F(FpIfTest, PingIsAnswered)
{
    panelSends(kPing);
    EXPECT_EQ(panel->handleFpCommand(), 0);
    // The reply is the fixed ping reply, with the same check rule as kPing.
    EXPECT_EQ(panelHears(6), kPingReply);
    // Released: the next one comes through as well.
    panelSends(kPing);
    EXPECT_EQ(panel->handleFpCommand(), 0);
    EXPECT_EQ(panelHears(6), kPingReply);
}

TEST_F(FpIfTest, IpConfigurationIsWrittenAndAChangeRestartsTheLink)
{
    // The configuration starts equal to the first case's packet, so that case changes nothing.
    config.protocol = PROTOCOL_UDP;
    config.ferrowIp = {192, 168, 1, 100};
    config.netmask = {255, 255, 255, 0};
    config.gateway = {192, 168, 1, 1};
    config.exporterIp = {192, 168, 1, 10};
    const uint32_t flagsBefore = config.changeFlags;
    struct Case {
        const char *name;
        Bytes packet;
        int result;
    };
    const Case cases[] = {
        {"the same settings", ipConfig(0, {192, 168, 1, 100}, {255, 255, 255, 0}, {192, 168, 1, 1}, {192, 168, 1, 10}),
         0},
        {"only the exporter", ipConfig(0, {192, 168, 1, 100}, {255, 255, 255, 0}, {192, 168, 1, 1}, {10, 0, 0, 7}), 2},
        {"protocol 2 stays UDP and is a change",
         ipConfig(2, {192, 168, 1, 100}, {255, 255, 255, 0}, {192, 168, 1, 1}, {10, 0, 0, 7}), 2},
        {"everything new", ipConfig(1, {10, 1, 2, 3}, {255, 0, 0, 0}, {10, 0, 0, 1}, {10, 9, 9, 9}), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        panelSends(c.packet);
        // The result is 0 for settings already held and 2 when anything changes. Every packet is
        // answered with the ping reply.
        EXPECT_EQ(panel->handleFpCommand(), c.result);
        EXPECT_EQ(panelHears(6), kPingReply);
    }
    // Protocol byte 1 in the last packet gives TCP. Addresses land in reverse, so {10, 1, 2, 3}
    // puts 10 in ip3 and 3 in ip0.
    EXPECT_EQ(config.protocol, PROTOCOL_TCP);
    EXPECT_EQ(config.ferrowIp.ip3, 10);
    EXPECT_EQ(config.ferrowIp.ip0, 3);
    EXPECT_EQ(config.netmask.ip2, 0);
    EXPECT_EQ(config.gateway.ip0, 1);
    EXPECT_EQ(config.exporterIp.ip1, 9);
    EXPECT_EQ(config.changeFlags, flagsBefore) << "written directly, no change flags";
}

TEST_F(FpIfTest, WrongLengthsAndUnknownCommandsAreReleased)
{
    const ip_addr_t before = config.ferrowIp;
    // This packet is one address byte short: 20 bytes plus the check is 22, one under the 23
    // expected.
    panelSends(withCheck({0x06, 0x01, 28, 16, 1, 10, 1, 2, 3, 255, 0, 0, 0, 10, 0, 0, 1, 10, 9, 9}));
    EXPECT_EQ(panel->handleFpCommand(), -1);
    EXPECT_NE(syslogText().find("FERROW_IP_CONFIG_CMD_ID invalid packet length (expected: 23, actual 22)"),
              std::string::npos);
    // The short packet changes no setting.
    EXPECT_EQ(config.ferrowIp.ip3, before.ip3);

    // A ping missing one byte: 6 bytes against the 7 expected.
    panelSends(withCheck({0x06, 0x01, 0x00, 0x00}));
    EXPECT_EQ(panel->handleFpCommand(), -1);
    EXPECT_NE(syslogText().find("FERROW_PING_CMD_ID invalid packet length (expected: 7, actual 6)"),
              std::string::npos);

    panelSends(withCheck({0x06, 0x01, 0x05, 0x00}));
    // Command 5 is unknown; it is logged and answered with 0, not -1.
    EXPECT_EQ(panel->handleFpCommand(), 0);
    EXPECT_NE(syslogText().find("Invalid front panel command received (5)"), std::string::npos);

    panelSends(kPing);
    // A ping after the three bad packets still gets its reply.
    EXPECT_EQ(panel->handleFpCommand(), 0) << "each was released";
    EXPECT_EQ(panelHears(6), kPingReply);
}

TEST_F(FpIfTest, AlarmBitsSetAndClearedReachTheModule)
{
    const struct {
        bool set;
        uint8_t bits;
        uint8_t cached;
        const char *proc;
    } steps[] = {
        {true, 0x10, 0x10, "  Alarms:                10\n"},
        {true, 0x10, 0x10, "  Alarms:                10\n"},
        {true, 0x41, 0x51, "  Alarms:                51\n"},
        {false, 0x40, 0x11, "  Alarms:                11\n"},
        {false, 0x02, 0x11, "  Alarms:                11\n"},
        {false, 0xFF, 0x00, "  Alarms:                00\n"},
    };
    for (const auto &s : steps) {
        // setAlarm ORs bits into the cache and clearAlarm removes them. 0x10 | 0x41 = 0x51,
        // removing 0x40 gives 0x11, clearing the absent 0x02 changes nothing, and 0xFF clears
        // everything.
        if (s.set)
            panel->setAlarm(s.bits);
        else
            panel->clearAlarm(s.bits);
        EXPECT_EQ(panel->getAlarms(), s.cached);
        // The module's proc text shows the alarm byte in hex.
        EXPECT_NE(bench->proc().find(s.proc), std::string::npos) << bench->proc();
    }
    panel->setModes(5, 0x2a, 0x1f);
    // The modes show in decimal, so 0x2a appears as 42; the third value is not checked here.
    EXPECT_NE(bench->proc().find("  MP:                    5\n  MS:                    42\n"), std::string::npos);
}

TEST_F(FpIfTest, ClosedDeviceKeepsOnlyTheCachedAlarms)
{
    // Once the device is closed, the module keeps 00 while only the cache takes the new bit.
    ASSERT_EQ(panel->closeInterface(), 0);
    panel->setAlarm(0x20);
    EXPECT_EQ(panel->getAlarms(), 0x20);
    EXPECT_NE(bench->proc().find("  Alarms:                00\n"), std::string::npos);
}

TEST_F(FpIfTest, SendGivesUpOnAWriteThatTakesNothing)
{
    // A reply while the last one is still on the line: the module refuses it.
    panel->txLength = 4;
    memcpy(panel->txBuffer, "\x01\x06\x01\x00", 4);
    // Four bytes of reply plus two check bytes make 6 written.
    EXPECT_EQ(panel->sendPacket(), 6);
    panel->txLength = 4;
    // The module still holds the first reply, so it refuses the second.
    EXPECT_EQ(panel->sendPacket(), -1);
    EXPECT_EQ(panelHears(6), kPingReply);

    // A packet larger than the module takes: the write takes no bytes.
    bench->run(50 * kMs);
    panel->txLength = 298;
    // 298 bytes plus the check still fit the reply buffer but not the module, which takes no
    // bytes.
    EXPECT_EQ(panel->sendPacket(), -1);
    EXPECT_NE(syslogText().find("took no bytes"), std::string::npos);

    // No room for the check in the reply buffer.
    panel->txLength = 299;
    // At 299 bytes the check no longer fits in the reply buffer.
    EXPECT_EQ(panel->sendPacket(), -1);
}

TEST(FpIfAlarmText, ListsTheSetBitsInOrder)
{
    // Built without a configuration and never opened, so the text comes from the cached alarms
    // alone.
    fp_if panel("/dev/fp_if");
    char text[256];
    // The return is the text's length: 43 for the header and the no-alarm line.
    EXPECT_EQ(panel.getAlarmText(text, sizeof text), 43);
    EXPECT_STREQ(text, "Current Active Alarms\n  (no active alarms)\n");
    panel.setAlarm(0xFF);
    // 0xFF lists all eight alarm names, 173 characters in all.
    EXPECT_EQ(panel.getAlarmText(text, sizeof text), 173);
    EXPECT_STREQ(text, "Current Active Alarms\n  SYSTEM ERROR\n  EXT 10MHZ LOST\n  FIFO UNDERFLOW\n  FIFO OVERFLOW\n"
                       "  ETHERNET LINK DOWN\n  NETWORK MISCONFIG\n  DIGITAL PLL UNLOCKED\n  AM/FM MODE MISMATCH\n");
    char small[30];
    // A 30-byte buffer holds 29 characters and the terminator, so the text is cut and the return
    // counts what was written.
    EXPECT_EQ(panel.getAlarmText(small, sizeof small), 29);
    EXPECT_EQ(std::string(small), std::string(text, 29));
}

} // namespace
