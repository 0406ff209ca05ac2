// The front panel end to end on the simulated RS-485 bus: the panel on
// UART1's pair speaks the transaction protocol to `panelbus2`, which the
// server of the test loads for its default panel; the server's main loop
// reads the panel's transactions, acts on what they change and tells the
// panel of server-state and alarm changes as events. The panel is the bus
// master: the module answers each of its packets at once with what the
// daemon had queued, so the engine's answer to a packet travels in the reply
// to the panel's next one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/packet.h"
#include "panel/ferrow_status.h"
#include "panel/fp_if.h"
#include "panel/new_fp_if.h"
#include "platform/board/dsp/dsp_firmware.h"
#include "platform/host/board_shell.h"
#include "server/test/engine_rig.h"

namespace servertest {
namespace {

using Bytes = std::vector<uint8_t>;

// CRC-16 with polynomial 0x1021, register from 0x1D0F, no reflection and no
// final XOR, bit by bit.
uint16_t crc16(const Bytes &bytes)
{
    uint16_t r = 0x1D0F;
    for (uint8_t b : bytes) {
        r ^= uint16_t(b << 8);
        for (int i = 0; i < 8; i++)
            r = (r & 0x8000) ? uint16_t((r << 1) ^ 0x1021) : uint16_t(r << 1);
    }
    return r;
}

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

// From the panel (source address 0x01) to the engine.
Bytes readChannel(uint8_t seq, uint16_t channel)
{
    return txn({0x01, 0x01, seq, 0x20, uint8_t(channel), uint8_t(channel >> 8)});
}

Bytes writeChannel(uint8_t seq, uint16_t channel, const Bytes &image)
{
    Bytes b = {0x01, 0x01, seq, 0x23, uint8_t(channel), uint8_t(channel >> 8)};
    b.insert(b.end(), image.begin(), image.end());
    return txn(b);
}

// From the engine (0x0E) back to the panel.
Bytes readReply(uint8_t seq, uint16_t channel, const Bytes &image)
{
    Bytes b = {0x01, 0x0E, seq, 0x30, uint8_t(channel), uint8_t(channel >> 8)};
    b.insert(b.end(), image.begin(), image.end());
    return txn(b);
}

Bytes writeAck(uint8_t seq, uint16_t channel)
{
    return txn({0x01, 0x0E, seq, 0x35, uint8_t(channel), uint8_t(channel >> 8)});
}

const uint16_t kConfigureEnet = 0x021F;
const uint16_t kFerrowIp = 0x0227;
const uint16_t kNetmask = 0x0228;
const uint16_t kSecScale = 0x0230;
const uint16_t kMaxLogs = 0x000A;
const uint16_t kLinkDownAlarm = 0x0604;

// Reading `serialaddress` (0x0004): the engine's own address, 0x0E.
const Bytes kMarker = readChannel(0x7F, 0x0004);
const Bytes kMarkerReply = readReply(0x7F, 0x0004, {0x0E, 0, 0, 0});

// One event as the panel reads it.
struct Event {
    uint32_t time;
    uint16_t channel;
    uint8_t count;
    uint8_t value;
};

class PanelEndToEnd : public EngineRig {
protected:
    PanelEndToEnd() { transactionPanel = true; }

    // The panel sends its transactions to the engine's address while the
    // main loop turns; the body of the module's immediate reply, its framing
    // checked.
    Bytes exchange(const Bytes &transactions)
    {
        board::PanelPeer &panel = engineBoard->panel();
        panel.clearHeard();
        panel.sendPacket(kernel->now() + 5 * kMs, frame(0x0E, transactions), true);
        size_t whole = 3;
        run(300 * kMs, [&] {
            const Bytes heard = panel.heardValues();
            if (heard.size() >= 3)
                whole = size_t(heard[1] | heard[2] << 8) + 5;
            return heard.size() >= whole;
        });
        const Bytes reply = panel.heardValues();
        if (reply.size() < 5 || reply.size() != whole) {
            ADD_FAILURE() << "no whole reply: " << reply.size() << " bytes";
            return {};
        }
        EXPECT_EQ(reply[0], 0x01) << "addressed to the panel";
        EXPECT_EQ(crc16(reply), 0) << "the CRC over the whole packet";
        return Bytes(reply.begin() + 3, reply.end() - 2);
    }

