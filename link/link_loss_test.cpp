// The exciter link end to end on loopback: an exporter of our own sends a
// stream of E2X segments at the packet rate in board time, losing,
// swapping and repeating some, and the engine's link hands out every VRL
// packet once, in order, asking for the lost one exactly when it should.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "hdp/test_support/hdp_test_peer.h"
#include "link/link_test_rig.h"
#include "platform/kernel/sim_board.h"
#include "platform/kernel/sim_kernel.h"

namespace {

using exporter::Bytes;
using linktest::LinkRig;

const uint64_t kPacketPeriodNs = 92880000;

struct LossTest : host::test::BoardTest {
    sim::Kernel kernel;
    LinkRig rig;
    exporter::ExporterPeer peer;
    std::vector<uint32_t> handedOut;

    void SetUp() override
    {
        rig.cfg.retransmitWindow = 2;
        ASSERT_EQ(peer.open(static_cast<uint16_t>(rig.cfg.dataPlanePort)), 0);
        rig.cfg.ctrlPlaneMasterPort = peer.controlPort();
        testing::internal::CaptureStdout();
        rig.link.open();
        testing::internal::GetCapturedStdout();
        rig.link.setSequenceCheck(1);
    }

    // One packet period: the exporter's send falls due, the engine reads,
    // the exporter answers any request, the engine reads again, and the
    // server takes whatever is in order.
    void period()
    {
        kernel.advance(kPacketPeriodNs);
        testing::internal::CaptureStdout();
        rig.turn();
        peer.serviceRequests();
        rig.turn();
        testing::internal::GetCapturedStdout();
        for (uint32_t seq : rig.drain())
            handedOut.push_back(seq);
    }

    // Packets 1000 to 1000 + count - 1 handed out, each once, in order.
    void expectHandedOutInOrder(uint32_t count)
    {
        std::vector<uint32_t> expected;
        for (uint32_t seq = 1000; seq < 1000 + count; seq++)
            expected.push_back(seq);
        EXPECT_EQ(handedOut, expected);
    }
};

TEST_F(LossTest, EveryPacketComesOutOnceInOrderWithOneRequestForTheLostSegment)
{
    peer.setNextSeq(0); // segment i carries VRL packet 1000 + i
    peer.dropOnce(5);
    peer.swapWithNext(20);
    peer.duplicate(30);
    for (uint32_t i = 0; i < 40; i++) {
        kernel.board().schedule((i + 1) * kPacketPeriodNs - 1, [this, i] {
            Bytes payload(200);
            for (size_t b = 0; b < payload.size(); b++)
                payload[b] = static_cast<uint8_t>(i + b);
            peer.sendPacket(exporter::vrlPacket(VRL_FM_DATA, 1000 + i, payload));
        });
    }
    for (uint32_t i = 0; i < 40; i++) {
        period();
        if (i == 6) {
            EXPECT_TRUE(peer.requests().empty()) << "segment 6 is only two past the head";
        }
        if (i == 7) {
            ASSERT_EQ(peer.requests().size(), 1u) << "segment 7 is three past the head";
            EXPECT_EQ(peer.requests()[0].entries, std::vector<uint32_t>{5});
        }
    }

    expectHandedOutInOrder(40);
    EXPECT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.resent(), std::vector<uint16_t>{5});
    EXPECT_EQ(rig.reassembler.getRetransmissions(), 1u);
    EXPECT_EQ(rig.reassembler.getDuplicateSegments(), 1u);
    EXPECT_EQ(rig.stats().rxPacketsByType[VRL_FM_DATA], 40u);
    EXPECT_EQ(rig.stats().seqErrors, 0u);
    EXPECT_EQ(kernel.now(), 40 * kPacketPeriodNs);
}

