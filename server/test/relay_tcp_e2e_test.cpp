// The relay's onward HDP link over TCP inside the whole engine: a server in
// relay mode takes the exporter's stream as E2X on loopback and passes every
// packet on as one HDP frame over TCP to a DLMX server of the test's own,
// registering its link and answering pings; the DLMX server goes away and
// comes back.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/packet.h"
#include "e2xencap/e2x_transport.h"
#include "e2xencap/test/dlmx_server_peer.h"
#include "platform/host/test_support/free_ports.h"
#include "server/test/engine_rig.h"

namespace servertest {
namespace {

using relaytest::Bytes;
using relaytest::DlmxServer;
using relaytest::HdpFrame;

// One relayed packet: its type and sequence number.
using Relayed = std::pair<uint32_t, uint16_t>;

class RelayTcpEndToEnd : public EngineRig {
protected:
    void SetUp() override
    {
        EngineRig::SetUp();
        const std::vector<uint16_t> ports = host::test::freeLoopbackPorts(3);
        dlmxPort = ports[0];
        board.write("/mnt/flash/e2x.cfg", "transportProtocol: 1\nhdpTxIp: 127.0.0.1\nhdpTxPort: " +
                                              std::to_string(dlmxPort) + "\nferrowIp0: 127.0.0.1\ndataPlanePort: " +
                                              std::to_string(ports[1]) + "\nctrlPlaneMasterPort: " +
                                              std::to_string(ports[2]) + "\nctrlPktInsertionRate: 0\n");
        extraConfig = "e2xTransportMode: 1\nenableTimingRecovery: 0\n";
        dlmx = std::make_unique<DlmxServer>(dlmxPort);
        ASSERT_GE(dlmx->listenFd, 0);
    }

    void TearDown() override
    {
        dlmx.reset();
        EngineRig::TearDown();
    }

    // Main-loop turns with the DLMX server serviced after each; stops early
    // when until says so.
    void runServed(uint64_t ns, const std::function<bool()> &until = nullptr)
    {
        run(ns, [&] {
            dlmx->service();
            return until && until();
        });
    }

    // Runs until the relay's registration request has arrived, checks it
    // and grants the link.
    void grantRegistration()
    {
        const size_t before = dlmx->count(relaytest::kDlmxRegistrationId);
        runServed(3000 * kMs, [&] { return dlmx->count(relaytest::kDlmxRegistrationId) > before; });
        ASSERT_EQ(dlmx->count(relaytest::kDlmxRegistrationId), before + 1) << "no registration";
        const HdpFrame &reg = dlmx->frames.back();
        ASSERT_EQ(reg.clId, relaytest::kDlmxRegistrationId);
        EXPECT_TRUE(reg.crcValid);
        EXPECT_EQ(reg.aflSeq, 0) << "the first frame of a connection";
        ASSERT_EQ(reg.payload.size(), 32u);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(reg.payload.data())), "E2XDataIn");
        ASSERT_TRUE(dlmx->reply(1));
        runServed(500 * kMs, [&] { return server->transport->getHdpLinkState() == HDP_LINK_UP; });
        ASSERT_EQ(server->transport->getHdpLinkState(), HDP_LINK_UP);
    }

    // Lets the relay play out what it holds once the stream ended, then
    // waits (in real time, bounded) until the last packet sent has reached
    // the server: the board clock does not carry TCP's own delivery.
    void runOutStream()
    {
        streaming = false;
        runServed(2000 * kMs);
        const Relayed last(VRL_FM_DATA, static_cast<uint16_t>(nextStreamSeq - 1));
        dlmx->serviceUntil([&] {
            for (const HdpFrame &f : dlmx->frames)
                if (Relayed(f.clId, f.clSeq) == last)
                    return true;
            return false;
        });
    }

    // The VRL packets relayed so far, from `from` on, each frame checked
    // against what the exporter sent.
    std::vector<Relayed> relayed(size_t from = 0)
    {
        std::vector<Relayed> out;
        for (size_t i = from; i < dlmx->frames.size(); i++) {
            const HdpFrame &f = dlmx->frames[i];
            if (f.clId & 0x10000000)
                continue;
            SCOPED_TRACE(f.clSeq);
            EXPECT_TRUE(f.crcValid);
            EXPECT_EQ(f.src, 5);
            EXPECT_EQ(f.dst, 3);
            if (f.clId == VRL_FM_DATA) {
                EXPECT_EQ(f.payload, dataPayload(f.clSeq));
            } else {
                EXPECT_EQ(f.clId, static_cast<uint32_t>(VRL_CLOCK));
                EXPECT_TRUE(f.payload.empty());
            }
            out.emplace_back(f.clId, f.clSeq);
        }
        return out;
    }

