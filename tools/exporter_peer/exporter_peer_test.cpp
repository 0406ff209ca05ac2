#include "tools/exporter_peer/exporter_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace {

TEST(ExporterPeer, CrcMatchesThePublishedCheckValue)
{
    const char *check = "123456789";
    EXPECT_EQ(exporter::crc32Mpeg2(reinterpret_cast<const uint8_t *>(check), strlen(check)), 0x0376E6E7u);
}

TEST(ExporterPeer, CutsAPacketIntoNumberedPiecesThatConcatenateToIt)
{
    exporter::ExporterPeer peer;
    peer.setNextSeq(65534);
    peer.setNextMsgNum(7);
    exporter::Bytes payload(2000);
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = static_cast<uint8_t>(i * 7);
    exporter::Bytes vrl = exporter::vrlPacket(4, 1000, payload);
    auto segs = peer.cut(vrl, 870);
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[0].type, exporter::SEG_FIRST);
    EXPECT_EQ(segs[1].type, exporter::SEG_MIDDLE);
    EXPECT_EQ(segs[2].type, exporter::SEG_LAST);
    EXPECT_EQ(segs[0].seq, 65534);
    EXPECT_EQ(segs[2].seq, 0);
    exporter::Bytes joined;
    for (size_t i = 0; i < segs.size(); i++) {
        EXPECT_EQ(segs[i].msgNum, 7);
        EXPECT_EQ(segs[i].segNum, i + 1);
        joined.insert(joined.end(), segs[i].payload.begin(), segs[i].payload.end());
    }
    EXPECT_EQ(joined, vrl);
    // A clock packet is one clock segment that neither takes an S nor ends a message.
    auto clock = peer.cut(exporter::vrlPacket(12, 1001, {}));
    ASSERT_EQ(clock.size(), 1u);
    EXPECT_EQ(clock[0].type, exporter::SEG_CLOCK);
    EXPECT_EQ(clock[0].seq, 0);
    EXPECT_EQ(clock[0].msgNum, 8);
    EXPECT_EQ(peer.getNextSeq(), 1);
}

TEST(ExporterPeer, DatagramHeaderIsBigEndianWithTheCrcOverHeaderAndPayload)
{
    exporter::Segment s;
    s.type = exporter::SEG_MIDDLE;
    s.seq = 0x1234;
    s.msgNum = 0xabcd;
    s.segNum = 3;
    s.payload = {1, 2, 3};
    exporter::Bytes d = s.datagram();
    ASSERT_EQ(d.size(), 19u);
    const uint8_t head[12] = {3, 0, 0, 2, 0x12, 0x34, 0xab, 0xcd, 0, 3, 0, 3};
    EXPECT_EQ(memcmp(d.data(), head, sizeof(head)), 0);
    uint32_t stored = (static_cast<uint32_t>(d[12]) << 24) | (d[13] << 16) | (d[14] << 8) | d[15];
    memset(&d[12], 0, 4);
    EXPECT_EQ(stored, exporter::crc32Mpeg2(d.data(), d.size()));
}

// The engine's side of the loopback: a socket that takes the segments and
// asks for some again.
class EngineSocket {
public:
    EngineSocket()
    {
        fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in a = loopback(0);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    }
    ~EngineSocket() { close(fd); }

    // The S of every segment waiting, in order.
    std::vector<uint16_t> takeSegments()
    {
        std::vector<uint16_t> seqs;
        uint8_t buf[2048];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) >= 16)
            seqs.push_back(static_cast<uint16_t>((buf[4] << 8) | buf[5]));
        return seqs;
    }

    void ask(uint16_t controlPort, const std::vector<uint32_t> &entries)
    {
        uint8_t req[32] = {1, 0, 0, static_cast<uint8_t>(entries.size())};
        for (size_t i = 0; i < entries.size(); i++)
            for (int b = 0; b < 4; b++)
                req[4 + 4 * i + b] = static_cast<uint8_t>(entries[i] >> (24 - 8 * b));
        sockaddr_in to = loopback(controlPort);
        sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }

    uint16_t port = 0;

private:
    static sockaddr_in loopback(uint16_t p)
    {
        sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(p);
        return a;
    }
    int fd = -1;
};

void sendNumbered(exporter::ExporterPeer &peer, EngineSocket &engine, uint32_t from, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        exporter::Segment s;
        s.seq = static_cast<uint16_t>(from + i);
        s.payload = {static_cast<uint8_t>(i)};
        ASSERT_EQ(peer.sendSegments({s}), 0);
        if (i % 256 == 255)
            engine.takeSegments(); // never more than the socket holds
    }
    engine.takeSegments();
}