TEST_F(LossTest, SplitPacketsAndClockPacketsCrossTheLinkWhole)
{
    // Each data packet follows the clock packet of its number.
    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 3; i++) {
        Bytes payload(3000 + 100 * i);
        for (size_t b = 0; b < payload.size(); b++)
            payload[b] = static_cast<uint8_t>(b * (i + 3));
        sent.push_back(exporter::vrlPacket(VRL_CLOCK, 2000 + i, Bytes(40, 9)));
        sent.push_back(exporter::vrlPacket(VRL_FM_DATA, 2000 + i, payload));
    }
    peer.setNextSeq(65533); // the split packets' segments cross the wrap of S
    for (const Bytes &vrl : sent)
        peer.sendPacket(vrl, 870);
    std::vector<Bytes> received;
    testing::internal::CaptureStdout();
    rig.turn();
    rig.turn();
    testing::internal::GetCapturedStdout();
    while (packet *p = rig.link.getPacket()) {
        received.emplace_back(p->getData(), p->getData() + 16 + p->getLength());
        rig.link.addToFreeList(p);
    }
    EXPECT_EQ(received, sent);
    EXPECT_TRUE(peer.requests().empty());
}

// Segments with valid CRCs that are no part of the exporter's stream, from a
// sender on the same address: a forged pair numbered 100 and then 5000 past
// the stream, 100 first pieces of messages that never complete while a real
// packet waits for its last piece to be sent again, and five first pieces
// that take the numbers of the next real messages.
TEST_F(LossTest, ForgedFloodingAndStraySegmentsCostNoPacket)
{
    exporter::ExporterPeer forger;
    ASSERT_EQ(forger.open(static_cast<uint16_t>(rig.cfg.dataPlanePort)), 0);
    const uint32_t packets = 60;
    peer.setNextSeq(0); // packet i: segments 3i to 3i + 2, message i
    const auto pastHead = [](uint32_t i, uint32_t n) { return static_cast<uint16_t>(3 * i - 1 + n); };
    const auto junk = [](uint8_t type, uint16_t s, uint16_t m) {
        exporter::Segment seg;
        seg.type = type;
        seg.seq = s;
        seg.msgNum = m;
        seg.payload = Bytes(100, 0x5A);
        return seg;
    };
    peer.dropOnce(3 * 10 + 2);
    for (uint32_t i = 0; i < packets; i++) {
        kernel.board().schedule((i + 1) * kPacketPeriodNs - 1, [&, i] {
            std::vector<exporter::Segment> extra;
            if (i == 15)
                for (uint16_t k = 0; k < 5; k++)
                    extra.push_back(junk(exporter::SEG_FIRST, pastHead(i, 480 + k), static_cast<uint16_t>(i + k)));
            if (i == 20)
                extra.push_back(junk(exporter::SEG_SINGLE, pastHead(i, 100), 0));
            if (i == 48)
                extra.push_back(junk(exporter::SEG_SINGLE, pastHead(i, 5000), 0));
            forger.sendSegments(extra);
            Bytes payload(2000);
            for (size_t b = 0; b < payload.size(); b++)
                payload[b] = static_cast<uint8_t>(i * 3 + b);
            peer.sendPacket(exporter::vrlPacket(VRL_FM_DATA, 1000 + i, payload), 870);
            if (i == 10) {
                std::vector<exporter::Segment> flood;
                for (uint16_t k = 0; k < 100; k++)
                    flood.push_back(junk(exporter::SEG_FIRST, pastHead(i, 250 + 2 * k), static_cast<uint16_t>(30000 + k)));
                forger.sendSegments(flood);
            }
        });
    }
    for (uint32_t i = 0; i < packets; i++)
        period();

    expectHandedOutInOrder(packets);
    // The flood's numbers beyond the stream also make the engine ask for
    // real segments still waiting in its socket; sent again, they are
    // duplicates.
    EXPECT_NE(std::find(peer.resent().begin(), peer.resent().end(), 32), peer.resent().end());
    EXPECT_EQ(rig.reassembler.getFarSegments(), 1u);
    EXPECT_EQ(rig.reassembler.getDroppedMessages(), 5u + 1u + 100u)
        << "the strays, the forged single (no VRL packet) and the flood";
    EXPECT_EQ(rig.reassembler.getActiveReassemblyCount(), 0u);
    EXPECT_EQ(rig.stats().seqErrors, 0u);
}

