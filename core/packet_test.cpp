/*
 * Google Test cases for packet: little-endian header words, the CRC over the header and the stated
 * payload, refusal of lengths that do not fit, DSP header conversion, sorted insertion by sequence
 * and by capacity, assignment, print output and list ownership. The helpers build zero-filled
 * packets with chosen header words and render bytes as hex, so expectations can compare whole
 * buffers. Cases that check error text capture standard output with Google Test's capture
 * functions, and capture the syslog through the host capture, clearing it first so the entry count
 * belongs to the one call under test.
 */
#include "core/packet.h"
#include "core/trace.h"
#include "platform/host/syslog_capture.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Lower-case hex of n bytes, two digits per byte with no separators. b holds the two digits plus
// the terminator.
std::string hexOf(const uint8_t *p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof(b), "%02x", p[i]);
        s += b;
    }
    return s;
}

// Heap packet with every byte zeroed, so the crc and the payload start as 0, and with the three
// header words set. The caller owns it, through a unique_ptr or a list. With a capacity under 16
// the setters change nothing.
packet *makePacket(uint32_t capacity, uint32_t type, uint32_t length, uint32_t seq)
{
    auto *p = new packet(capacity);
    memset(p->getData(), 0, capacity);
    p->setType(type);
    p->setLength(length);
    p->setSeq(seq);
    return p;
}

TEST(Packet, PingHeaderMatchesTheKnownBytes)
{
    packet p(16);
    p.setType(VRL_PING);
    p.setLength(0);
    p.setSeq(1);
    EXPECT_EQ(p.setCrc(), 0);
    // Each header word is stored least significant byte first: type 3 appears as 03000000, and the
    // crc word 0x7e543f4c appears as 4c3f547e.
    EXPECT_EQ(hexOf(p.getData(), 16), "03000000" "00000000" "01000000" "4c3f547e");
    EXPECT_EQ(p.getCrc(), 0x7e543f4cu);
    EXPECT_EQ(p.getType(), 3u);
    EXPECT_EQ(p.getSeq(), 1u);
    EXPECT_EQ(p.checkCrc(), 0);
}

TEST(Packet, CheckCrcCatchesAnyChangedByteAndLeavesTheBufferAlone)
{
    // A length of 20 covers payload bytes 16 to 35; bytes 36 to 63 lie beyond it.
    std::unique_ptr<packet> p(makePacket(64, VRL_FM_CONTROL, 20, 0x01020304));
    for (uint32_t i = 16; i < 36; i++)
        p->getData()[i] = static_cast<uint8_t>(i * 3);
    ASSERT_EQ(p->setCrc(), 0);
    ASSERT_EQ(p->checkCrc(), 0);

    // Flips one bit in each covered byte except the crc field. checkCrc must fail without writing
    // to the buffer, and the bit is restored so that each byte is tested alone.
    for (uint32_t i = 0; i < 36; i++) {
        if (i >= 12 && i < 16)
            continue; // the crc field itself
        SCOPED_TRACE(testing::Message() << "byte " << i);
        p->getData()[i] ^= 0x01;
        const std::vector<uint8_t> before(p->getData(), p->getData() + 64);
        EXPECT_EQ(p->checkCrc(), -1);
        EXPECT_EQ(std::vector<uint8_t>(p->getData(), p->getData() + 64), before);
        p->getData()[i] ^= 0x01;
    }
    // Bytes beyond the stated length are not covered.
    p->getData()[40] ^= 0xFF;
    EXPECT_EQ(p->checkCrc(), 0);

    // A wrong stored value stays as it was.
    const uint32_t right = p->getCrc();
    // Byte 12 is the least significant byte of the little-endian crc word, so flipping its 0x80
    // bit shows up as right ^ 0x80.
    p->getData()[12] ^= 0x80;
    EXPECT_EQ(p->checkCrc(), -1);
    EXPECT_EQ(p->getCrc(), right ^ 0x80u);
}