// Reads requests until `count` have come, for a few seconds at most.
bool serviceUntil(exporter::ExporterPeer &peer, uint64_t count)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (peer.requestCount() < count && std::chrono::steady_clock::now() < end)
        peer.serviceRequests();
    return peer.requestCount() >= count;
}

// Over a day the peer sends about three million segments and their numbers
// come round every 65536: it keeps only what an engine may still ask for,
// never answers with a segment of an earlier round, and counts what it
// could not answer.
TEST(ExporterPeer, AnswersFromTheLatestSendingsOnlyAndCountsWhatItNoLongerHas)
{
    EngineSocket engine;
    exporter::ExporterPeer peer;
    ASSERT_EQ(peer.open(engine.port), 0);

    sendNumbered(peer, engine, 5, 1);
    sendNumbered(peer, engine, 6, exporter::ExporterPeer::kKeptSegments - 1);
    engine.ask(peer.controlPort(), {5});
    ASSERT_TRUE(serviceUntil(peer, 1));
    EXPECT_EQ(engine.takeSegments(), std::vector<uint16_t>({5}))
        << "segment 5 is the oldest of the latest " << exporter::ExporterPeer::kKeptSegments;

    // One sending more: 5 is forgotten, so when its number comes round
    // again no segment of this round answers for it.
    sendNumbered(peer, engine, 6 + exporter::ExporterPeer::kKeptSegments - 1, 1);
    engine.ask(peer.controlPort(), {5, 6});
    ASSERT_TRUE(serviceUntil(peer, 2));
    EXPECT_EQ(engine.takeSegments(), std::vector<uint16_t>({6}));

    EXPECT_EQ(peer.askedCount(), 3u);
    EXPECT_EQ(peer.resentCount(), 2u);
    EXPECT_EQ(peer.unservedCount(), 1u);
    EXPECT_EQ(peer.resent(), std::vector<uint16_t>({5, 6}));
    EXPECT_EQ(peer.requests().size(), 2u);
}

std::vector<exporter::Segment> numbered(std::initializer_list<uint16_t> seqs)
{
    std::vector<exporter::Segment> out;
    for (uint16_t seq : seqs) {
        exporter::Segment s;
        s.seq = seq;
        s.payload = {static_cast<uint8_t>(seq)};
        out.push_back(s);
    }
    return out;
}

// The segments of one sending go out in one batch, in the order the fault
// plan gives them; a reset starts the peer afresh on the same sockets.
TEST(ExporterPeer, SendsABatchInTheFaultPlansOrderAndAfterAResetAsNewlyOpened)
{
    EngineSocket engine;
    exporter::ExporterPeer peer;
    ASSERT_EQ(peer.open(engine.port), 0);

    peer.swapWithNext(1);
    peer.duplicate(3);
    peer.dropOnce(4);
    ASSERT_EQ(peer.sendSegments(numbered({0, 1, 2, 3, 4, 5})), 0);
    EXPECT_EQ(engine.takeSegments(), std::vector<uint16_t>({0, 2, 1, 3, 3, 5}));
    peer.sendPacket(exporter::Bytes(10, 7), 4);
    EXPECT_EQ(engine.takeSegments().size(), 3u);
    engine.ask(peer.controlPort(), {0});
    peer.dropOnce(7);
    peer.swapWithNext(8);

    peer.reset();
    EXPECT_EQ(peer.getNextSeq(), 0u);
    EXPECT_EQ(peer.unaskedDrops(), 0u) << "the drop of 4 is forgotten with the rest";
    EXPECT_EQ(peer.serviceRequests(), 0) << "a request made before the reset is dropped";
    ASSERT_EQ(peer.sendSegments(numbered({7, 8, 9})), 0);
    EXPECT_EQ(engine.takeSegments(), std::vector<uint16_t>({7, 8, 9})) << "no fault planned before survives";
    engine.ask(peer.controlPort(), {0, 7});
    ASSERT_TRUE(serviceUntil(peer, 1));
    EXPECT_EQ(engine.takeSegments(), std::vector<uint16_t>({7})) << "only what was sent since the reset is kept";
    EXPECT_EQ(peer.askedCount(), 2u);
    EXPECT_EQ(peer.unservedCount(), 1u);
    EXPECT_EQ(peer.requests().size(), 1u);
}

