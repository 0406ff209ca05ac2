// `panelbus2` on the simulated board: UART1, its transceiver and a panel on
// the pair speaking the transaction protocol with the ninth bit.
#include "fp_link/test/panel_rig.h"
#include "platform/kernel/test_support/module_checks.h"

#include <fp_new_protocol.h>

extern "C" {
#include "crc16.h"
}

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using paneltest::PanelRigOptions;
using paneltest::Bytes;
using paneltest::PanelRig;

using sim::test::kMs;

// Laid out as frame() builds them: address, little-endian body length, body, then CRC high byte
// first. kRequest's body is the single transaction {02 00 aa bb} that the receive tests expect to
// see queued.
const Bytes kRequest = {0x0e, 0x04, 0x00, 0x02, 0x00, 0xaa, 0xbb, 0x25, 0x36};
const Bytes kBroadcast = {0x00, 0x07, 0x00, 0x05, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0xce, 0xfd};
const Bytes kEmptyReply = {0x01, 0x00, 0x00, 0x26, 0x3c};

// A packet to `address` around `body`, with its CRC.
Bytes frame(uint8_t address, const Bytes &body)
{
    // The table and start register are built on the first call only, together, by the static
    // lambda.
    static unsigned short table[CRC16_TABLE_ENTRIES];
    static const unsigned short start = [] {
        generatecrc16table(table, NEW_PROTOCOL_CRC_POLYNOMIAL);
        return setcrc16initialregistervalue(table, NEW_PROTOCOL_CRC_REGISTER_START);
    }();
    // The CRC covers the address and the length as well as the body.
    Bytes p = {address, uint8_t(body.size()), uint8_t(body.size() >> 8)};
    p.insert(p.end(), body.begin(), body.end());
    const unsigned short crc = crc16(table, start, p.data(), unsigned(p.size()));
    p.push_back(uint8_t(crc >> 8));
    p.push_back(uint8_t(crc));
    return p;
}

// One transaction of n bytes after its count.
Bytes transaction(unsigned n, uint8_t fill)
{
    // transaction(n) is n + 2 bytes long, with the count low byte first.
    Bytes t = {uint8_t(n), uint8_t(n >> 8)};
    t.insert(t.end(), n, fill);
    return t;
}

struct Bench : PanelRig {
    Bench() : PanelRig(PanelRigOptions{"panelbus2"}) {}
    int pollMask() { return kernel->poll(fd); }
    Bytes readAll(size_t count = 2048)
    {
        Bytes buf(count);
        const long n = kernel->read(fd, buf.data(), buf.size());
        // A negative result becomes an empty buffer, so an error and a read of nothing look the
        // same here.
        buf.resize(n > 0 ? size_t(n) : 0);
        return buf;
    }
    long write(const Bytes &b) { return kernel->write(fd, b.data(), b.size()); }
    // The engine's characters on the bus, whole.
    std::vector<board::BusRecord> engineChars()
    {
        std::vector<board::BusRecord> v;
        // Keeps only characters the engine's transceiver sent, dropping the panel's own.
        for (const auto &r : uart1->bus().log())
            if (r.sender == uart1->transceiver().busId())
                v.push_back(r);
        return v;
    }
};

TEST(Panelbus2Load, ProgramsUartForTheNinthBit)
{
    // Divisor 7 and line control 0x3b come from fp_link_params; right after load every /proc
    // counter reads zero.
    Bench b;
    EXPECT_EQ(b.uart1->uart().divisor(), 7u);
    EXPECT_EQ(b.uart1->uart().lineControl(), 0x3b);
    EXPECT_EQ(b.proc(), "Driver major: " +
                            std::to_string(b.kernel->majorOf("Front Panel Interface New Protocol")) +
                            " minor: 0\n"
                            "  Total Packets: 0\n"
                            "  Packet length: 0\n"
                            "  Packet state: 0\n"
                            "  Total bytes received:  0 bytes\n"
                            "  Bytes for Ferrow:      0 bytes\n"
                            "  Packets:               0\n"
                            "  Errors:                0\n"
                            "  Total transactions:    0\n"
                            "  Discarded transactions:0\n");
}

