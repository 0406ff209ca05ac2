// Instructions per FM data packet on the daemon's path, counted by callgrind
// on the end-to-end rig: the exporter peer's E2X datagrams on loopback ->
// reassembly -> acceptance -> the DSP command -> its response -> the commit
// to the FIFO, with the board's models behind the modules. Beside it, in the
// same run, one plain table-driven CRC-32 pass and one copy over the same
// payload bytes: the floor the path is held against. Run under
//   valgrind --tool=callgrind packet_cost
// and read the dumps "packets_<name>" (the steady stream) and "floor_<name>"
// (the CRC pass and the copy, once for each packet); tools/measure.sh splits
// the first by whose code ran. Prints the packets played, the payload size and board
// time over wall time of the stream (meaningful outside callgrind only).
// A program to run by hand, not a test.
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/plain_crc.h"
#include "server/test/engine_rig.h"

namespace servertest {
namespace {

constexpr int kWarmUpPackets = 8;
constexpr int kMeasuredPackets = 24;

class PacketCost : public EngineRig {
protected:
    // name: "e2x", "hdp" or "e2x_4ms" (E2X with the main loop turned every
    // 4 ms of board time instead of every 1 ms: the difference tells the
    // cost of a turn from the cost of a packet).
    void measure(bool overHdp, const char *name)
    {
        hdpOverTcp = overHdp;
        ASSERT_TRUE(startEngine());
        ASSERT_NO_FATAL_FAILURE(startOnStream());
        const uint32_t first = static_cast<uint32_t>(server->firstSeq);
        if (std::string(name) == "e2x_4ms")
            turnNs = 4 * kMs;
        run(kWarmUpPackets * kPacketNs);
        const int before = expectPlayedInOrder(first);

        const uint64_t boardStart = kernel->now();
        const auto wallStart = std::chrono::steady_clock::now();
        CALLGRIND_ZERO_STATS;
        run(kMeasuredPackets * kPacketNs);
        CALLGRIND_DUMP_STATS_AT((std::string("packets_") + name).c_str());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double board = double(kernel->now() - boardStart) / 1e9;

        const int packets = expectPlayedInOrder(first) - before;
        const exporter::Bytes payload = dataPayload(1);
        std::vector<uint8_t> copy(payload.size());
        const benchtools::PlainCrc32 crc;
        volatile uint32_t sink = 0;
        CALLGRIND_ZERO_STATS;
        for (int i = 0; i < packets; ++i) {
            sink = crc.compute(payload.data(), payload.size());
            memcpy(copy.data(), payload.data(), payload.size());
        }
        CALLGRIND_DUMP_STATS_AT((std::string("floor_") + name).c_str());
        (void)sink;
        printf("packet_cost: %s packets %d payload %zu x_real_time %.2f turn_ns %llu\n", name, packets,
               payload.size(), board / wall, static_cast<unsigned long long>(turnNs));
        EXPECT_GT(packets, kMeasuredPackets / 2);
    }
};

TEST_F(PacketCost, E2x) { measure(false, "e2x"); }
TEST_F(PacketCost, HdpOverTcp) { measure(true, "hdp"); }
TEST_F(PacketCost, E2xLongerTurns) { measure(false, "e2x_4ms"); }

} // namespace
} // namespace servertest
