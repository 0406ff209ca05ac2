// The engine end to end on a test board, in board time: exporter peer ->
// E2X on loopback -> the server -> ofdmlink -> DSP model -> wavepump ->
// FIFO model. The DSP model marks every sample with its packet's number.
#include "hwif/dsp_if.h"
#include "hwif/fpga_if.h"
#include "link/vrl_if.h"
#include "platform/host/board_shell.h"
#include "platform/host/process_state.h"
#include "panel/fp_if.h"
#include "server/test/engine_rig.h"

namespace servertest {
namespace {

class EngineTest : public EngineRig {};

TEST_F(EngineTest, StartsOnTheExportersStreamAndPlaysEveryPacketOnceInOrder)
{
    ASSERT_TRUE(startEngine());
    EXPECT_EQ(server->serverState, SERVER_STATE_INIT);
    ASSERT_NO_FATAL_FAILURE(startOnStream());
    const uint32_t first = static_cast<uint32_t>(server->firstSeq);
    run(20 * kPacketNs);
    EXPECT_GE(expectPlayedInOrder(first), 15);
    EXPECT_FALSE(server->fpIf->getAlarms() & FERROW_SYSTEM_ERROR);
}

TEST_F(EngineTest, OverHdpTcpWithLinkRegistrationEveryPacketIsPlayedOnceInOrder)
{
    hdpOverTcp = true;
    ASSERT_TRUE(startEngine());
    ASSERT_NO_FATAL_FAILURE(startOnStream());
    const uint32_t first = static_cast<uint32_t>(server->firstSeq);
    run(20 * kPacketNs);
    EXPECT_GE(expectPlayedInOrder(first), 15);
    EXPECT_TRUE(server->vrlIf->isHdpOpen());
}

TEST_F(EngineTest, LostSegmentsAreRequestedAgainAndNoPacketIsMissed)
{
    // A hole is asked for once four later segments have come.
    extraConfig = "retransmitWindow: 4\n";
    ASSERT_TRUE(startEngine());
    ASSERT_NO_FATAL_FAILURE(startOnStream());
    const uint32_t first = static_cast<uint32_t>(server->firstSeq);
    // Every third data packet loses its middle segment on the way.
    beforeSend = [&](uint32_t seq) {
        if (seq % 3 == 0)
            peer.dropOnce(static_cast<uint16_t>(peer.getNextSeq() + 1));
    };
    run(20 * kPacketNs);
    EXPECT_FALSE(peer.resent().empty());
    EXPECT_GE(expectPlayedInOrder(first), 15);
}

TEST_F(EngineTest, AStoppedStreamRestartsTheLinkAndTheEngineStartsAgainOnTheNextOne)
{
    ASSERT_TRUE(startEngine());
    ASSERT_NO_FATAL_FAILURE(startOnStream());
    run(10 * kPacketNs);

    // The exporter goes quiet for longer than the link waits.
    streaming = false;
    turnNs = 10 * kMs;
    run(4000 * kMs, [&] { return server->serverState == SERVER_STATE_INIT; });
    ASSERT_EQ(server->serverState, SERVER_STATE_INIT) << "no link restart";
    EXPECT_FALSE(rebootRequested);
    const size_t playedBefore = played().size();

    // It comes back further on in its numbering.
    turnNs = kMs;
    nextStreamSeq += 100;
    ASSERT_NO_FATAL_FAILURE(startOnStream());
    const uint32_t first = static_cast<uint32_t>(server->firstSeq);
    run(20 * kPacketNs);
    EXPECT_GT(played().size(), playedBefore);
    EXPECT_GE(expectPlayedInOrder(first), 15);
}

TEST_F(EngineTest, StartArmsBothWatchdogsAndTheOrderlyShutdownDisablesThem)
{
    ASSERT_TRUE(startEngine());
    const auto watchdogs = [&] {
        fpgaDevice->sync();
        return fpgaDevice->model().read16(board::fpga::WDT_CONTROL) & 0x0C;
    };
    EXPECT_EQ(watchdogs(), 0x0C) << "timers 0 and 1 armed";
    run(50 * kMs);
    EXPECT_EQ(watchdogs(), 0x0C) << "kicked every turn, still armed";

    testing::internal::CaptureStdout();
    server->exitServer(false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("\r\nExiting server ...\r\n", 0), 0u) << out;
    EXPECT_EQ(watchdogs(), 0) << "both disabled";
    EXPECT_EQ(server->dsp->getFd(), -1) << "DSP device closed";
    EXPECT_FALSE(server->vrlIf->isHdpOpen()) << "link closed";
    server.reset();
}

TEST_F(EngineTest, RaisedPriorityIsNoError)
{
    // nice returns the new value, here -1, on success.
    extraConfig = "ferrowNice: -1\n";
    ASSERT_TRUE(startEngine());
    EXPECT_EQ(host::boardNiceness(), -1);
    EXPECT_EQ(syslogText().find("nice()"), std::string::npos) << syslogText();
}

TEST_F(EngineTest, NetworkSetUpIsRefusedWithin500MsOfAFailureAndOnlyThen)
{
    ASSERT_TRUE(startEngine());
    server->config.configureEnet = 1;
    server->config.ferrowIp = ip_addr_t{10, 0, 0, 5};
    server->config.netmask = ip_addr_t{255, 255, 255, 0};
    host::scriptCommand("ifconfig eth0 up", 1);
    auto attempts = [] {
        int n = 0;
        for (const auto &r : host::commandLog())
            n += r.command == "ifconfig eth0 down";
        return n;
    };

    EXPECT_EQ(server->initEnet(), -1);
    EXPECT_EQ(attempts(), 1);
    kernel->advance(300 * kMs);
    EXPECT_EQ(server->initEnet(), -1) << "refused";
    EXPECT_EQ(attempts(), 1);
    EXPECT_EQ(server->serverState, SERVER_STATE_RESET);
    kernel->advance(300 * kMs);
    EXPECT_EQ(server->initEnet(), -1);
    EXPECT_EQ(attempts(), 2) << "tried again 600 ms after the first failure";

    // 2^32 ticks of the 50 MHz counter later (about 86 s) the low words
    // match again; the attempt is still made. The counter is read now and
    // then meanwhile, as every main-loop turn reads it.
    for (int i = 0; i < 10; i++) {
        kernel->advance((uint64_t(1) << 32) * 2);
        server->fpga->getPfdCount();
    }
    kernel->advance(100 * kMs);
    EXPECT_EQ(server->initEnet(), -1);
    EXPECT_EQ(attempts(), 3);

    // A success clears the guard: an immediate second set-up runs.
    host::clearCommandScripts();
    kernel->advance(600 * kMs);
    EXPECT_EQ(server->initEnet(), 0);
    EXPECT_EQ(server->serverState, SERVER_STATE_INIT);
    EXPECT_EQ(server->initEnet(), 0);
    EXPECT_EQ(attempts(), 5);
}

TEST_F(EngineTest, FifoUnderflowInRunHoldsTheOutputAndRebootsAfterFiveQuietSeconds)
{
    ASSERT_TRUE(startEngine());
    ASSERT_NO_FATAL_FAILURE(startOnStream());
    run(10 * kPacketNs);
    // The FPGA's FIFO runs empty while the engine plays.
    fpgaDevice->inject(board::fpga::INT_FIFO_EMPTY);
    const uint64_t errorAt = kernel->now();
    run(kMs);
    EXPECT_TRUE(server->fpIf->getAlarms() & FERROW_SYSTEM_ERROR);
    EXPECT_NE(syslogText().find("ERROR in ferrowd::checkSystemError(): System error: FPGA FIFO underflow while "
                                "running. The output is held"),
              std::string::npos)
        << syslogText();

    // Every turn holds the FIFO again (a whole ring reset on the board), so
    // the turns of the hold-off are spaced out.
    turnNs = 50 * kMs;
    uint64_t heldChecks = 0;
    run(6000 * kMs, [&] {
        fpgaDevice->sync();
        if (fpgaDevice->model().reading())
            ADD_FAILURE() << "the FIFO plays during the hold-off at " << kernel->now();
        heldChecks++;
        return false;
    });
    ASSERT_TRUE(rebootRequested);
    EXPECT_GT(kernel->now() - errorAt, 5000 * kMs);
    EXPECT_LE(kernel->now() - errorAt, 5051 * kMs);
    EXPECT_FALSE(server->fpIf->getAlarms() & FERROW_SYSTEM_ERROR) << "cleared just before the reboot";
    EXPECT_GE(heldChecks, 100u);
    EXPECT_NE(syslogText().find("Rebooting the board after 1 system error, the last: FPGA FIFO underflow while "
                                "running\n"),
              std::string::npos)
        << syslogText();
}

} // namespace
} // namespace servertest
