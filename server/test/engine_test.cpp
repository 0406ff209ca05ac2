// The engine end to end on a test board, in board time: exporter peer ->
// E2X on loopback -> the server -> ofdmlink -> DSP model -> wavepump ->
// FIFO model. The DSP model marks every sample with its packet's number.
#include "link/vrl_if.h"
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

TEST_F(EngineTest, FifoUnderflowInRunHoldsTheOutputAndRebootsAfterFiveQuietSeconds)
{
    ASSERT_TRUE(startEngine());
    ASSERT_NO_FATAL_FAILURE(startOnStream());
    run(10 * kPacketNs);
    // The exporter stops: the ring runs dry while the engine plays.
    streaming = false;
    uint64_t errorAt = 0;
    run(3 * kPacketNs + 40 * kPacketNs, [&] {
        if (!errorAt && (server->fpIf->getAlarms() & FERROW_SYSTEM_ERROR))
            errorAt = kernel->now();
        return false;
    });
    ASSERT_NE(errorAt, 0u) << "no system error";
    EXPECT_TRUE(rebootRequested);
    EXPECT_GT(kernel->now() - errorAt, 5000 * kMs);
    EXPECT_FALSE(server->fpIf->getAlarms() & FERROW_SYSTEM_ERROR) << "cleared just before the reboot";
    fpgaDevice->sync();
    EXPECT_FALSE(fpgaDevice->model().reading()) << "the FIFO is held";
}

} // namespace
} // namespace servertest
