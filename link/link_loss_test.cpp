// The exciter link end to end on loopback: an exporter of our own sends a
// stream of E2X segments at the packet rate in board time, losing,
// swapping and repeating some, and the engine's link hands out every VRL
// packet once, in order, asking for the lost one exactly when it should.
#include <gtest/gtest.h>

#include <unistd.h>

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

    std::vector<uint32_t> expected;
    for (uint32_t seq = 1000; seq < 1040; seq++)
        expected.push_back(seq);
    EXPECT_EQ(handedOut, expected);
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
