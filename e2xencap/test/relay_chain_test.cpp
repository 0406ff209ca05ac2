// Two engines chained on loopback: an exporter of our own sends to a
// relaying engine, which relays to an engine on air; segments are lost on
// each hop, and the engine on air still hands out every packet once, in
// order, the losses recovered by retransmission on each hop.
#include <gtest/gtest.h>

#include <vector>

#include "e2xencap/ctrl_plane_master.h"
#include "e2xencap/e2x_config.h"
#include "e2xencap/e2x_statistics.h"
#include "e2xencap/ferrow_if_array.h"
#include "link/link_test_rig.h"
#include "platform/host/test_support/free_ports.h"
#include "platform/kernel/sim_kernel.h"

namespace {

using exporter::Bytes;
using linktest::LinkRig;

const uint64_t kPacketPeriodNs = 92800000;
const int kStepsPerPeriod = 8;

struct ChainTest : host::test::BoardTest {
    sim::Kernel kernel;
    LinkRig relayEngine;
    LinkRig airEngine;
    e2x_config e2xCfg;
    exporter::ExporterPeer exporterPeer;
    std::vector<uint32_t> handedOut;

    void SetUp() override
    {
        relayEngine.cfg.e2xTransportMode = 1;
        // Play-out on the received clock packets: no FPGA here.
        relayEngine.cfg.enableTimingRecovery = 0;
        relayEngine.cfg.retransmitWindow = 2;
        airEngine.cfg.retransmitWindow = 2;
        const uint16_t masterPort = host::test::freeLoopbackPorts(1)[0];
        e2xCfg.ferrowIp[0] = linktest::ip(127, 0, 0, 1);
        e2xCfg.dataPlanePort = static_cast<int>(airEngine.cfg.dataPlanePort);
        e2xCfg.ctrlPlaneMasterPort = masterPort;
        airEngine.cfg.ctrlPlaneMasterPort = masterPort;
        relayEngine.relay.setFriends(&e2xCfg, relayEngine.link.getFreeList());
        ASSERT_EQ(exporterPeer.open(static_cast<uint16_t>(relayEngine.cfg.dataPlanePort)), 0);
        relayEngine.cfg.ctrlPlaneMasterPort = exporterPeer.controlPort();
        testing::internal::CaptureStdout();
        relayEngine.link.open();
        airEngine.link.open();
        testing::internal::GetCapturedStdout();
        airEngine.link.setSequenceCheck(1);
    }

    // The main loop of the relaying engine: its link, then the relay's
    // sockets and time-out; then the engine on air reads and hands out.
    void step()
    {
        kernel.advance(kPacketPeriodNs / kStepsPerPeriod);
        testing::internal::CaptureStdout();
        relayEngine.turn();
        exporterPeer.serviceRequests();
        relayEngine.turn();
        fd_set readSet;
        FD_ZERO(&readSet);
        relayEngine.relay.addToFdSet(&readSet);
        const int fd = relayEngine.relay.getCtrlPlaneMaster()->getSocket();
        if (fd >= 0)
            FD_SET(fd, &readSet);
        relayEngine.relay.handleSockets(&readSet);
        relayEngine.relay.handleTimeout();
        airEngine.turn();
        testing::internal::GetCapturedStdout();
        while (packet *p = airEngine.link.getPacket()) {
            if (p->getType() == VRL_FM_DATA)
                handedOut.push_back(p->getSeq());
            airEngine.link.addToFreeList(p);
        }
    }
};

TEST_F(ChainTest, TheEngineOnAirPlaysEveryPacketOnceInOrderDespiteLossOnBothHops)
{
    exporterPeer.setNextSeq(0); // data segment i carries VRL packet 1000 + i
    exporterPeer.dropOnce(5);
    exporterPeer.dropOnce(17);
    const uint32_t count = 40;
    for (uint32_t i = 0; i < count + 20; i++) {
        const uint32_t seq = 1000 + i;
        kernel.board().schedule((i + 1) * kPacketPeriodNs - 1, [this, seq] {
            exporterPeer.sendPacket(exporter::vrlPacket(VRL_CLOCK, seq, Bytes(16, 1)));
            if (seq < 1000 + count) {
                Bytes payload(300);
                for (size_t b = 0; b < payload.size(); b++)
                    payload[b] = static_cast<uint8_t>(seq + b);
                exporterPeer.sendPacket(exporter::vrlPacket(VRL_FM_DATA, seq, payload));
            }
        });
    }
    for (uint32_t period = 0; period < count + 20; period++) {
        // On the second hop: the next clock segment and the data segment
        // behind it are corrupted.
        if (period == 12 || period == 25)
            relayEngine.relay.getDestinations()->setDropCount(2);
        for (int s = 0; s < kStepsPerPeriod; s++)
            step();
    }

    std::vector<uint32_t> expected;
    for (uint32_t seq = 1000; seq < 1000 + count; seq++)
        expected.push_back(seq);
    EXPECT_EQ(handedOut, expected);
    EXPECT_EQ(exporterPeer.resent(), (std::vector<uint16_t>{5, 17}));
    EXPECT_GE(relayEngine.relay.getStatistics()->retransmitCount, 2u);
    EXPECT_GE(airEngine.reassembler.getRetransmissions(), 2u);
}

} // namespace