    // The panel's transactions, then a poll: the transactions the reply to
    // the poll carries (the engine's answers and any events).
    Bytes ask(const Bytes &transactions)
    {
        exchange(transactions);
        return exchange({});
    }

    // Splits a reply body into its transactions; events go to `events`.
    static std::vector<Bytes> split(const Bytes &body, std::vector<Event> *events)
    {
        std::vector<Bytes> out;
        size_t at = 0;
        while (at + 2 <= body.size()) {
            const size_t n = size_t(body[at] | body[at + 1] << 8);
            if (at + 2 + n > body.size()) {
                ADD_FAILURE() << "a transaction runs past the reply";
                break;
            }
            const Bytes t(body.begin() + long(at + 2), body.begin() + long(at + 2 + n));
            at += 2 + n;
            const bool event = t.size() >= 12 && t[0] == 0x01 && t[1] == 0x0E && t[2] == 0x80 &&
                               (t[3] == 0x36 || t[3] == 0x3B);
            if (!event) {
                out.push_back(txn(t));
                continue;
            }
            Event e;
            e.time = uint32_t(t[4]) | uint32_t(t[5]) << 8 | uint32_t(t[6]) << 16 | uint32_t(t[7]) << 24;
            e.channel = uint16_t(t[9] | t[10] << 8);
            e.count = t[3] == 0x3B ? t[11] : 1;
            e.value = t.back();
            events->push_back(e);
        }
        EXPECT_EQ(at, body.size());
        return out;
    }

    // Events follow the engine's replies: the panel reads a setting until a
    // reply carries no event; every event read.
    std::vector<Event> drainEvents()
    {
        std::vector<Event> events;
        for (int i = 0; i < 40; i++) {
            const size_t before = events.size();
            EXPECT_EQ(split(ask(kMarker), &events), std::vector<Bytes>{kMarkerReply});
            if (events.size() == before)
                break;
        }
        return events;
    }

    // The values of the events of one channel, in the order they came.
    static std::vector<int> valuesOf(const std::vector<Event> &events, uint16_t channel)
    {
        std::vector<int> values;
        for (const Event &e : events)
            if (e.channel == channel)
                values.push_back(e.value);
        return values;
    }

    static int commandCount(const std::string &command)
    {
        int n = 0;
        for (const auto &r : host::commandLog())
            n += r.command == command;
        return n;
    }