TEST(Panelbus2Load, FailedLoadLeavesNothingBehind)
{
    using F = sim::Kernel::Fault;
    struct Case {
        const char *name;
        F fault;
        unsigned skip;
        int rc;
    };
    // Each case makes one step of loading fail. Afterwards no allocation, mapping, character
    // device or /proc entry may remain, and a second load must succeed.
    const Case cases[] = {
        {"no memory for the record", F::Kmalloc, 0, -ENOMEM},
        {"no memory for the first buffer", F::Kmalloc, 1, -ENOMEM},
        {"no memory for the CRC table", F::Kmalloc, 5, -ENOMEM},
        {"no memory for the last buffer", F::Kmalloc, 7, -ENOMEM},
        {"no UART mapping", F::Ioremap, 0, -ENOMEM},
        {"irq 1 refused", F::RequestIrq, 0, -EBUSY},
        {"no character device", F::RegisterChrdev, 0, -EBUSY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PanelRig b(PanelRigOptions{"panelbus2", 0, false, false});
        b.kernel->injectFault(c.fault, c.skip);
        EXPECT_EQ(b.kernel->insmod("panelbus2.o"), c.rc);
        b.kernel->clearFaults();
        EXPECT_TRUE(b.kernel->logContains("ERROR in panelbus2::init_module(): "));
        EXPECT_EQ(b.kernel->liveAllocations(), b.allocationsBefore);
        EXPECT_EQ(b.kernel->liveMappings(), b.mappingsBefore);
        EXPECT_EQ(b.kernel->majorOf("Front Panel Interface New Protocol"), -1);
        int rc = 0;
        b.kernel->cat("/proc/fp", &rc);
        EXPECT_NE(rc, 0) << "no /proc entry left";
        EXPECT_EQ(b.kernel->insmod("panelbus2.o"), 0) << "loads once the fault is gone";
    }
}

// A /proc entry that cannot be created does not fail the load.
TEST(Panelbus2Load, ProcEntryRefusedIsNoFailure)
{
    PanelRig b(PanelRigOptions{"panelbus2", 0, false, false});
    b.kernel->injectFault(sim::Kernel::Fault::CreateProcEntry);
    EXPECT_EQ(b.kernel->insmod("panelbus2.o"), 0);
}

TEST(Panelbus2Reply, EmptyReplyAfterTheTurnaround)
{
    Bench b;
    const uint64_t requestEnd = b.panelSends(kRequest, 1000000, true);
    ASSERT_TRUE(b.runUntilHeard(kEmptyReply.size()));
    b.run(20 * kMs);
    EXPECT_EQ(b.heardValues(), kEmptyReply);
    ASSERT_EQ(b.panel->heard().size(), kEmptyReply.size()) << "no filler byte and no further byte on the bus";
    EXPECT_TRUE(b.panel->heard()[0].ninth) << "address byte";
    for (size_t i = 1; i < kEmptyReply.size(); ++i)
        EXPECT_FALSE(b.panel->heard()[i].ninth) << "byte " << i;

    const auto chars = b.engineChars();
    ASSERT_EQ(chars.size(), kEmptyReply.size());
    // Measured from the end of the request to the start of the first engine character: at least
    // 200000 ticks, and at most two character times more.
    const uint64_t turnaround = b.ticks(chars.front().ch.start - requestEnd);
    EXPECT_GE(turnaround, 200000u);
    EXPECT_LE(turnaround, 200000u + 2 * b.ticks(b.panel->charTicks()));

    // Exactly one enable and one disable, so there is no filler byte. The driver comes on no
    // sooner than 199999 ticks after the request and goes off only after the last character ends.
    const auto &edges = b.uart1->transceiver().driverEdges();
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_LE(edges[0].time, chars.front().ch.start);
    EXPECT_GE(edges[0].time, requestEnd + b.ns(199999));
    EXPECT_GE(edges[1].time, chars.back().ch.end());
    EXPECT_TRUE(b.uart1->transceiver().receiverEnabled());
    EXPECT_EQ(b.uart1->bus().collisions(), 0);
}

TEST(Panelbus2Reply, CarriesQueuedTransactionsInOrderAsManyAsFit)
{
    Bench b;
    const Bytes t1 = transaction(150, 0x11), t2 = transaction(145, 0x22), t3 = transaction(3, 0x33);
    Bytes all = t1;
    all.insert(all.end(), t2.begin(), t2.end());
    all.insert(all.end(), t3.begin(), t3.end());
    ASSERT_EQ(b.write(all), long(all.size()));

    // 3 + 152 + 147 + 2 would pass 299: the first reply carries t1 only.
    Bytes second = t2;
    second.insert(second.end(), t3.begin(), t3.end());
    // By the third request the ring is empty, so that reply carries no body.
    const Bytes expected[] = {frame(0x01, t1), frame(0x01, second), kEmptyReply};
    for (const Bytes &reply : expected) {
        // Cleared each round, so each comparison sees one reply only.
        b.panel->clearHeard();
        b.panelSends(kRequest, 1000000, true);
        ASSERT_TRUE(b.runUntilHeard(reply.size()));
        b.run(5 * kMs);
        EXPECT_EQ(b.heardValues(), reply);
    }
}

TEST(Panelbus2Receive, TransactionsReachTheDaemon)
{
    struct Case {
        const char *name;
        Bytes packet;
        Bytes queued;
        bool replied;
    };
    // A broadcast is queued marked: its count is raised by one and 0xff goes before the body.
    // Where a count runs past the CRC, the parse stops after the first transaction. The bad-CRC
    // case is kBroadcast with its last byte changed.
    const Case cases[] = {
        {"request for the engine", kRequest, {0x02, 0x00, 0xaa, 0xbb}, true},
        {"broadcast: marked, not answered", kBroadcast, {0x06, 0x00, 0xff, 0x01, 0x02, 0x03, 0x04, 0x05}, false},
        {"empty body: a reply, nothing queued", frame(0x0e, {}), {}, true},
        {"count running past the CRC ends the parse",
         frame(0x0e, {0x02, 0x00, 0x77, 0x78, 0x09, 0x00, 0x01, 0x02, 0x03}), {0x02, 0x00, 0x77, 0x78}, true},
        {"CRC off by one: nothing, no reply",
         Bytes{0x00, 0x07, 0x00, 0x05, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0xce, 0xfe}, {}, false},
        {"for node 5: dropped", frame(0x05, {0x02, 0x00, 0xaa, 0xbb}), {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.panelSends(c.packet, 1000000, true);
        b.run(30 * kMs);
        // Bit 0x1 is POLLIN.
        EXPECT_EQ((b.pollMask() & 0x1) != 0, !c.queued.empty());
        EXPECT_EQ(b.readAll(), c.queued);
        EXPECT_EQ(b.heardValues().empty(), !c.replied);
    }
}

TEST(Panelbus2Receive, DropsAreCounted)
{
    struct Case {
        const char *name;
        Bytes packet;
        long starts, packets, errors, transactions;
    };
    // A foreign address counts as no start, no packet and no error, yet its bytes still appear in
    // the total received, as every case checks.
    const Case cases[] = {
        {"good", kRequest, 1, 1, 0, 1},
        {"bad CRC", Bytes{0x0e, 0x04, 0x00, 0x02, 0x00, 0xaa, 0xbb, 0x25, 0x37}, 1, 1, 1, 0},
        {"foreign address: not even a start", frame(0x05, {0x02, 0x00, 0xaa, 0xbb}), 0, 0, 0, 0},
        {"broadcast", kBroadcast, 1, 1, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.panelSends(c.packet, 1000000, true);
        b.run(30 * kMs);
        EXPECT_EQ(b.procValue("Total Packets:"), c.starts);
        EXPECT_EQ(b.procValue("Packets:               "), c.packets);
        EXPECT_EQ(b.procValue("Errors:"), c.errors);
        EXPECT_EQ(b.procValue("Total transactions:"), c.transactions);
        EXPECT_EQ(b.procValue("Total bytes received:"), long(c.packet.size()));
    }
}

TEST(Panelbus2Receive, BroadcastIsRecordedWhenTheNextPacketStarts)
{
    Bench b;
    b.panelSends(kBroadcast, 1000000, true);
    b.panelSends(kRequest, 1000000, true);
    b.run(30 * kMs);
    // The broadcast's 12 bytes appear in /proc only because the second packet started.
    EXPECT_EQ(b.procValue("Packet length:"), 12);
    EXPECT_NE(b.proc().find("\n0x00 0x07 0x00 0x05 0x00 0x01 0x02 0x03\n0x04 0x05 0xCE 0xFD"), std::string::npos);
}

TEST(Panelbus2Receive, OversizePacketIsDropped)
{
    Bench b;
    // The body length 0x0190 is 400, but only 305 more bytes follow. Reception gives up at 300,
    // sends no reply, and hunts for the next packet.
    Bytes big = {0x0e, 0x90, 0x01};   // a 400-byte body
    big.insert(big.end(), 305, 0x00);
    b.panelSends(big, 1000000, true);
    b.run(100 * kMs);
    EXPECT_TRUE(b.kernel->logContains("Received packet exceeds maximum packet length (300/300)"));
    EXPECT_TRUE(b.heardValues().empty());
    b.panelSends(kRequest, 1000000, true);
    b.run(30 * kMs);
    EXPECT_EQ(b.readAll(), (Bytes{0x02, 0x00, 0xaa, 0xbb})) << "hunting again";
}

TEST(Panelbus2Receive, FullReceiveRingDiscardsTheRest)
{
    Bench b;
    // 4090 bytes held: 13 transactions of 292 bytes with their counts and one of 294.
    for (int i = 0; i < 14; ++i) {
        b.panelSends(frame(0x0e, transaction(i < 13 ? 290 : 292, uint8_t(i))), 1000000, true);
        b.run(80 * kMs);
    }
    const long before = b.procValue("Total transactions:");
    // 4090 of 4095 bytes are held, so this 10-byte transaction cannot be stored. It still counts
    // as a transaction and as discarded.
    b.panelSends(frame(0x0e, transaction(8, 0x99)), 1000000, true);
    b.run(30 * kMs);
    EXPECT_EQ(b.procValue("Total transactions:"), before + 1);
    EXPECT_EQ(b.procValue("Discarded transactions:"), 1);
    EXPECT_FALSE(b.heardValues().empty()) << "the reply still goes out";
}

TEST(Panelbus2Receive, SilenceThreshold)
{
    struct Case {
        const char *name;
        uint64_t gap;
        bool acrossWrap;
        bool starts;
    };
    const Case cases[] = {
        {"600199 ticks", 600199, false, false},
        {"600200 ticks", 600200, false, true},
        {"600199 ticks across the wrap", 600199, true, false},
        {"600200 ticks across the wrap", 600200, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        const uint64_t strayAfter = 20000;
        // Puts the middle of the gap at the 32-bit wrap of the time base, so the silence must be
        // measured across it.
        if (c.acrossWrap)
            b.kernel->setTimeBase(0xffffffffull - strayAfter - c.gap / 2);
        const uint64_t charTicks = b.ticks(b.panel->charTicks()) + 1;
        // A lone 0x0e address byte, then after c.gap ticks the request. Its other bytes follow one
        // character time apart with the ninth bit clear.
        std::vector<board::PanelPeer::Step> steps = {{strayAfter, 0x0e, true}, {c.gap, kRequest[0], true}};
        for (size_t i = 1; i < kRequest.size(); ++i)
            steps.push_back({charTicks, kRequest[i], false});
        b.panelSendsSteps(steps);
        b.run(30 * kMs);
        const Bytes expected = c.starts ? Bytes{0x02, 0x00, 0xaa, 0xbb} : Bytes{};
        EXPECT_EQ(b.readAll(), expected);
    }
}

TEST(Panelbus2Device, WriteTakesWholeTransactions)
{
    struct Case {
        const char *name;
        Bytes bytes;
        long taken;
        const char *message;
    };
    // At MAX + 1 bytes it is too long for a reply; transaction(MAX - 2) is exactly MAX bytes and
    // is taken whole.
    const Bytes tooLong = transaction(NEW_PROTOCOL_MAX_REPLY_TRANSACTION - 1, 0x44);
    const Case cases[] = {
        {"2049 bytes", Bytes(2049, 0), 0, "TX packet transmission exceeds maximum packet size."},
        {"3 bytes", {0x01, 0x00, 0x11}, 0, "Too small transaction sent."},
        {"count past the end", {0x05, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x09, 0x00, 0x66, 0x77}, 7,
         "Incomplete transaction sent."},
        {"three bytes left", {0x05, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x09, 0x00, 0x66}, 7,
         "Too small transaction sent."},
        {"longer than any reply can carry", tooLong, 0, "Transaction too long for a reply"},
        {"the longest a reply carries", transaction(NEW_PROTOCOL_MAX_REPLY_TRANSACTION - 2, 0x45),
         NEW_PROTOCOL_MAX_REPLY_TRANSACTION, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        EXPECT_EQ(b.write(c.bytes), c.taken);
        if (c.message) {
            EXPECT_TRUE(b.kernel->logContains(c.message));
        }
    }
}

TEST(Panelbus2Device, FullTransmitRingTakesNothingMore)
{
    Bench b;
    const Bytes t = transaction(290, 0x5a);   // 292 bytes
    long total = 0;
    for (int i = 0; i < 20; ++i)
        total += b.write(t);
    // The five writes after the 14th return 0 each.
    EXPECT_EQ(total, 14 * 292) << "4095 bytes of room hold 14";
    EXPECT_EQ(b.write(t), 0);
}

TEST(Panelbus2Device, ReadDeliversOnlyWholeTransactionsThatFit)
{
    Bench b;
    b.panelSends(frame(0x0e, transaction(4, 0x61)), 1000000, true);
    b.run(30 * kMs);
    // 0x145 is readable and writable; after the read, 0x104 is writable only.
    EXPECT_EQ(b.pollMask(), 0x145);
    EXPECT_TRUE(b.readAll(5).empty()) << "a 6-byte transaction does not fit in 5";
    // A read of 5 leaves the transaction in place for this read of 6.
    EXPECT_EQ(b.readAll(6), transaction(4, 0x61));
    EXPECT_EQ(b.pollMask(), 0x104);
}

TEST(Panelbus2Device, StatusProtocolCommandsDoNothing)
{
    Bench b;
    // Every status-protocol command, and one outside that set, returns 0 and never turns the bus
    // driver on.
    for (uint32_t cmd : {FP_IOCTL_SEND_PACKET, FP_IOCTL_SET_ALARMS, FP_IOCTL_CLR_ALARMS, FP_IOCTL_SET_MP,
                         FP_IOCTL_SET_MS, FP_IOCTL_SET_SEC_SCALE, 0xc004700au})
        EXPECT_EQ(b.kernel->ioctl(b.fd, cmd, 0xff), 0);
    b.run(10 * kMs);
    EXPECT_TRUE(b.uart1->transceiver().driverEdges().empty());
}

TEST(Panelbus2Device, StuckReplyIsEndedAndReceptionResumes)
{
    Bench b;
    b.panelSends(kRequest, 1000000, true);
    b.run(30 * kMs);
    // The first reply has already gone out normally; the stall catches the reply to the next
    // request.
    b.uart1->uart().stallTransmitter(true);
    (void)b.readAll();
    b.panelSends(kRequest, 1000000, true);
    b.run(1500 * kMs);
    // The guard ends the stuck reply and turns the driver off. After the stall is released, a
    // fresh request is received as usual.
    EXPECT_TRUE(b.kernel->logContains("TX packet transmission did not end in time."));
    EXPECT_FALSE(b.uart1->transceiver().driverEnabled());
    b.uart1->uart().stallTransmitter(false);
    b.run(10 * kMs);
    (void)b.readAll();
    b.panelSends(kRequest, 1000000, true);
    b.run(30 * kMs);
    EXPECT_EQ(b.readAll(), (Bytes{0x02, 0x00, 0xaa, 0xbb}));
}

}  // namespace