// Forged packets that are not data, each whole in a clock-type segment
// (which no segment window checks), numbered far ahead of the stream: while
// the stream goes on, and before its number is known.
struct FarForgery {
    const char *name;
    uint32_t type;
    uint32_t periodsBefore; // of real data before the forgery
};

struct FarForgeryTest : LossTest, testing::WithParamInterface<FarForgery> {};

TEST_P(FarForgeryTest, CostsNoRealPacketAndLeavesNothingInTheBuffer)
{
    const uint32_t before = GetParam().periodsBefore;
    const uint32_t after = 200;
    const uint32_t forged = vrl_if::REORDER_BUFFER_CAP;
    exporter::ExporterPeer forger;
    ASSERT_EQ(forger.open(static_cast<uint16_t>(rig.cfg.dataPlanePort)), 0);
    for (uint32_t i = 0; i < before + after; i++) {
        kernel.board().schedule((i + 1) * kPacketPeriodNs - 1, [this, i] {
            peer.sendPacket(exporter::vrlPacket(VRL_FM_DATA, 1000 + i, Bytes(200, static_cast<uint8_t>(i))));
        });
    }
    for (uint32_t i = 0; i < before; i++)
        period();

    // 48-byte datagrams, a main-loop turn's worth at a time so that the
    // segment port's socket holds them all.
    for (uint32_t i = 0; i < forged; i++) {
        exporter::Segment seg;
        seg.type = exporter::SEG_CLOCK;
        seg.seq = 0;
        seg.msgNum = static_cast<uint16_t>(i);
        seg.payload = exporter::vrlPacket(GetParam().type, 1000000 + i, Bytes(16, 0x5A));
        ASSERT_EQ(seg.datagram().size(), 48u);
        forger.sendRaw(seg.datagram());
        if (i % 20 == 19 || i == forged - 1) {
            for (int t = 0; t < 1000 && rig.stats().rxPacketsByType[GetParam().type] < i + 1; t++) {
                testing::internal::CaptureStdout();
                rig.turn();
                testing::internal::GetCapturedStdout();
            }
        }
    }
    ASSERT_EQ(rig.stats().rxPacketsByType[GetParam().type], forged);
    // Refused as they came once the stream's number was known; before it,
    // held until it is.
    EXPECT_EQ(rig.link.getReorderBufferCount(), before ? 0u : forged);

    for (uint32_t i = 0; i < after; i++)
        period();

    expectHandedOutInOrder(before + after);
    EXPECT_EQ(rig.link.getReorderBufferCount(), 0u);
    EXPECT_EQ(rig.stats().farAheadDrops, forged);
    EXPECT_EQ(rig.stats().overflowDrops, 0u);
    EXPECT_EQ(rig.stats().seqErrors, 0u);
}

void PrintTo(const FarForgery &forgery, std::ostream *os) { *os << forgery.name; }

INSTANTIATE_TEST_SUITE_P(ControlAndPing, FarForgeryTest,
                         testing::Values(FarForgery{"control packets beside the stream", VRL_FM_CONTROL, 10},
                                         FarForgery{"ping packets beside the stream", VRL_PING, 10},
                                         FarForgery{"control packets before the stream", VRL_FM_CONTROL, 0}));

// An exporter's burst of 2000 first pieces of messages that never complete,
// numbered in sequence with its stream, of which the host keeps only part:
// the segment window stops at a gap, and the stream goes on far past it.
struct Burst {
    const char *name;
    // Which of the burst's pieces the host drops, by place in the burst; none
    // chosen: what the segment port's socket cannot hold, as it comes.
    std::vector<std::pair<unsigned, unsigned>> lost;
};

