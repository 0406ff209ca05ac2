// Two engines chained on loopback: an exporter of our own sends to a
// relaying engine, which relays to an engine on air; segments are lost on
// each hop, and the engine on air still hands out every packet once, in
// order, the losses recovered by retransmission on each hop.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "e2xencap/ctrl_plane_master.h"
#include "e2xencap/e2x_config.h"
#include "e2xencap/e2x_scheduler.h"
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

    // The exporter's stream of `count` data packets numbered from 1000, each
    // period's clock first, and 20 periods more of clocks to play it out;
    // before each period's main-loop steps, `beforePeriod` may act.
    template <typename F>
    void stream(uint32_t count, F beforePeriod)
    {
        exporterPeer.setNextSeq(0); // data segment i carries VRL packet 1000 + i
        for (uint32_t i = 0; i < count + 20; i++) {
            const uint32_t seq = 1000 + i;
            kernel.board().schedule((i + 1) * kPacketPeriodNs - 1, [this, seq, count] {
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
            beforePeriod(period);
            for (int s = 0; s < kStepsPerPeriod; s++)
                step();
        }
    }

    static std::vector<uint32_t> numbered(uint32_t from, uint32_t count)
    {
        std::vector<uint32_t> out;
        for (uint32_t seq = from; seq < from + count; seq++)
            out.push_back(seq);
        return out;
    }
};

TEST_F(ChainTest, TheEngineOnAirPlaysEveryPacketOnceInOrderDespiteLossOnBothHops)
{
    exporterPeer.dropOnce(5);
    exporterPeer.dropOnce(17);
    stream(40, [this](uint32_t period) {
        // On the second hop: the next clock segment and the data segment
        // behind it are corrupted.
        if (period == 12 || period == 25)
            relayEngine.relay.getDestinations()->setDropCount(2);
    });

    EXPECT_EQ(handedOut, numbered(1000, 40));
    EXPECT_EQ(exporterPeer.resent(), (std::vector<uint16_t>{5, 17}));
    EXPECT_GE(relayEngine.relay.getStatistics()->retransmitCount, 2u);
    EXPECT_GE(airEngine.reassembler.getRetransmissions(), 2u);
}

// A clock segment numbered far behind the stream, sent from the exporter's
// address with valid checks: the relay throws the clock away as stale, and
// it must then move nothing, least of all flush what the relay holds.
struct StaleClockTest : ChainTest {
    void streamWithStaleClocks(uint32_t firstPeriod, uint32_t periods)
    {
        stream(40, [&](uint32_t period) {
            if (period >= firstPeriod && period < firstPeriod + periods)
                exporterPeer.sendSegments(exporterPeer.cut(exporter::vrlPacket(VRL_CLOCK, 500, Bytes(16, 1))));
        });
    }
};

TEST_F(StaleClockTest, OneStaleClockCostsTheEngineOnAirNothing)
{
    streamWithStaleClocks(20, 1);
    EXPECT_EQ(handedOut, numbered(1000, 40));
}

TEST_F(StaleClockTest, AStaleClockEveryPeriodFor20PeriodsCostsTheEngineOnAirNothing)
{
    streamWithStaleClocks(10, 20);
    EXPECT_EQ(handedOut, numbered(1000, 40));
}

// Floods from the exporter's address with valid checks, into the relaying
// engine's acceptance: control packets numbered far ahead, and one data
// packet replayed over and over. The relay holds no more than its buffer
// time, real groups are filed in a few steps, and the engine on air still
// plays every packet once, in order.
TEST_F(ChainTest, FloodsLeaveTheRelayItsBufferTimeAndTheEngineOnAirEveryPacket)
{
    e2x_transport &relay = relayEngine.relay;
    const e2x_scheduler *shaper = relay.getScheduler();
    uint32_t afterControlFlood = 0;
    uint64_t mostQueued = 0;
    stream(40, [&](uint32_t period) {
        if (period == 15) {
            for (uint32_t i = 0; i < 5000; i++)
                relayEngine.feed(VRL_FM_CONTROL, 1000000 + i, 36);
            afterControlFlood = relay.getRelayBuffer()->getCount();
        }
        if (period == 25) {
            for (uint32_t i = 0; i < 2000; i++)
                relayEngine.feed(VRL_FM_DATA, 1026, 1724);
        }
        mostQueued = std::max(mostQueued, shaper->getMainQueueBytes());
        EXPECT_LE(relay.getRelayBufferBytes(), relay.relayBufferRoom()) << period;
    });
    // The stream's five groups in the buffer and the one ahead of its clock.
    EXPECT_LE(afterControlFlood, 12u);
    EXPECT_EQ(relay.getStatistics()->refusedFar, 5000u);
    EXPECT_EQ(relay.getStatistics()->refusedDuplicates, 1999u);
    EXPECT_LE(mostQueued, 6u * 1740) << "the current cycle and five more at the main budget";
    EXPECT_EQ(handedOut, numbered(1000, 40));
}

} // namespace