TEST(Packet, CrcOfALengthThatDoesNotFitFailsWithoutReadingPastTheBuffer)
{
    // The buffer is exactly the capacity, so a read past it shows under the
    // address sanitizer. The stored crc 0xFFFFFFFF is what zero bytes give:
    // a length whose sum with the header wraps to 0 must not pass for that,
    // and no stored value passes before setCrc.
    struct Case { const char *name; uint32_t capacity; uint32_t length; int result; };
    // With a capacity of 116 the largest length that fits is 100. Lengths near 0xFFFFFFFF wrap
    // when 16 is added (0xFFFFFFF0 + 16 is 0 in 32 bits), so a check on that sum alone would let
    // them through.
    const Case cases[] = {
        {"fits exactly", 116, 100, 0},
        {"empty payload", 16, 0, 0},
        {"one byte over", 116, 101, -1},
        {"length + 16 wraps to 0", 116, 0xFFFFFFF0u, -1},
        {"length + 16 wraps to 4", 116, 0xFFFFFFF4u, -1},
        {"largest length", 116, 0xFFFFFFFFu, -1},
        {"capacity below a header", 15, 0, -1},
        {"no room at all", 0, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<packet> p(makePacket(c.capacity, VRL_CLOCK, c.length, 9));
        // A buffer under 16 bytes has no crc field to preset.
        if (c.capacity >= 16)
            memset(p->getData() + 12, 0xFF, 4);
        const std::vector<uint8_t> before(p->getData(), p->getData() + c.capacity);
        // checkCrc fails in every case before setCrc runs: the preset 0xFFFFFFFF must not pass for
        // this nonzero header, and a length that does not fit fails on its own.
        EXPECT_EQ(p->checkCrc(), -1);

        host::clearSyslog();
        testing::internal::CaptureStdout();
        EXPECT_EQ(p->setCrc(), c.result);
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.result == 0) {
            EXPECT_EQ(out, "");
            EXPECT_EQ(p->checkCrc(), 0);
        } else {
            // A buffer too small for a header reads its length as 0, so the message shows 0 there.
            // A failure also writes two syslog entries and leaves the buffer untouched.
            char expected[128];
            snprintf(expected, sizeof(expected),
                     "ERROR in packet::setCrc(): length %u does not fit in a buffer of %u bytes\n",
                     c.capacity >= 16 ? c.length : 0u, c.capacity);
            EXPECT_EQ(out, expected);
            EXPECT_EQ(host::syslogEntries().size(), 2u);
            EXPECT_EQ(std::vector<uint8_t>(p->getData(), p->getData() + c.capacity), before);
        }
    }
}

TEST(Packet, HeaderOfATooSmallBufferReadsAsZero)
{
    packet p(8);
    memset(p.getData(), 0xAB, 8);
    p.setType(1);
    p.setLength(2);
    p.setSeq(3);
    EXPECT_EQ(p.getType(), 0u);
    EXPECT_EQ(p.getLength(), 0u);
    EXPECT_EQ(p.getSeq(), 0u);
    EXPECT_EQ(p.getCrc(), 0u);
    // The ignored setters left all eight bytes as they were.
    EXPECT_EQ(hexOf(p.getData(), 8), "abababababababab");
}

TEST(Packet, DspHeaderKeepsTheLow16BitsBigEndian)
{
    packet p(32);
    p.setType(0x10004);
    p.setSeq(0x12345);
    p.setLength(70000);
    dsp_header h;
    p.toDspHeader(&h);
    // toDspHeader keeps only the low 16 bits in each field: seq 0x12345 becomes 2345, type 0x10004
    // becomes 00000004, and length 70000 (0x11170) becomes 00001170, each field written
    // big-endian.
    EXPECT_EQ(hexOf(reinterpret_cast<uint8_t *>(&h), sizeof(h)), "1000234500000004" "00001170");

    // Back again: marker and reserved byte are not examined, the crc stays.
    packet q(32);
    memset(q.getData(), 0, 32);
    q.getData()[12] = 0x5A;
    h.marker = 0x77;
    h.reserved = 0x88;
    q.fromDspHeader(&h);
    EXPECT_EQ(q.getSeq(), 0x2345u);
    EXPECT_EQ(q.getType(), 4u);
    // The truncated length 0x1170 reads back as 4464.
    EXPECT_EQ(q.getLength(), 4464u);
    EXPECT_EQ(q.getCrc(), 0x5Au);

    // Received type and length are taken in full.
    const dsp_header wide = {0x10, 0, {0xFF, 0xFE}, {0x00, 0x01, 0x00, 0x10}, {0x12, 0x34, 0x56, 0x78}};
    q.fromDspHeader(&wide);
    EXPECT_EQ(q.getSeq(), 0xFFFEu);
    EXPECT_EQ(q.getType(), 0x10010u);
    EXPECT_EQ(q.getLength(), 0x12345678u);
}

