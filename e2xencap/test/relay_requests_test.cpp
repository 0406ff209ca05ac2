// Retransmit requests from several downstream receivers at once: each
// receiver's requests take their turn beside the others', a segment waiting
// to be resent is not queued again, and what waited too long to be of use is
// dropped and counted rather than sent late.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2xencap/test/relay_rig.h"
#include "link/e2x_segment.h"

namespace relaytest {
namespace {

const uint64_t kBlockNs = 92800 * 1000;

class RelayRequests : public RelayTest {
protected:
    DownstreamPeer greedy;
    DownstreamPeer honest;
    std::vector<uint16_t> buffered; // S of every segment sent, in order
    uint32_t nextData = 5000;

    void SetUp() override
    {
        RelayTest::SetUp();
        cfg.ctrlPktInsertionRate = 0;
        // Receivers of their own that only ask: their request sockets are
        // their own addresses and ports.
        const std::vector<uint16_t> ports = host::test::freeLoopbackPorts(2);
        ASSERT_TRUE(greedy.open(ports[0]));
        ASSERT_TRUE(honest.open(ports[1]));
    }

    // One block of the live stream at the default bandwidths: its clock and
    // a data packet of two 870-byte segments (which leave in the next
    // block's cycle), and the main loop meanwhile.
    void block()
    {
        relay.sendE2XPacket(makePacket(vrlBytes(VRL_CLOCK, nextData, 16)));
        relay.sendE2XPacket(makePacket(vrlBytes(VRL_FM_DATA, nextData, 1724)));
        nextData++;
        // The main loop turns often: each turn reads one request at most.
        run(kBlockNs, kMs);
    }

    void fill(unsigned blocks)
    {
        for (unsigned i = 0; i < blocks; i++)
            block();
        for (const WireSegment &s : peer.segments())
            if (s.type != E2X_SEG_CLOCK)
                buffered.push_back(s.seq);
        peer.clear();
    }

    // Requests of six entries each for the given segments.
    static void ask(DownstreamPeer &who, uint16_t port, const std::vector<uint16_t> &segments)
    {
        for (size_t i = 0; i < segments.size(); i += 6) {
            std::vector<uint32_t> entries;
            for (size_t j = i; j < i + 6 && j < segments.size(); j++)
                entries.push_back(segments[j]);
            who.sendRequest(port, entries);
        }
    }

    // Blocks of the stream until the peer has seen segment s again; the
    // number of blocks, or limit + 1 when it never came.
    unsigned blocksUntilResent(uint16_t s, unsigned limit)
    {
        for (unsigned n = 1; n <= limit; n++) {
            block();
            for (const WireSegment &w : peer.segments())
                if (w.type != E2X_SEG_CLOCK && w.seq == s)
                    return n;
        }
        return limit + 1;
    }

    size_t resentOf(const std::set<uint16_t> &wanted) const
    {
        size_t n = 0;
        for (const WireSegment &w : peer.segments())
            n += w.type != E2X_SEG_CLOCK && wanted.count(w.seq) ? 1 : 0;
        return n;
    }
};

TEST_F(RelayRequests, AnHonestRequestAloneIsAnsweredWithinTwoBlocks)
{
    fill(20);
    honest.sendRequest(masterPort, {buffered[10]});
    EXPECT_LE(blocksUntilResent(buffered[10], 10), 2u);
}

// One receiver asks for 300 buffered segments in 50 requests; another asks
// for one segment right after, one the first did not ask for or the one it
// asked for last. Either way the second is answered as if alone, and of the
// first's 300 only what the retransmission budget sends within a second of
// its asking goes out: the rest is dropped and counted.
TEST_F(RelayRequests, AGreedyReceiverDelaysNoOtherAndGetsOnlyWhatIsInTime)
{
    for (bool askedByGreedy : {false, true}) {
        SCOPED_TRACE(askedByGreedy ? "the segment it asked for last" : "a segment it did not ask for");
        buffered.clear();
        fill(152);
        ASSERT_GE(buffered.size(), 302u);
        const std::vector<uint16_t> greedySet(buffered.end() - 302, buffered.end() - 2);
        const uint16_t wanted = askedByGreedy ? greedySet.back() : buffered.back();
        const uint64_t lateBefore = relay.getStatistics()->lateRetransmissions;
        ask(greedy, masterPort, greedySet);
        honest.sendRequest(masterPort, {wanted});
        EXPECT_LE(blocksUntilResent(wanted, 300), 3u);

        // Long enough for every request to be served or dropped.
        for (int i = 0; i < 40; i++)
            block();
        const std::set<uint16_t> greedyWanted(greedySet.begin(), greedySet.end() - (askedByGreedy ? 1 : 0));
        const size_t resent = resentOf(greedyWanted);
        const uint64_t late = relay.getStatistics()->lateRetransmissions - lateBefore;
        // Two a block at most, for the eleven blocks of a second.
        EXPECT_LE(resent, 24u);
        EXPECT_EQ(resent + late, greedyWanted.size());
        EXPECT_EQ(relay.getScheduler()->getRetransmitQueue()->getCount(), 0u);
        peer.clear();
    }
}

TEST_F(RelayRequests, ASegmentWaitingToBeResentIsNotQueuedAgain)
{
    fill(20);
    const uint16_t s = buffered[4];
    const uint64_t before = relay.getStatistics()->retransmitCount;
    // Asked for by both receivers, three times each, before the next cycle.
    for (int i = 0; i < 3; i++) {
        greedy.sendRequest(masterPort, {s, s});
        honest.sendRequest(masterPort, {s});
    }
    run(30 * kMs, kMs);
    EXPECT_EQ(relay.getScheduler()->getRetransmitQueue()->getCount(), 1u);
    EXPECT_EQ(relay.getStatistics()->retransmitCount - before, 1u);
    for (int i = 0; i < 3; i++)
        block();
    EXPECT_EQ(resentOf({s}), 1u);
}

// Any sender reaches the request port: 100 requests of six unknown
// segments each print a few lines in full and then a count, not a line per
// datagram and one per entry.
TEST_F(RelayRequests, TheRequestPortPrintsABoundedNumberOfLines)
{
    fill(3);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 100; i++)
        greedy.sendRequest(masterPort, {60000, 60001, 60002, 60003, 60004, 60005});
    run(20000 * kMs, 10 * kMs);
    const std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.find("handleControlPacket()2") != std::string::npos || line.find("retransmitSegment()") != std::string::npos)
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 8u) << out;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "handleControlPacket()2 32"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "retransmitSegment()"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "97 more in 10 s, the last: handleControlPacket()2 32"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "597 more in 10 s, the last: retransmitSegment()"), 1);
}

} // namespace
} // namespace relaytest