struct BurstTest : LossTest, testing::WithParamInterface<Burst> {
    // Reads as the daemon's busy loop does, turn after turn until the
    // segment port holds nothing more: what the host drops is the burst's
    // own overrun, never the stream behind it.
    void readAll()
    {
        uint64_t seen;
        do {
            seen = rig.reassembler.getReceivedSegments();
            rig.turn();
        } while (rig.reassembler.getReceivedSegments() != seen);
    }
    void period()
    {
        kernel.advance(kPacketPeriodNs);
        testing::internal::CaptureStdout();
        readAll();
        peer.serviceRequests();
        readAll();
        testing::internal::GetCapturedStdout();
        for (uint32_t seq : rig.drain())
            handedOut.push_back(seq);
    }
};

TEST_P(BurstTest, CostsNoPacketAndTheGapIsAskedFor)
{
    const uint32_t packets = 60;
    const unsigned burstAt = 10;
    const unsigned burstLength = 2000;
    peer.setNextSeq(0); // packet i: segments 3i to 3i + 2 before the burst
    const uint16_t burstStart = 3 * (burstAt + 1);
    for (const auto &range : GetParam().lost)
        for (unsigned k = range.first; k < range.second; k++)
            peer.dropOnce(static_cast<uint16_t>(burstStart + k));
    for (uint32_t i = 0; i < packets; i++) {
        kernel.board().schedule((i + 1) * kPacketPeriodNs - 1, [&, i] {
            Bytes payload(2000);
            for (size_t b = 0; b < payload.size(); b++)
                payload[b] = static_cast<uint8_t>(i * 3 + b);
            peer.sendPacket(exporter::vrlPacket(VRL_FM_DATA, 1000 + i, payload), 870);
            if (i == burstAt) {
                ASSERT_EQ(peer.getNextSeq(), burstStart);
                peer.sendFirstPieceBurst(burstLength, 30000);
            }
        });
    }
    for (uint32_t i = 0; i < packets; i++)
        period();

    expectHandedOutInOrder(packets);
    // The real segments refused while the stream had not yet shown that it
    // moved on were asked for and sent again.
    const std::vector<uint16_t> resent = peer.resent();
    const uint16_t firstAfter = static_cast<uint16_t>(burstStart + burstLength);
    EXPECT_NE(std::find(resent.begin(), resent.end(), firstAfter), resent.end());
    EXPECT_EQ(rig.stats().seqErrors, 0u);
    RecordProperty("requests", static_cast<int>(peer.requestCount()));
    RecordProperty("segments_asked_for", static_cast<int>(peer.askedCount()));
    RecordProperty("refused_beyond_reach", static_cast<int>(rig.reassembler.getFarSegments()));
}

void PrintTo(const Burst &burst, std::ostream *os) { *os << burst.name; }

INSTANTIATE_TEST_SUITE_P(Overruns, BurstTest,
                         testing::Values(Burst{"the socket keeps what it holds", {}},
                                         Burst{"the burst's tail lost", {{400, 2000}}},
                                         Burst{"a hole early in the burst and its tail lost", {{50, 100}, {600, 2000}}},
                                         Burst{"all but the burst's first piece lost", {{1, 2000}}}));

TEST_F(LossTest, HdpFramesAndSegmentsMeetInOneReorderBuffer)
{
    ASSERT_TRUE(rig.link.isHdpOpen());
    hdptest::UdpExporter hdpExporter;
    for (uint16_t seq = 10; seq < 13; seq++)
        hdpExporter.send(static_cast<uint16_t>(rig.cfg.port), hdptest::encode(hdptest::dataFrame(VRL_FM_DATA, seq, 64)));
    for (uint32_t seq = 13; seq < 16; seq++)
        peer.sendPacket(exporter::vrlPacket(VRL_FM_DATA, seq, Bytes(64, 1)));
    for (int i = 0; i < 200 && rig.stats().rxPackets < 6; i++) {
        testing::internal::CaptureStdout();
        rig.turn();
        testing::internal::GetCapturedStdout();
        if (rig.stats().rxPackets < 6)
            usleep(1000);
    }
    EXPECT_EQ(rig.drain(), (std::vector<uint32_t>{10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(rig.stats().crcErrors, 0u);
}

} // namespace
