#include "tools/exporter_peer/exporter_peer.h"

#include <gtest/gtest.h>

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

} // namespace
