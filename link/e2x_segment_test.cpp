/*
 * Checks e2x_segment against datagrams built by the exporter peer. It covers field reads, the CRC
 * computed and checked, a length past the buffer, setters cut to their field, sorted insertion
 * across the 16-bit wrap with repeats refused, and how far print dumps.
 */
#include "link/e2x_segment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/trace.h"
#include "tools/exporter_peer/exporter_peer.h"

namespace {

// The capacity is the datagram's size unless a larger one is given. Only the datagram's bytes are
// copied, and the caller deletes the segment.
e2x_segment *fromDatagram(const exporter::Bytes &d, unsigned capacity = 0)
{
    e2x_segment *s = new e2x_segment(capacity ? capacity : static_cast<unsigned>(d.size()));
    memcpy(s->getData(), d.data(), d.size());
    return s;
}

TEST(E2xSegment, ReadsTheFieldsOfADatagramBuiltByTheExporter)
{
    exporter::Segment w;
    w.type = exporter::SEG_LAST;
    w.seq = 0xfedc;
    w.msgNum = 0x1234;
    w.segNum = 9;
    w.payload = {9, 8, 7, 6, 5};
    e2x_segment *s = fromDatagram(w.datagram());
    EXPECT_EQ(s->getType(), 4u);
    EXPECT_EQ(s->getRA(), 0u);
    EXPECT_EQ(s->getVersion(), 2u);
    EXPECT_EQ(s->getSeq(), 0xfedcu);
    EXPECT_EQ(s->getMsgNum(), 0x1234u);
    EXPECT_EQ(s->getLength(), 5u);
    EXPECT_EQ(s->getSegNum(), 9u);
    EXPECT_EQ(e2x_segment::peekLength(w.datagram().data()), 5u);
    EXPECT_TRUE(s->checkCrc());
    // checkCrc zeroes bytes 12 to 15 in passing.
    EXPECT_EQ(memcmp(s->getData() + 12, "\0\0\0\0", 4), 0) << "the CRC field reads 0 after the check";
    delete s;
}

TEST(E2xSegment, CrcMatchesTheExportersAndCoversTheIgnoredBytes)
{
    exporter::Segment w;
    w.payload = {};
    const exporter::Bytes d = w.datagram();
    // A new segment's buffer is not cleared, so every header byte is set below. Byte 2 is set
    // directly, since it has no setter.
    e2x_segment s(16);
    s.setType(1);
    s.setRA(0);
    s.getData()[2] = 0;
    s.setVersion(2);
    s.setSeq(0);
    s.setMsgNum(0);
    s.setSegNum(1);
    s.setPayload(nullptr, 0);
    s.computeCrc();
    EXPECT_EQ(memcmp(s.getData(), d.data(), 16), 0) << "a segment with L 0 is its 16-byte header";

    struct Case {
        const char *name;
        unsigned offset;
        bool ok;
    };
    // Offset 0 means nothing is flipped, and 17 is the second payload byte, since the payload
    // starts at 16. Each flip toggles bit 0x40, so the CRC must cover RA, the reserved byte and
    // the payload.
    const Case cases[] = {{"untouched", 0, true}, {"RA changed", 1, false}, {"reserved byte changed", 2, false},
                          {"payload byte changed", 17, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        exporter::Segment p;
        p.payload = {1, 2, 3};
        exporter::Bytes bytes = p.datagram();
        if (c.offset)
            bytes[c.offset] ^= 0x40;
        e2x_segment *seg = fromDatagram(bytes);
        EXPECT_EQ(seg->checkCrc(), c.ok);
        delete seg;
    }
    e2x_segment inv(16);
    memcpy(inv.getData(), d.data(), 16);
    // Flipping every bit of the stored CRC must fail an otherwise matching header.
    inv.invertCrc();
    EXPECT_FALSE(inv.checkCrc());
}

TEST(E2xSegment, ALengthPastTheBufferNeverChecksAndSetPayloadKeepsToTheCapacity)
{
    exporter::Segment w;
    w.payload = exporter::Bytes(10, 1);
    exporter::Bytes d = w.datagram();
    e2x_segment *cut = new e2x_segment(20);
    // The datagram is 26 bytes, 16 plus 10, but only 20 are copied into a 20-byte buffer while L
    // still says 10.
    memcpy(cut->getData(), d.data(), 20);
    EXPECT_FALSE(cut->checkCrc());
    delete cut;

    e2x_segment s(20);
    // L is set to 3 first, so a refused setPayload shows by leaving it at 3.
    s.setLength(3);
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    s.setPayload(five, 5);
    EXPECT_EQ(s.getLength(), 3u) << "5 + 16 does not fit 20";
    s.setPayload(five, 4);
    EXPECT_EQ(s.getLength(), 4u);
    EXPECT_EQ(memcmp(s.getPayload(), five, 4), 0);
}

TEST(E2xSegment, SettersKeepToTheirOwnField)
{
    e2x_segment s(16);
    memset(s.getData(), 0, 16);
    s.setType(0x1ff);
    s.setSeq(0x12345);
    s.setSegNum(0xabcdef);
    // Each setter keeps only the low bits of its field: 0x1ff becomes 0xff, 0x12345 becomes 0x2345
    // and 0xabcdef becomes 0xcdef. The zeros around them stay.
    const uint8_t expect[16] = {0xff, 0, 0, 0, 0x23, 0x45, 0, 0, 0, 0, 0xcd, 0xef, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(s.getData(), expect, 16), 0);
}

TEST(E2xSegment, InsertsInSixteenBitOrderAndRefusesAnEqualNumber)
{
    LinkedList list;
    // Inserted out of order, the numbers come out in wrapping order, with 65534 and 65535 before 0
    // and 3.
    for (unsigned seq : {65535u, 3u, 0u, 65534u}) {
        e2x_segment *s = new e2x_segment(16);
        s->setSeq(seq);
        EXPECT_EQ(s->insertSorted(&list), 1);
    }
    e2x_segment *again = new e2x_segment(16);
    again->setSeq(3);
    // The refused segment is on no list, so the test deletes it itself.
    EXPECT_EQ(again->insertSorted(&list), 0);
    delete again;
    std::vector<unsigned> order;
    for (LinkedListItem *i = list.getHead(); i; i = i->getNext())
        order.push_back(static_cast<e2x_segment *>(i)->getSeq());
    EXPECT_EQ(order, (std::vector<unsigned>{65534, 65535, 0, 3}));
}

TEST(E2xSegment, PrintDumpsHeaderAndAtMostTheWholePayload)
{
    exporter::Segment w;
    w.payload = exporter::Bytes(20, 0x41);
    // Capacity 64 exceeds the 36-byte datagram, so it is L, not the buffer, that bounds the dump.
    e2x_segment *s = fromDatagram(w.datagram(), 64);
    testing::internal::CaptureStdout();
    s->print(0);
    std::string headerOnly = testing::internal::GetCapturedStdout();
    EXPECT_EQ(headerOnly, "Type: 1 RA: 0 S: 0 M: 0 N: 1, L: 20\n");
    testing::internal::CaptureStdout();
    // The 1000 is cut to L, which is 20, so the header and payload dump 36 bytes.
    s->print(1000);
    std::string dump = testing::internal::GetCapturedStdout();
    // 36 bytes: three dump lines, the last with four bytes.
    size_t lines = 0;
    for (char c : dump)
        lines += c == '\n';
    // The header line and the three dump lines give four newlines.
    EXPECT_EQ(lines, 4u);
    // lastLine only feeds the failure message.
    const size_t lastLine = dump.rfind('\n', dump.size() - 2) + 1;
    // The text column after the last "| " holds the four remaining payload bytes, padded to
    // sixteen columns.
    EXPECT_EQ(dump.substr(dump.rfind("| ") + 2), "AAAA            \n") << dump.substr(lastLine);
    delete s;
}

} // namespace
