// The relay inside the whole engine: the server reads "e2x.cfg" from the
// flash, hands every packet of the exporter's stream to the relay in relay
// mode and services the relay from its main loop; a downstream peer on
// loopback receives the stream.
#include <gtest/gtest.h>

#include "e2xencap/test/downstream_peer.h"
#include "platform/host/test_support/free_ports.h"
#include "server/test/engine_rig.h"

namespace {

class RelayEngine : public servertest::EngineRig {};

TEST_F(RelayEngine, TheServerRelaysTheStreamAsReadFromE2xCfg)
{
    const std::vector<uint16_t> ports = host::test::freeLoopbackPorts(2);
    relaytest::DownstreamPeer downstream;
    ASSERT_TRUE(downstream.open(ports[0]));
    board.write("/mnt/flash/e2x.cfg", "ferrowIp0: 127.0.0.1\ndataPlanePort: " + std::to_string(ports[0]) +
                                          "\nctrlPlaneMasterPort: " + std::to_string(ports[1]) +
                                          "\nctrlPktInsertionRate: 0\n"
                                          // Room in each cycle for the stream's 3000-byte packets.
                                          "maxBandwidth: 1200000\nmainBandwidth: 600000\n");
    extraConfig = "e2xTransportMode: 1\nenableTimingRecovery: 0\n";
    ASSERT_TRUE(startEngine());
    startStream();
    run(30 * servertest::kPacketNs);
    // Let the relay play the rest out by itself.
    streaming = false;
    run(2000 * servertest::kMs);
    downstream.drain();

    std::vector<uint32_t> data;
    for (const relaytest::Bytes &p : downstream.packets()) {
        EXPECT_TRUE(relaytest::vrlCrcValid(p));
        if (relaytest::vrlType(p) == VRL_FM_DATA) {
            data.push_back(relaytest::vrlSeq(p));
            EXPECT_EQ(relaytest::Bytes(p.begin() + 16, p.end()), dataPayload(relaytest::vrlSeq(p)));
        }
    }
    ASSERT_GE(data.size(), 28u);
    for (size_t i = 0; i < data.size(); i++)
        EXPECT_EQ(data[i], data[0] + i);
    EXPECT_EQ(data.back(), nextStreamSeq - 1) << "every packet sent was relayed";
}

} // namespace