    ferrow_status *status() { return static_cast<new_fp_if *>(server->fpIf)->getStatus(); }
};

TEST_F(PanelEndToEnd, TheDefaultServerSpeaksTheTransactionProtocolOnTheBus)
{
    ASSERT_TRUE(startEngine());
    ASSERT_TRUE(kernel->isLoaded("panelbus2")) << "loaded by the server for its default panel";
    ASSERT_EQ(server->fpIf->getProtocolVersion(), 2u);

    EXPECT_EQ(exchange(readChannel(0x05, kFerrowIp)), Bytes{}) << "nothing was queued before";
    EXPECT_EQ(exchange({}), readReply(0x05, kFerrowIp, {127, 0, 0, 1})) << "the address the server runs on";
    EXPECT_EQ(exchange({}), Bytes{}) << "answered once";
}

TEST_F(PanelEndToEnd, ANetworkWriteRestartsTheLinkWithTheNewAddress)
{
    ASSERT_TRUE(startEngine());
    run(20 * kMs);
    const int restartsBefore = commandCount("ifconfig eth0 down");

    // The panel lets the engine configure its interface and gives it a new
    // address and mask, all in one packet: the main loop acts once, on all.
    EXPECT_EQ(ask(cat({writeChannel(0x0F, kConfigureEnet, {1}), writeChannel(0x10, kFerrowIp, {192, 168, 1, 20}),
                       writeChannel(0x11, kNetmask, {255, 255, 255, 0})})),
              cat({writeAck(0x0F, kConfigureEnet), writeAck(0x10, kFerrowIp), writeAck(0x11, kNetmask)}));
    EXPECT_EQ(commandCount("ifconfig eth0 down"), restartsBefore + 1) << "one link restart";
    EXPECT_EQ(commandCount("ifconfig eth0 up 192.168.1.20 netmask 255.255.255.0"), 1);
    EXPECT_EQ(server->config.getChangeFlags() & CFG_CHANGE_NETWORK, 0u) << "acted on and cleared";
    EXPECT_EQ(server->serverState, SERVER_STATE_INIT);

    EXPECT_EQ(ask(readChannel(0x12, kFerrowIp)), readReply(0x12, kFerrowIp, {192, 168, 1, 20}));
    run(20 * kMs);
    EXPECT_EQ(commandCount("ifconfig eth0 down"), restartsBefore + 1) << "no further restart";
}

TEST_F(PanelEndToEnd, AControlWriteSendsTheDspANewControlPacket)
{
    ASSERT_TRUE(startEngine());
    run(20 * kMs);
    const auto &commands = engineBoard->dsp().firmware().commands();
    const auto controls = [&] {
        std::vector<Bytes> out;
        for (const auto &c : commands)
            if (c.type == VRL_FM_CONTROL)
                out.push_back(c.payload);
        return out;
    };
    const size_t before = controls().size();

    EXPECT_EQ(ask(writeChannel(0x20, kSecScale, {4, 0, 0, 0})), writeAck(0x20, kSecScale));
    EXPECT_EQ(server->config.secScale, 4u);
    run(50 * kMs, [&] { return controls().size() > before; });
    const std::vector<Bytes> sent = controls();
    ASSERT_EQ(sent.size(), before + 1) << "one control packet";
    ASSERT_GE(sent.back().size(), 12u);
    EXPECT_EQ(Bytes(sent.back().begin() + 8, sent.back().begin() + 12), (Bytes{4, 0, 0, 0}))
        << "the secondary scale the panel wrote";
    EXPECT_EQ(server->config.getChangeFlags() & CFG_CHANGE_CONTROL, 0u);
}

TEST_F(PanelEndToEnd, ServerStateAndAlarmChangesArriveAsEvents)
{
    ASSERT_TRUE(startEngine());
    // The panel gives the engine its clock (not answered) and lets it send
    // up to eight events after each reply.
    const uint32_t panelTime = 5000;
    const uint64_t setAt = kernel->now();
    EXPECT_EQ(exchange(cat({txn({0x01, 0x01, 0x2F, 0x26, uint8_t(panelTime), uint8_t(panelTime >> 8), 0, 0, 0}),
                            writeChannel(0x30, kMaxLogs, {8})})),
              Bytes{});
    std::vector<Event> events;
    EXPECT_EQ(split(exchange({}), &events), std::vector<Bytes>{writeAck(0x30, kMaxLogs)});
    for (const Event &e : drainEvents())
        events.push_back(e);
    // Every event carries the panel's time of its change.
    std::vector<Event> all = events;
    const auto expectPanelTimes = [&] {
        const uint64_t elapsedSeconds = (kernel->now() - setAt) / 1000000000ull;
        for (const Event &e : all) {
            EXPECT_GE(e.time, panelTime);
            EXPECT_LE(e.time, panelTime + elapsedSeconds + 1);
        }
    };
    EXPECT_EQ(valuesOf(events, STATUS_CHANNEL_SERVER_STATE), (std::vector<int>{0, SERVER_STATE_INIT}))
        << "the status object's first state, then the engine's at its first turn";
    EXPECT_EQ(status()->getEventCount(), 0u);

    // The engine starts on the exporter's stream: INIT, SYNC, RUN.
    ASSERT_NO_FATAL_FAILURE(startOnStream());
    events = drainEvents();
    all.insert(all.end(), events.begin(), events.end());
    EXPECT_EQ(valuesOf(events, STATUS_CHANNEL_SERVER_STATE), (std::vector<int>{SERVER_STATE_SYNC, SERVER_STATE_RUN}));

    // The cable is pulled: the engine sees it within 200 turns.
    board.write("/proc/link_up", "link is down\n");
    run(250 * kMs);
    events = drainEvents();
    all.insert(all.end(), events.begin(), events.end());
    EXPECT_EQ(valuesOf(events, kLinkDownAlarm), std::vector<int>{1});
    EXPECT_TRUE(server->fpIf->getAlarms() & FERROW_ETHERNET_LINK_DOWN);

    board.write("/proc/link_up", "link is up\n");
    run(250 * kMs);
    events = drainEvents();
    all.insert(all.end(), events.begin(), events.end());
    EXPECT_EQ(valuesOf(events, kLinkDownAlarm), std::vector<int>{0});
    for (const Event &e : events)
        EXPECT_EQ(e.count, 1) << "single changes";
    expectPanelTimes();
}

} // namespace
} // namespace servertest