// Sequence numbers from head to tail. The static_cast holds because these lists carry only
// packets.
std::vector<uint32_t> seqsOf(const LinkedList &list)
{
    std::vector<uint32_t> v;
    for (LinkedListItem *i = list.getHead(); i; i = i->getNext())
        v.push_back(static_cast<packet *>(i)->getSeq());
    return v;
}

TEST(Packet, SortedBySequenceAcrossTheWrap)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> onList;
        uint32_t seq;
        size_t position; // where the new packet must end up
    };
    // Order follows the signed 32-bit difference: 0 comes after 0xFFFFFFFF because 0 - 0xFFFFFFFF
    // is 1. A new packet goes behind any members with the same number.
    const Case cases[] = {
        {"between", {5, 7}, 6, 1},
        {"behind an equal number", {5, 7}, 7, 2},
        {"empty list", {}, 42, 0},
        {"before every member", {10, 11}, 3, 0},
        {"0 is after 0xFFFFFFFF", {0xFFFFFFFFu}, 0, 1},
        {"0xFFFFFFFF is before 0", {0}, 0xFFFFFFFFu, 0},
        {"inside a run that wraps", {0xFFFFFFFEu, 0xFFFFFFFFu, 1, 2}, 0, 2},
        {"behind a wrapped run", {0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1}, 2, 4},
        {"equal before the wrap", {0xFFFFFFFEu, 0xFFFFFFFFu, 0}, 0xFFFFFFFFu, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LinkedList list;
        for (uint32_t s : c.onList)
            list.addTail(makePacket(16, VRL_FM_DATA, 0, s));
        packet *added = makePacket(16, VRL_FM_DATA, 0, c.seq);
        EXPECT_EQ(added->addSortedSeq(&list), 1);

        std::vector<uint32_t> expected = c.onList;
        expected.insert(expected.begin() + c.position, c.seq);
        EXPECT_EQ(seqsOf(list), expected);
        // Walks to the expected position to confirm that the item there is the new packet itself,
        // not merely one with the same number.
        LinkedListItem *at = list.getHead();
        for (size_t i = 0; i < c.position; i++)
            at = at->getNext();
        EXPECT_EQ(at, added) << "the new packet is not at position " << c.position;
    }
}