    // Checks that the packets are the exporter's, clock then data for each
    // sequence number, with none missing or repeated from the first on.
    static void expectEveryPacketOnceInOrder(const std::vector<Relayed> &got)
    {
        ASSERT_FALSE(got.empty());
        size_t i = 0;
        if (got[0].first == VRL_FM_DATA)
            i = 1;
        std::vector<Relayed> expected(got.begin(), got.begin() + long(i));
        for (uint16_t seq = static_cast<uint16_t>(got[0].second); expected.size() < got.size(); seq++) {
            expected.emplace_back(VRL_CLOCK, seq);
            expected.emplace_back(VRL_FM_DATA, seq);
        }
        expected.resize(got.size());
        EXPECT_EQ(got, expected);
    }

    std::unique_ptr<DlmxServer> dlmx;
    uint16_t dlmxPort = 0;
};

TEST_F(RelayTcpEndToEnd, EveryPacketReachesTheDlmxServerOnceInOrderAndPingsAreAnswered)
{
    ASSERT_TRUE(startEngine());
    startStream();
    ASSERT_NO_FATAL_FAILURE(grantRegistration());
    const uint32_t firstAfterGrant = nextStreamSeq;
    runServed(10 * kPacketNs);

    // A ping asks for 100 zero bytes behind its echo.
    const Bytes echo = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(dlmx->send(hdptest::pingRequest(echo, 100, false)));
    runServed(10 * kPacketNs);
    dlmx->serviceUntil([&] { return dlmx->count(relaytest::kDlmxPingReplyId) > 0; });
    ASSERT_EQ(dlmx->count(relaytest::kDlmxPingReplyId), 1u);
    for (const HdpFrame &f : dlmx->frames) {
        if (f.clId != relaytest::kDlmxPingReplyId)
            continue;
        ASSERT_EQ(f.payload.size(), 112u);
        EXPECT_EQ(Bytes(f.payload.begin(), f.payload.begin() + 8), echo);
        EXPECT_EQ(Bytes(f.payload.begin() + 12, f.payload.end()), Bytes(100, 0));
        EXPECT_TRUE(f.crcValid);
    }

    // The stream ends; the relay plays out what it holds.
    runOutStream();
    const std::vector<Relayed> got = relayed();
    ASSERT_NO_FATAL_FAILURE(expectEveryPacketOnceInOrder(got));
    EXPECT_LE(got.front().second, firstAfterGrant) << "relayed from the grant on";
    EXPECT_EQ(got.back(), Relayed(VRL_FM_DATA, static_cast<uint16_t>(nextStreamSeq - 1))) << "the last packet sent";
    EXPECT_EQ(dlmx->connections, 1);
    EXPECT_EQ(dlmx->closedByClient, 0);
}

TEST_F(RelayTcpEndToEnd, TheServerGoingAwayAndComingBackResumesTheStreamWithoutRepeats)
{
    ASSERT_TRUE(startEngine());
    startStream();
    ASSERT_NO_FATAL_FAILURE(grantRegistration());
    runServed(10 * kPacketNs);
    const std::vector<Relayed> before = relayed();
    ASSERT_NO_FATAL_FAILURE(expectEveryPacketOnceInOrder(before));

    // The server goes away while the stream goes on: the relay notices and
    // tries again once a second; the engine keeps running.
    dlmx->goAway();
    runServed(3000 * kMs);
    EXPECT_NE(server->transport->getHdpLinkState(), HDP_LINK_UP);
    EXPECT_FALSE(rebootRequested);

    // It comes back: a new connection, registered afresh, carries the
    // stream on.
    ASSERT_TRUE(dlmx->listenAgain());
    const size_t framesBefore = dlmx->frames.size();
    ASSERT_NO_FATAL_FAILURE(grantRegistration());
    const uint32_t firstAfterGrant = nextStreamSeq;
    runServed(10 * kPacketNs);
    runOutStream();
    EXPECT_EQ(dlmx->connections, 2);

    const std::vector<Relayed> after = relayed(framesBefore);
    ASSERT_NO_FATAL_FAILURE(expectEveryPacketOnceInOrder(after));
    EXPECT_GT(after.front().second, before.back().second) << "nothing sent twice";
    EXPECT_LE(after.front().second, firstAfterGrant) << "relayed from the grant on";
    EXPECT_EQ(after.back(), Relayed(VRL_FM_DATA, static_cast<uint16_t>(nextStreamSeq - 1))) << "the last packet sent";
    EXPECT_EQ(dlmx->frames[framesBefore + 1].aflSeq, 1) << "a new connection numbers its frames afresh";
}

} // namespace
} // namespace servertest