// An exporter that takes over on the same ports: what the old one held back
// goes out, then the new numbering, with messages from 0; a request for a
// segment of the old one finds nothing, and a drop of it never asked for
// stays counted as such; the records and counts go on.
TEST(ExporterPeer, ARestartNumbersAfreshAndKeepsNothingOfTheOldStream)
{
    EngineSocket engine;
    exporter::ExporterPeer peer;
    ASSERT_EQ(peer.open(engine.port), 0);

    peer.setNextSeq(65530);
    peer.setNextMsgNum(900);
    const std::vector<exporter::Segment> old = peer.cut(exporter::Bytes(10, 7), 4);
    ASSERT_EQ(old.size(), 3u);
    peer.dropOnce(65530);
    peer.swapWithNext(65532);
    ASSERT_EQ(peer.sendSegments(old), 0);
    EXPECT_EQ(engine.takeSegments(), std::vector<uint16_t>({65531}));
    engine.ask(peer.controlPort(), {65531});
    ASSERT_TRUE(serviceUntil(peer, 1));
    EXPECT_EQ(engine.takeSegments(), std::vector<uint16_t>({65531}));
    engine.ask(peer.controlPort(), {65531}); // waiting at the restart

    peer.restart(static_cast<uint16_t>(65533 + 32768));
    EXPECT_EQ(engine.takeSegments(), std::vector<uint16_t>({65532})) << "what was held back went out";
    EXPECT_EQ(peer.unaskedDrops(), 1u) << "the drop of 65530 can no longer be asked for";
    EXPECT_EQ(peer.serviceRequests(), 0) << "a request made before the restart is dropped";

    const std::vector<exporter::Segment> next = peer.cut(exporter::Bytes(10, 8), 4);
    ASSERT_EQ(next.size(), 3u);
    EXPECT_EQ(next.front().seq, static_cast<uint16_t>(65533 + 32768));
    EXPECT_EQ(next.front().msgNum, 0u);
    peer.dropOnce(next.back().seq);
    ASSERT_EQ(peer.sendSegments(next), 0);
    engine.takeSegments();
    engine.ask(peer.controlPort(), {65530, 65532, next.back().seq});
    ASSERT_TRUE(serviceUntil(peer, 2));
    EXPECT_EQ(engine.takeSegments(), std::vector<uint16_t>({next.back().seq})) << "only the new stream is kept";
    EXPECT_EQ(peer.requestCount(), 2u);
    EXPECT_EQ(peer.askedCount(), 4u);
    EXPECT_EQ(peer.unservedCount(), 2u);
    EXPECT_EQ(peer.unaskedDrops(), 1u);
    EXPECT_EQ(peer.sendings(), 6u);
}

// What the engine has not asked for yet of what was dropped, told by when
// it was sent, so a run's end can tell a drop the engine missed from one it
// had no time to notice: a request takes a drop off the record, and one
// whose segment is no longer kept stays counted as never asked for.
TEST(ExporterPeer, CountsTheDropsNotAskedForSentByAPoint)
{
    EngineSocket engine;
    exporter::ExporterPeer peer;
    ASSERT_EQ(peer.open(engine.port), 0);

    peer.dropOnce(1);
    peer.dropOnce(3);
    ASSERT_EQ(peer.sendSegments(numbered({0, 1, 2, 3})), 0);
    const uint64_t firstBatch = peer.sendings();
    peer.dropOnce(5);
    ASSERT_EQ(peer.sendSegments(numbered({4, 5, 6})), 0);
    EXPECT_EQ(engine.takeSegments(), std::vector<uint16_t>({0, 2, 4, 6}));
    EXPECT_EQ(firstBatch, 4u) << "a drop counts as a sending";

    struct Case { const char *name; uint64_t sentBy; uint64_t unasked; };
    const Case cases[] = {
        {"before the first sending", 0, 0},
        {"up to the segment before the first drop", 1, 0},
        {"up to the first drop", 2, 1},
        {"the first batch", firstBatch, 2},
        {"everything sent", peer.sendings(), 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(peer.unaskedDrops(c.sentBy), c.unasked);
    }

    engine.ask(peer.controlPort(), {3, 4});
    ASSERT_TRUE(serviceUntil(peer, 1));
    EXPECT_EQ(engine.takeSegments(), std::vector<uint16_t>({3, 4}));
    EXPECT_EQ(peer.unaskedDrops(), 2u) << "3 was asked for; 4 was no drop";
    EXPECT_EQ(peer.unaskedDrops(firstBatch), 1u);

    // Enough sendings after that 1 is no longer kept, and 5 still is: a
    // request for 1 finds nothing now and leaves it counted, one for 5
    // takes 5 off. The record holds no more than the kept segments.
    sendNumbered(peer, engine, 7, exporter::ExporterPeer::kKeptSegments - 5);
    engine.ask(peer.controlPort(), {1, 5});
    ASSERT_TRUE(serviceUntil(peer, 2));
    EXPECT_EQ(engine.takeSegments(), std::vector<uint16_t>({5}));
    EXPECT_EQ(peer.unservedCount(), 1u);
    EXPECT_EQ(peer.unaskedDrops(), 1u);
    EXPECT_EQ(peer.unaskedDrops(0), 1u) << "a forgotten drop counts at every point";
}

} // namespace
