// Real-time headroom of the whole engine: the end-to-end rig (exporter peer
// -> E2X or HDP over TCP on loopback -> the daemon -> the modules -> the
// board's models) with the board clock following the wall clock N times as
// fast, as in a run at rate N: after each turn of the daemon's main loop the
// board moves on by N times the wall time the turn took, and the exporter
// sends on board time. A rate holds when, over kPackets packet periods of
// such a run, the FIFO never ran dry and every packet played once, whole and
// in order. Prints one line for each rate and transport:
//   headroom: e2x rate 50 held|failed (underruns U, gaps G, packets P)
// FERROW_HEADROOM_MAX_RATE=N leaves out the rates above N. A program to run
// by hand (tools/measure.sh), not a test: its outcome depends on the machine
// and its load.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "platform/board/dsp/dsp_layout.h"
#include "server/test/engine_rig.h"

namespace servertest {
namespace {

constexpr int kPackets = 40;

class Headroom : public EngineRig, public ::testing::WithParamInterface<std::tuple<bool, int>> {
protected:
    // The rig's run, with the board clock moving as fast as the wall clock
    // times rate rather than a fixed step a turn.
    void runAtRate(uint64_t ns, double rate)
    {
        const uint64_t end = kernel->now() + ns;
        auto last = std::chrono::steady_clock::now();
        while (kernel->now() < end) {
            // The exporter keeps its own time: every packet now due goes out.
            while (streaming && kernel->now() >= nextSendNs) {
                const uint32_t seq = nextStreamSeq++;
                if (hdpOverTcp) {
                    sendVrl(VRL_FM_DATA, seq, dataPayload(seq));
                    sendVrl(VRL_CLOCK, seq, {});
                } else {
                    sendVrl(VRL_CLOCK, seq, {});
                    sendVrl(VRL_FM_DATA, seq, dataPayload(seq));
                }
                nextSendNs += kPacketNs;
            }
            peer.serviceRequests();
            if (!server->runTurn())
                return;
            const auto now = std::chrono::steady_clock::now();
            const double wallNs = std::chrono::duration<double, std::nano>(now - last).count();
            last = now;
            kernel->advance(uint64_t(wallNs * rate) + 1);
        }
    }
};

TEST_P(Headroom, HoldsTheStream)
{
    const bool overHdp = std::get<0>(GetParam());
    const int rate = std::get<1>(GetParam());
    // A slow build (under an emulator) leaves out the rates it cannot reach.
    const char *maxRate = getenv("FERROW_HEADROOM_MAX_RATE");
    if (maxRate && rate > atoi(maxRate))
        GTEST_SKIP();
    hdpOverTcp = overHdp;
    ASSERT_TRUE(startEngine());
    ASSERT_NO_FATAL_FAILURE(startOnStream());
    run(4 * kPacketNs);   // hand-driven, until the stream is steady

    fpgaDevice->sync();
    const size_t underrunsBefore = fpgaDevice->model().fifo().underruns().size();
    const size_t runsBefore = played().size();
    runAtRate(kPackets * kPacketNs, double(rate));
    fpgaDevice->sync();
    const size_t underruns = fpgaDevice->model().fifo().underruns().size() - underrunsBefore;

    // From the last run that was playing when the window began: each packet
    // follows the one before and all but the last (still playing) are whole.
    const std::vector<PlayedRun> runs = played();
    int gaps = 0, packets = 0;
    for (size_t j = runsBefore; j < runs.size(); ++j) {
        ++packets;
        if (runs[j].seq != ((runs[j - 1].seq + 1) & 0x7FFF))
            ++gaps;
        else if (j + 1 < runs.size() && runs[j].samples != uint64_t(board::dsp::kFmSamples))
            ++gaps;
    }
    const bool held = underruns == 0 && gaps == 0 && packets >= kPackets / 2;
    printf("headroom: %s rate %d %s (underruns %zu, gaps %d, packets %d)\n", overHdp ? "hdp" : "e2x", rate,
           held ? "held" : "failed", underruns, gaps, packets);
    fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(Rates, Headroom,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(1, 2, 3, 5, 10, 20, 30, 50, 70, 100, 150, 200, 250, 300, 400, 500)));

} // namespace
} // namespace servertest
