// The transaction protocol end to end on the simulated board: `panelbus2`
// on UART1 with a panel on the RS-485 pair. The panel is the bus master:
// the module answers each of its packets at once with what the daemon had
// queued by then, so the engine's answer to a packet travels in the reply
// to the panel's next one.
#include "panel/new_fp_if.h"

#include <gtest/gtest.h>

#include <sys/select.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "config/ferrow_config.h"
#include "fp_link/test/panel_rig.h"
#include "panel/ferrow_status.h"
#include "platform/host/syslog_capture.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/kernel/test_support/module_checks.h"

namespace {

using paneltest::Bytes;
using paneltest::PanelRig;
using paneltest::PanelRigOptions;
using sim::test::kMs;

// CRC-16 with polynomial 0x1021, register from 0x1D0F, no reflection and no
// final XOR, bit by bit.
uint16_t crc16(const Bytes &bytes)
{
    // Processes each byte most significant bit first: the byte goes into the top of the register,
    // then eight shifts follow, each XORing in 0x1021 when the bit shifted out was set.
    uint16_t r = 0x1D0F;
    for (uint8_t b : bytes) {
        r ^= uint16_t(b << 8);
        for (int i = 0; i < 8; i++)
            r = (r & 0x8000) ? uint16_t((r << 1) ^ 0x1021) : uint16_t(r << 1);
    }
    return r;
}

// The nine ASCII digits are the common check input, and 0xE5CC is the value these parameters give
// for them.
TEST(TransactionProtocolCrc, MatchesThePublishedCheckValue)
{
    EXPECT_EQ(crc16({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xE5CC);
}

// Address, body length as two little-endian bytes, the body, then the CRC of all of those, high
// byte first. With no final XOR, appending it this way makes the CRC over the finished packet 0,
// which replyBody relies on. Example: address 0x0E with an 8-byte body gives 0x0E 0x08 0x00, the
// body, then 0xDB 0xB7.
Bytes frame(uint8_t address, const Bytes &body)
{
    Bytes p = {address, uint8_t(body.size()), uint8_t(body.size() >> 8)};
    p.insert(p.end(), body.begin(), body.end());
    const uint16_t crc = crc16(p);
    p.push_back(uint8_t(crc >> 8));
    p.push_back(uint8_t(crc));
    return p;
}

// A transaction: its count, then the bytes.
Bytes txn(const Bytes &bytes)
{
    // The count is the byte length of what follows, low byte first; a 6-byte operation gives 0x06
    // 0x00.
    Bytes t = {uint8_t(bytes.size()), uint8_t(bytes.size() >> 8)};
    t.insert(t.end(), bytes.begin(), bytes.end());
    return t;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// An event as the engine sends it: from 0x0E, sequence number 0x80.
Bytes event(uint32_t seconds, uint16_t channel, uint8_t value, uint8_t count = 1)
{
    // Address byte 0x01, source 0x0E and sequence 0x80, then optype 0x36 for a single event or
    // 0x3B when a repeat count follows; then the seconds low byte first, 0x00, the channel low
    // byte first, the count if above 1, and the value.
    Bytes b = {0x01, 0x0E, 0x80, uint8_t(count > 1 ? 0x3B : 0x36), uint8_t(seconds), uint8_t(seconds >> 8),
               uint8_t(seconds >> 16), uint8_t(seconds >> 24), 0x00, uint8_t(channel), uint8_t(channel >> 8)};
    if (count > 1)
        b.push_back(count);
    b.push_back(value);
    return txn(b);
}

// The board's time of day at power-on, in seconds.
const uint32_t kBoot = 1767225600;
// A reply packet to the panel with an empty body: address 0x01, length 0, then its CRC.
const Bytes kEmptyReply = {0x01, 0x00, 0x00, 0x26, 0x3C};
// Reading `serialaddress` (0x0004) closes many packets below: its answer
// shows that the walk went on and the device still takes replies.
const Bytes kMarker = txn({0x01, 0x01, 0x7F, 0x20, 0x04, 0x00});
// The image 0x0E matches the address the tests frame their packets to.
const Bytes kMarkerReply = txn({0x01, 0x0E, 0x7F, 0x30, 0x04, 0x00, 0x0E, 0x00, 0x00, 0x00});

class NewFpIfTest : public host::test::BoardTest {
protected:
    // Every test gets a fresh rig and a fresh interface, opened before the test starts; the
    // interface must report protocol version 2.
    void SetUp() override
    {
        bench = std::make_unique<PanelRig>(PanelRigOptions{"panelbus2", 0, true, false});
        // object owns the interface through its fp_if base, as the server holds it; panel is a
        // non-owning alias for the calls only new_fp_if has.
        auto *p = new new_fp_if(&config, "/dev/fp_if");
        object.reset(p);
        panel = p;
        ASSERT_EQ(panel->openInterface(), 0);
        ASSERT_EQ(panel->getProtocolVersion(), 2u);
    }

    void TearDown() override
    {
        // The interface is released before the rig it was opened on.
        object.reset();
        bench.reset();
    }

    // The panel sends a packet; returns what the engine answered at once.
    Bytes panelSends(const Bytes &packet)
    {
        // Clears what the panel heard, sends, lets 5 ms pass, then waits up to 200 ms for a 3-byte
        // header and, once it has one, for length + 5 bytes in all; the header 0x01 0x00 0x00
        // means 5 bytes. Without a header in time it returns whatever was heard, possibly nothing.
        bench->panel->clearHeard();
        bench->panelSends(packet, 1000000, true);
        bench->run(5 * kMs);
        if (bench->runUntilHeard(3, 200 * kMs)) {
            const Bytes head = bench->heardValues();
            bench->runUntilHeard(size_t(head[1] | head[2] << 8) + 5, 200 * kMs);
        }
        bench->run(2 * kMs);
        return bench->heardValues();
    }

    // One turn of the daemon on a readable panel device.
    int daemonTurn()
    {
        // A zero timeout turns select into a poll: the device must already be readable, so the
        // transactions have reached it before handleFpCommand runs.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(panel->getFd(), &set);
        timeval zero{0, 0};
        EXPECT_EQ(select(panel->getFd() + 1, &set, nullptr, nullptr, &zero), 1) << "the transactions reached it";
        return panel->handleFpCommand();
    }

    // The panel's transactions to the engine, handled; returns the
    // transactions that the reply to the panel's next packet carries.
    Bytes ask(const Bytes &transactions, uint8_t address = 0x0E)
    {
        // The first packet's immediate answer can hold only what was queued earlier: kEmptyReply
        // when addressed to 0x0E, silence for any other address. The daemon then handles the
        // transactions, and an empty packet to 0x0E collects what it queued.
        const Bytes answer = panelSends(frame(address, transactions));
        EXPECT_EQ(answer, address == 0x0E ? kEmptyReply : Bytes{}) << "nothing was queued before";
        EXPECT_EQ(daemonTurn(), 0);
        return replyBody(panelSends(frame(0x0E, {})));
    }

    // The body of a reply packet, its framing checked.
    static Bytes replyBody(const Bytes &reply)
    {
        // Fewer than 5 bytes cannot hold a header and a CRC, so this counts as no reply.
        if (reply.size() < 5) {
            ADD_FAILURE() << "no reply";
            return {};
        }
        EXPECT_EQ(reply[0], 0x01);
        // The length field plus 3 header bytes and 2 CRC bytes must equal the bytes heard.
        EXPECT_EQ(size_t(reply[1] | reply[2] << 8) + 5, reply.size());
        EXPECT_EQ(crc16(reply), 0) << "the CRC over the whole packet";
        // The body lies between the 3-byte header and the 2-byte CRC.
        return Bytes(reply.begin() + 3, reply.end() - 2);
    }

    std::string syslogText()
    {
        std::string text;
        for (const auto &e : host::syslogEntries())
            text += e.text + "\n";
        return text;
    }

    ferrow_config config{true};
    std::unique_ptr<PanelRig> bench;
    // Held as the server holds it: deleting it must take the status object.
    std::unique_ptr<fp_if> object;
    new_fp_if *panel = nullptr;
};

// A read of channel 0x0227, shown byte for byte on the wire. Its answer, optype 0x30 with a 4-byte
// image that is all zeros before the address is set, arrives only in the reply to the next, empty
// packet.
TEST_F(NewFpIfTest, ReadOfAConfigurationChannelOnTheWire)
{
    const Bytes request = txn({0x01, 0x01, 0x05, 0x20, 0x27, 0x02});
    ASSERT_EQ(request, (Bytes{0x06, 0x00, 0x01, 0x01, 0x05, 0x20, 0x27, 0x02}));
    const Bytes packet = frame(0x0E, request);
    ASSERT_EQ(packet, (Bytes{0x0E, 0x08, 0x00, 0x06, 0x00, 0x01, 0x01, 0x05, 0x20, 0x27, 0x02, 0xDB, 0xB7}));

    EXPECT_EQ(panelSends(packet), kEmptyReply);
    EXPECT_EQ(daemonTurn(), 0);
    EXPECT_EQ(panelSends(frame(0x0E, {})), (Bytes{0x01, 0x0C, 0x00, 0x0A, 0x00, 0x01, 0x0E, 0x05, 0x30, 0x27, 0x02,
                                                  0x00, 0x00, 0x00, 0x00, 0xD6, 0x57}));

    config.ferrowIp = {192, 168, 1, 20};
    EXPECT_EQ(ask(request), txn({0x01, 0x0E, 0x05, 0x30, 0x27, 0x02, 0xC0, 0xA8, 0x01, 0x14}));
    EXPECT_EQ(panelSends(frame(0x0E, {})), kEmptyReply) << "answered once";
}

// Each write (0x23) is the channel, low byte first, then the image, and the acknowledgement 0x35
// returns the channel. Flags depend on the channel and on whether the value changed, so writing
// the same address again raises none. 0x00 0x00 0x80 0x3F is the float 1.0 in little-endian IEEE
// 754.
TEST_F(NewFpIfTest, WritesChangeSettingsAndRaiseTheirChangeFlags)
{
    struct Case {
        const char *name;
        Bytes write;          // channel and image
        uint32_t flags;
        bool (*applied)(const ferrow_config &);
    };
    const Case cases[] = {
        {"engine address", {0x27, 0x02, 192, 168, 1, 20}, CFG_CHANGE_NETWORK | CFG_CHANGE_SAVE,
         [](const ferrow_config &c) { return c.ferrowIp.ip3 == 192 && c.ferrowIp.ip0 == 20; }},
        {"the same address again", {0x27, 0x02, 192, 168, 1, 20}, 0,
         [](const ferrow_config &c) { return c.ferrowIp.ip1 == 1; }},
        {"AM digital scale: a new control packet", {0x41, 0x02, 0x00, 0x00, 0x80, 0x3F},
         CFG_CHANGE_CONTROL | CFG_CHANGE_SAVE,
         [](const ferrow_config &c) { return c.amIqScaleFactor == 1.0f; }},
        {"protocol choice: a restart", {0x4A, 0x02, 0, 0, 0, 0}, CFG_CHANGE_RESTART | CFG_CHANGE_SAVE,
         [](const ferrow_config &c) { return c.usenewserialprotocol == 0; }},
        {"trace level: no flag", {0x00, 0x02, 3, 0, 0, 0}, 0,
         [](const ferrow_config &c) { return c.traceLevel == 3; }},
    };
    // A new sequence number per case ties each acknowledgement to its own write.
    uint8_t seq = 0x40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the flags left by the previous case, so each case sees only its own.
        config.clearChangeFlags(0xF);
        Bytes body = {0x01, 0x01, seq, 0x23};
        body.insert(body.end(), c.write.begin(), c.write.end());
        EXPECT_EQ(ask(txn(body)), txn({0x01, 0x0E, seq, 0x35, c.write[0], c.write[1]})) << "acknowledged";
        EXPECT_EQ(config.getChangeFlags(), c.flags);
        EXPECT_TRUE(c.applied(config));
        seq++;
    }
    // Setting the configuration directly shows that a read reports the current value, not the
    // panel's last write.
    config.ferrowIp = {10, 0, 0, 5};
    EXPECT_EQ(ask(txn({0x01, 0x01, 0x50, 0x20, 0x27, 0x02})),
              txn({0x01, 0x0E, 0x50, 0x30, 0x27, 0x02, 10, 0, 0, 5}))
        << "read back";
}

// A zero count between two transactions yields no reply and does not stop the walk; channels
// 0x0004 and 0x0000 are both answered, in order.
TEST_F(NewFpIfTest, EveryTransactionOfAPacketIsHandled)
{
    const Bytes first = txn({0x01, 0x01, 0x01, 0x20, 0x04, 0x00});
    const Bytes empty = {0x00, 0x00};
    const Bytes third = txn({0x01, 0x01, 0x03, 0x20, 0x00, 0x00});
    EXPECT_EQ(ask(cat({first, empty, third})),
              cat({txn({0x01, 0x0E, 0x01, 0x30, 0x04, 0x00, 0x0E, 0x00, 0x00, 0x00}),
                   txn({0x01, 0x0E, 0x03, 0x30, 0x00, 0x00, 0x04, 0x4A, 0x00, 0x00, 0x00, 0x00})}));
}

// Each case is followed by kMarker in the same packet, so the marker's reply shows the walk went
// past the case. An empty reply means the transaction yields nothing; printed, when set, must
// appear in stdout.
TEST_F(NewFpIfTest, BadTransactionsAreAnsweredOrDroppedOneByOne)
{
    struct Case {
        const char *name;
        Bytes transaction;
        Bytes reply;        // empty: dropped
        const char *printed; // a line it prints, or null
    };
    // 0xF1, then fifteen addresses 0xA0 to 0xAE, one more address 0x01, sequence 0x2B and a write
    // of 9 to channel 0x0201.
    Bytes fifteenHops = {0xF1};
    for (uint8_t i = 0; i < 15; i++)
        fifteenHops.push_back(uint8_t(0xA0 + i));
    fifteenHops.insert(fifteenHops.end(), {0x01, 0x2B, 0x23, 0x01, 0x02, 9, 0, 0, 0});
    // Worked rows: an offset read of channel 0x0000 from offset 1 returns the five image bytes
    // after the first, 4A 00 00 00 00; an offset read at 4 of the 4-byte image of 0x0227 is
    // dropped; an offset write (0x24) is answered by repeating the operation; panel time (0x26) is
    // set but not answered.
    const Case cases[] = {
        {"read of a channel no item has", txn({0x01, 0x01, 0x10, 0x20, 0x53, 0x02}), {}, nullptr},
        {"write of a calibration channel", txn({0x01, 0x01, 0x11, 0x23, 0x00, 0x03, 1, 0, 0, 0}), {}, nullptr},
        {"write of a read-only status channel", txn({0x01, 0x01, 0x12, 0x23, 0x00, 0x01, 5, 0, 0, 0}), {}, nullptr},
        {"write of the one writable status channel", txn({0x01, 0x01, 0x13, 0x23, 0x0A, 0x00, 0, 0, 0, 0}),
         txn({0x01, 0x0E, 0x13, 0x35, 0x0A, 0x00}), nullptr},
        {"read one byte short", txn({0x01, 0x01, 0x14, 0x20, 0x27}), {}, "Invalid data\n"},
        {"an event from the panel", txn({0x01, 0x01, 0x15, 0x36, 0, 0, 0, 0, 0, 0x00, 0x01, 0}), {},
         "Invalid data\n"},
        {"optype 0xfe", txn({0x01, 0x01, 0x16, 0xFE}), {}, "Invalid data\n"},
        {"an optype the protocol lacks", txn({0x01, 0x01, 0x17, 0x50, 0x00, 0x00}), {}, "Invalid data\n"},
        {"addresses past the end", txn({0x0F, 0x01, 0x18}), {}, nullptr},
        {"no source: written, not answered", txn({0x00, 0x19, 0x23, 0x00, 0x02, 7, 0, 0, 0}), {},
         "Bad dest length\n"},
        {"fifteen hops: written, not answered", txn(fifteenHops), {}, "Bad source length\n"},
        {"no operation: addresses swapped", txn({0x12, 0xAA, 0x01, 0x02, 0x1A}), txn({0x12, 0x02, 0x0E, 0xAA, 0x1A}),
         nullptr},
        {"several channels read: nothing done", txn({0x01, 0x01, 0x1C, 0x22, 0x27, 0x02, 0x03}), {}, nullptr},
        {"several channels written: nothing done", txn({0x01, 0x01, 0x1D, 0x25, 0x27, 0x02, 0x02, 0x00, 1, 2}), {},
         nullptr},
        {"a read reply from the panel", txn({0x01, 0x01, 0x1E, 0x30, 0x27, 0x02, 1, 2, 3, 4}), {}, nullptr},
        {"a write acknowledgement from the panel", txn({0x01, 0x01, 0x1F, 0x35, 0x27, 0x02}), {}, nullptr},
        {"read at an offset with the largest maximum", txn({0x01, 0x01, 0x20, 0x21, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF}),
         txn({0x01, 0x0E, 0x20, 0x31, 0x00, 0x00, 0x01, 0x00, 0x4A, 0x00, 0x00, 0x00, 0x00}), nullptr},
        {"read at an offset past the image", txn({0x01, 0x01, 0x21, 0x21, 0x27, 0x02, 0x04, 0x00, 0x10, 0x00}), {},
         nullptr},
        {"write at an offset: the operation repeated",
         txn({0x01, 0x01, 0x22, 0x24, 0x27, 0x02, 0x02, 0x00, 7, 8}),
         txn({0x01, 0x0E, 0x22, 0x24, 0x27, 0x02, 0x02, 0x00, 7, 8}), nullptr},
        {"panel time: set, not answered", txn({0x01, 0x01, 0x23, 0x26, 0xE8, 0x03, 0x00, 0x00, 0x00}), {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        const Bytes heard = ask(cat({c.transaction, kMarker}));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(heard, cat({c.reply, kMarkerReply}));
        if (c.printed) {
            EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        }
    }
    // Traced from the rows: traceLevel 7 comes from the row without a source, fifoInitThreshold 9
    // from the fifteen hops, and ip1 7 and ip0 8 from the write of 7, 8 at offset 2 of 0x0227; ip2
    // stays 0 because the multi-channel write of 1, 2 was not performed.
    EXPECT_EQ(config.vcxoOffset, 32768) << "calibration is not written from the panel";
    EXPECT_EQ(config.traceLevel, 7) << "written without a source address";
    EXPECT_EQ(config.fifoInitThreshold, 9) << "written through fifteen hops";
    EXPECT_EQ(config.ferrowIp.ip2, 0) << "the multi-channel write did nothing";
    EXPECT_EQ(config.ferrowIp.ip1, 7);
    EXPECT_EQ(config.ferrowIp.ip0, 8);
}

// Eight operation bytes padded with 0x11 to 293, plus the 2-byte count, make 295. The write at
// offset 0 of 0x0227 is performed, so ip3 becomes 0x11, but its reply repeats the whole operation
// and the device does not take it; sequence 0x31 is the 49 in the log line.
TEST_F(NewFpIfTest, AReplyTooLongForThePanelIsNotSent)
{
    Bytes write = {0x01, 0x01, 0x31, 0x24, 0x27, 0x02, 0x00, 0x00};
    write.resize(293, 0x11);
    const Bytes request = txn(write);
    ASSERT_EQ(request.size(), 295u) << "the most one packet carries";
    EXPECT_EQ(ask(request), Bytes{});
    EXPECT_EQ(config.ferrowIp.ip3, 0x11) << "performed";
    EXPECT_NE(syslogText().find("the panel device did not take the reply to sequence number 49"), std::string::npos)
        << syslogText();
    // The marker shows the device still takes replies afterwards.
    EXPECT_EQ(ask(kMarker), kMarkerReply);
}

// Packet address 0x00 instead of 0x0E, so ask expects no immediate answer and an empty collection
// after the daemon turn.
TEST_F(NewFpIfTest, ABroadcastIsPerformedAndNeverAnswered)
{
    EXPECT_EQ(ask(txn({0x01, 0x01, 0x30, 0x23, 0x00, 0x02, 4, 0, 0, 0}), 0x00), Bytes{});
    EXPECT_EQ(config.traceLevel, 4);
}

// State set on the interface object shows up in reads of status channels 0x0140 to 0x0143, 0x0680,
// 0x0606 and 0x0605. The scale factor 0xFFFE reads back as FE FF FF FF, its bit 15 copied into the
// upper half.
TEST_F(NewFpIfTest, ThePanelObjectsStateIsPublishedBeforeEachRead)
{
    panel->setModes(5, 6, 7);
    panel->setIqScaleFactor(0xFFFE);
    panel->setAlarm(FERROW_DIGITAL_PLL_UNLOCKED | FERROW_SYSTEM_ERROR);
    auto read = [](uint8_t seq, uint16_t channel) {
        return txn({0x01, 0x01, seq, 0x20, uint8_t(channel), uint8_t(channel >> 8)});
    };
    auto image = [](uint8_t seq, uint16_t channel, const Bytes &bytes) {
        Bytes b = {0x01, 0x0E, seq, 0x30, uint8_t(channel), uint8_t(channel >> 8)};
        b.insert(b.end(), bytes.begin(), bytes.end());
        return txn(b);
    };
    EXPECT_EQ(ask(cat({read(1, 0x0140), read(2, 0x0141), read(3, 0x0142), read(4, 0x0143), read(5, 0x0680),
                       read(6, 0x0606), read(7, 0x0605)})),
              cat({image(1, 0x0140, {5, 0, 0, 0}), image(2, 0x0141, {6, 0, 0, 0}), image(3, 0x0142, {7, 0, 0, 0}),
                   image(4, 0x0143, {0xFE, 0xFF, 0xFF, 0xFF}), image(5, 0x0680, {0x41}),
                   image(6, 0x0606, {1, 0, 0, 0}), image(7, 0x0605, {0, 0, 0, 0})}));
}

// Events go out only after the replies and only up to the count written to channel 0x000A. Optype
// 0x26 sets the panel's time to 5000 seconds, and the events carry it.
TEST_F(NewFpIfTest, EventsFollowTheRepliesAsManyAsThePanelAllows)
{
    // The panel keeps its own time; events carry it.
    const uint32_t panelTime = 5000;
    const Bytes setTime = txn({0x01, 0x01, 0x01, 0x26, uint8_t(panelTime), uint8_t(panelTime >> 8), 0, 0, 0});
    EXPECT_EQ(ask(setTime), Bytes{}) << "no events while the panel allows none";

    panel->setAlarm(FERROW_ETHERNET_LINK_DOWN);
    panel->getStatus()->setServerState(1);
    panel->getStatus()->setServerState(2);
    // Two events queued at construction plus one per server state make 4; the alarm is not counted
    // yet.
    EXPECT_EQ(panel->getStatus()->getEventCount(), 4u) << "the alarm waits for the next read";

    const Bytes allowTwo = txn({0x01, 0x01, 0x02, 0x23, 0x0A, 0x00, 2});
    const Bytes ack = txn({0x01, 0x0E, 0x02, 0x35, 0x0A, 0x00});
    // Events carry the time they were queued, the first two at construction.
    EXPECT_EQ(ask(allowTwo), cat({ack, event(panelTime, 0x0100, 0), event(panelTime, 0x0600, 0, 8)}));
    // The next two are server states 1 and 2 on channel 0x0100; the alarm's event, on 0x0604,
    // comes in the reply after this one.
    EXPECT_EQ(ask(kMarker), cat({kMarkerReply, event(panelTime, 0x0100, 1), event(panelTime, 0x0100, 2)}));
    EXPECT_EQ(ask(kMarker), cat({kMarkerReply, event(panelTime, 0x0604, 1)}));
    EXPECT_EQ(ask(kMarker), kMarkerReply);
    EXPECT_EQ(panel->getStatus()->getEventCount(), 0u);

    // Clearing one alarm and raising another gives two events in one reply: 0x0600 to 1, then
    // 0x0604 to 0.
    panel->clearAlarm(FERROW_ETHERNET_LINK_DOWN);
    panel->setAlarm(FERROW_SYSTEM_ERROR);
    EXPECT_EQ(ask(kMarker), cat({kMarkerReply, event(panelTime, 0x0600, 1), event(panelTime, 0x0604, 0)}));
}

// Allows one event per reply; the first event carries kBoot because the panel has set no time.
TEST_F(NewFpIfTest, AFullTransmitQueueKeepsTheEventsForTheNextRead)
{
    EXPECT_EQ(ask(txn({0x01, 0x01, 0x02, 0x23, 0x0A, 0x00, 1})),
              cat({txn({0x01, 0x0E, 0x02, 0x35, 0x0A, 0x00}), event(kBoot, 0x0100, 0)}));
    panel->getStatus()->setServerState(3);

    // The panel's packet arrives; before the daemon reads it, the queue
    // towards the panel fills up.
    EXPECT_EQ(panelSends(frame(0x0E, kMarker)), kEmptyReply);
    // Fills the device's queue towards the panel with 292-byte filler transactions until a write
    // is short, then with 4-byte ones, so the daemon's reply finds no room.
    int fillers = 0;
    for (unsigned size : {290u, 2u}) {
        const Bytes filler = txn(Bytes(size, 0x55));
        while (write(panel->getFd(), filler.data(), filler.size()) == long(filler.size()))
            fillers++;
    }
    ASSERT_GT(fillers, 10);
    // The daemon turn still returns 0; the marker's reply, sequence 0x7F = 127, is refused and
    // logged, and both events stay queued.
    EXPECT_EQ(daemonTurn(), 0);
    EXPECT_EQ(panel->getStatus()->getEventCount(), 2u) << "neither event was taken";
    EXPECT_NE(syslogText().find("the panel device did not take the reply to sequence number 127"),
              std::string::npos);

    // The panel drains the queue, one reply at a time.
    for (int i = 0; i < 40 && panelSends(frame(0x0E, {})) != kEmptyReply; i++) {
    }
    // After at most 40 empty packets the queue is drained; the two events then go out one per
    // reply, as the allowance is 1.
    EXPECT_EQ(ask(kMarker), cat({kMarkerReply, event(kBoot, 0x0600, 0, 8)}));
    EXPECT_EQ(ask(kMarker), cat({kMarkerReply, event(kBoot, 0x0100, 3)}));
}

// setTraceLevel through the fp_if base sets only the configuration's channel trace level, leaving
// the status object's at 0; at level 5, handling a command prints the function name and both
// transactions.
TEST_F(NewFpIfTest, TraceLevelReachesTheConfigurationsChannels)
{
    object->setTraceLevel(5);
    EXPECT_EQ(config.channelTraceLevel, 5u);
    EXPECT_EQ(panel->getStatus()->channelTraceLevel, 0u);

    testing::internal::CaptureStdout();
    EXPECT_EQ(ask(kMarker), kMarkerReply);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("virtual int new_fp_if::handleFpCommand()\n"), std::string::npos);
    EXPECT_NE(printed.find("Incoming transaction:\nTransaction contents:Valid\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Reply transaction:\n"), std::string::npos);
}

// Called with nothing written to the device, handleFpCommand returns -1.
TEST_F(NewFpIfTest, NothingToReadIsAnError)
{
    EXPECT_EQ(panel->handleFpCommand(), -1);
}

} // namespace