TEST(Packet, SortedInsertionOfAPacketAlreadyOnAListIsRefused)
{
    LinkedList list;
    LinkedList other;
    packet *p = makePacket(16, VRL_FM_DATA, 0, 5);
    other.addTail(p);
    list.addTail(makePacket(16, VRL_FM_DATA, 0, 4));
    testing::internal::CaptureStdout();
    // p already belongs to other, so both insertions return 0 and neither list changes. Whatever
    // they print is captured and dropped.
    EXPECT_EQ(p->addSortedSeq(&list), 0);
    EXPECT_EQ(p->addSortedSize(&list), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(p->getList(), &other);
    EXPECT_EQ(list.getCount(), 1u);
    EXPECT_EQ(other.getCount(), 1u);
}

TEST(Packet, SortedByCapacityPutsTheNewestOfASizeFirst)
{
    LinkedList pool;
    packet *p100 = new packet(100);
    packet *old200 = new packet(200);
    pool.addTail(p100);
    pool.addTail(old200);

    packet *new200 = new packet(200);
    packet *p50 = new packet(50);
    packet *p300 = new packet(300);
    // The pool holds 100 and then 200. The new 200 goes in front of the old 200, 50 goes to the
    // head and 300 to the tail.
    EXPECT_EQ(new200->addSortedSize(&pool), 1);
    EXPECT_EQ(p50->addSortedSize(&pool), 1);
    EXPECT_EQ(p300->addSortedSize(&pool), 1);

    std::vector<packet *> order;
    for (LinkedListItem *i = pool.getHead(); i; i = i->getNext())
        order.push_back(static_cast<packet *>(i));
    EXPECT_EQ(order, (std::vector<packet *>{p50, p100, new200, old200, p300}));

    // The pool's best fit walks from the head: the first packet of at least
    // 150 bytes is the one released last.
    packet *fit = nullptr;
    for (LinkedListItem *i = pool.getHead(); i && !fit; i = i->getNext())
        if (static_cast<packet *>(i)->getBufferSize() >= 150)
            fit = static_cast<packet *>(i);
    EXPECT_EQ(fit, new200);
}

TEST(Packet, AssignmentCopiesHeaderAndPayloadAndGrowsOnlyWhenNeeded)
{
    // Source packet: capacity 200, length 100, payload bytes 16 to 115 set to their own index, CRC
    // stored.
    std::unique_ptr<packet> src(makePacket(200, VRL_FM_SET_CSV, 100, 77));
    for (uint32_t i = 16; i < 116; i++)
        src->getData()[i] = static_cast<uint8_t>(i);
    src->setCrc();

    struct Case { const char *name; uint32_t capacity; uint32_t after; };
    // A target smaller than length + 16 = 116 gets a new buffer of exactly 116 bytes; a target
    // already large enough keeps its capacity.
    const Case cases[] = {
        {"too small: replaced by exactly length + 16", 50, 116},
        {"large enough: kept", 4000, 4000},
        {"exactly enough: kept", 116, 116},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LinkedList list;
        packet *dst = new packet(c.capacity);
        list.addTail(dst);
        *dst = *src;
        EXPECT_EQ(dst->getBufferSize(), c.after);
        EXPECT_EQ(hexOf(dst->getData(), 116), hexOf(src->getData(), 116));
        EXPECT_EQ(dst->checkCrc(), 0);
        // The copy must not move the target off its list, nor put the source on one.
        EXPECT_EQ(dst->getList(), &list) << "the target keeps its own place";
        EXPECT_EQ(src->getList(), nullptr);
    }

    // Assigning a packet to itself through a reference leaves its length and the bytes beyond it
    // unchanged.
    packet self(32);
    memset(self.getData(), 0x11, 32);
    self.setLength(16);
    packet &alias = self;
    self = alias;
    EXPECT_EQ(self.getLength(), 16u);
    EXPECT_EQ(self.getData()[31], 0x11);
}

TEST(Packet, AssignmentNeverCopiesMoreThanTheSourceHolds)
{
    // A data response holds 12 payload bytes but states the whole length.
    std::unique_ptr<packet> response(makePacket(28, VRL_FM_DATA, 276480, 1));
    packet copy(8);
    copy = *response;
    // The copy gets 28 bytes, the source's capacity, rather than length + 16 = 276496, because
    // only what the source holds is copied.
    EXPECT_EQ(copy.getBufferSize(), 28u);
    EXPECT_EQ(copy.getLength(), 276480u);

    // A long packet: only the first 65535 bytes, header unchanged.
    std::unique_ptr<packet> big(makePacket(70016, VRL_FM_DATA, 70000, 2));
    big->getData()[65534] = 0xEE;
    packet bigCopy(16);
    bigCopy = *big;
    EXPECT_EQ(bigCopy.getBufferSize(), 65535u);
    EXPECT_EQ(bigCopy.getLength(), 70000u);
    EXPECT_EQ(bigCopy.getData()[65534], 0xEE);
}

// The four crc bytes as the dump prints them, each as a space and two hex digits.
std::string crcBytes(const packet &p)
{
    char b[16];
    snprintf(b, sizeof(b), " %02x %02x %02x %02x", p.getData()[12], p.getData()[13], p.getData()[14],
             p.getData()[15]);
    return b;
}

TEST(Packet, PrintDescribesThePacketAndDumpsItInMode1)
{
    std::unique_ptr<packet> p(makePacket(64, VRL_FM_CONTROL, 4, 7));
    memcpy(p->getData() + 16, "ab\x01\xff", 4);
    p->setCrc();
    char crc[16];
    snprintf(crc, sizeof(crc), "0x%08x", p->getCrc());
    const std::string line =
        std::string("\r\nVRL_FM_CONTROL  Packet (Type:  5, Seq:        7, Length:     4, CRC ") + crc;

    struct Case { int mode; std::string out; };
    // Mode 1 adds a dump of the header plus the length's bytes, 16 per row: hex cells, a bar, then
    // the same bytes as text with non-printable bytes shown as dots. The short last row is padded
    // with 36 spaces (12 missing three-character cells) and 12 text spaces, and ends with a
    // newline.
    const Case cases[] = {
        {0, ""},
        {2, line},
        {-3, line},
        {1, line + "\r\n 05 00 00 00 04 00 00 00 07 00 00 00" + crcBytes(*p) + " | ................" +
                "\r\n 61 62 01 ff" + std::string(36, ' ') + " | ab.." + std::string(12, ' ') + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        testing::internal::CaptureStdout();
        p->print(c.mode);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    }
}

TEST(Packet, PrintOfUnnamedAndUnknownTypes)
{
    // Type 64 is beyond every id, so even mode 1 prints only the unrecognized line, with no dump.
    std::unique_ptr<packet> p(makePacket(16, 64, 0, 1));
    testing::internal::CaptureStdout();
    p->print(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r\nUnrecognized packet (Id == 64)");

    // Type 17 has no name in the table, so the name field prints as 15 spaces. Seq prints as
    // signed, so 0xFFFFFFFF shows as -1.
    p->setType(VRL_SET_IQ_SCALE);
    p->setSeq(0xFFFFFFFFu);
    testing::internal::CaptureStdout();
    p->print(2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\r\n" + std::string(15, ' ') + " Packet (Type: 17, Seq:       -1, Length:     0, CRC 0x00000000");
}

TEST(Packet, PrintDumpStopsAtTheEndOfTheBuffer)
{
    // A data response: 12 payload bytes held, the whole length stated.
    std::unique_ptr<packet> p(makePacket(28, VRL_AM_DATA, 17280, 3));
    testing::internal::CaptureStdout();
    p->print(1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\r\n 06 00 00 00 80 43 00 00 03 00 00 00 00 00 00 00 | .....C.........."), std::string::npos);
    EXPECT_NE(out.find("\r\n 00 00 00 00 00 00 00 00 00 00 00 00" + std::string(12, ' ') + " | ............" +
                       std::string(4, ' ') + "\n"),
              std::string::npos);
}

// Owning classes copy only where a copy is meant; derived items are
// destroyed through the link.
static_assert(!std::is_copy_constructible<packet>::value, "a packet owns its buffer");
static_assert(!std::is_copy_constructible<LinkedList>::value, "a list owns its items");
static_assert(!std::is_copy_assignable<LinkedList>::value, "a list owns its items");
static_assert(std::has_virtual_destructor<LinkedListItem>::value, "lists destroy derived items");

// Names run up to VRL_GET_STATUS, so the slot at VRL_SET_IQ_SCALE is the terminating null.
TEST(Packet, TypeNamesAreIndexedByTypeAndEndWithNull)
{
    EXPECT_STREQ(vrlPacketTypeNames[VRL_NULL], "VRL_NULL");
    EXPECT_STREQ(vrlPacketTypeNames[VRL_PING], "VRL_PING");
    EXPECT_STREQ(vrlPacketTypeNames[VRL_CLOCK], "VRL_CLOCK");
    EXPECT_STREQ(vrlPacketTypeNames[VRL_GET_STATUS], "VRL_GET_STATUS");
    EXPECT_EQ(vrlPacketTypeNames[VRL_SET_IQ_SCALE], nullptr);
}

TEST(Packet, ListDestroysItsPacketsWithTheirBuffers)
{
    // The address sanitizer's leak check proves the buffers are released.
    LinkedList list;
    for (uint32_t i = 0; i < 3; i++)
        makePacket(1000 + i, VRL_FM_DATA, 0, i)->addSortedSeq(&list);
    // deleteAll returns the number of packets it removed.
    EXPECT_EQ(list.deleteAll(), 3);
    EXPECT_EQ(list.getCount(), 0u);
}

} // namespace
