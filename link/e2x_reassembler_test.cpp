/*
 * Tests e2x_reassembler through the test rig. Segments, mostly cut from VRL packets by an exporter
 * peer into 870-byte pieces, are handed in one at a time; a non-null result is a whole packet,
 * which the test checks and then releases back. The plain tests cover single pieces, reassembly in
 * any order, retransmission requests, numbers that wrap, CRC and version filters, malformed
 * messages, the bounds on held state and the statistics text. The OnBoardTime tests move board
 * time with at() to check expiry in whole seconds, the spacing of requests, and following a stream
 * whose numbers jumped.
 */
#include "link/e2x_reassembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "link/reassembler_test_rig.h"

namespace {

using namespace reassemblytest;

TEST(E2xReassembler, ASingleSegmentBecomesThePacketItCarries)
{
    Rig rig;
    // A one-piece segment comes out at once, byte for byte its payload, with a CRC that checks.
    const Segment s = Rig::singleSegment(7);
    packet *p = rig.give(s);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(bytesOf(p), s.payload);
    EXPECT_EQ(p->checkCrc(), 0);
    EXPECT_EQ(rig.r.getReceivedSegments(), 1u);
    EXPECT_EQ(rig.r.getFreeSegmentCount(), 1u) << "the segment goes back to the reassembler's own list";
    rig.release(p);
}

TEST(E2xReassembler, SplitMessagesComeOutWholeOutOfOrderInterleavedAndRepeated)
{
    Rig rig;
    // A zero window asks for nothing, so the scrambled feed below triggers no requests.
    rig.cfg.retransmitWindow = 0;
    exporter::ExporterPeer cutter;
    // Sixteen bytes under each total leave room for the VRL header, giving 3000- and 2000-byte
    // packets: 3000 / 870 rounds up to four pieces and 2000 / 870 to three.
    Bytes a(3000 - 16), b(2000 - 16);
    for (size_t i = 0; i < a.size(); i++)
        a[i] = static_cast<uint8_t>(i * 13 + 1);
    for (size_t i = 0; i < b.size(); i++)
        b[i] = static_cast<uint8_t>(i * 7 + 5);
    const Bytes vrlA = exporter::vrlPacket(VRL_FM_DATA, 500, a);
    const Bytes vrlB = exporter::vrlPacket(VRL_FM_DATA, 501, b);
    std::vector<Segment> segs = cutter.cut(vrlA, 870); // S 0..3
    for (const Segment &s : cutter.cut(vrlB, 870))     // S 4..6
        segs.push_back(s);
    ASSERT_EQ(segs.size(), 7u);

    std::vector<Bytes> out;
    // Trace: 0, 3, 5, 2, 4 arrive with 1 missing, and the second 3 is still ahead of the head. 1
    // completes packet 500 and lets the head reach 5. The second 2 falls behind the head; 6
    // completes packet 501, and its repeat lands at the head.
    for (int index : {0, 3, 5, 2, 4, 3, 1, 2, 6, 6}) {
        if (packet *p = rig.give(segs[static_cast<size_t>(index)])) {
            EXPECT_EQ(p->checkCrc(), 0);
            out.push_back(bytesOf(p));
            rig.release(p);
        }
    }
    // Exactly two packets, in the order they completed: 500 at the first 1, then 501 at the first
    // 6.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], vrlA);
    EXPECT_EQ(out[1], vrlB);
    EXPECT_EQ(rig.r.getDuplicateSegments(), 2u) << "2 and 6 again at or behind the head; 3 again ahead of it is not counted";
    EXPECT_EQ(rig.r.getActiveReassemblyCount(), 0u);
}

TEST(E2xReassembler, RequestsTheLowestMissingNumberFirstThenTheHighestDownwards)
{
    Rig rig;
    rig.cfg.retransmitWindow = 6;
    for (uint16_t s : {10, 13, 14})
        rig.release(rig.single(s));
    // The gap 11-12 left by 10, 13 and 14 brings no request yet.
    EXPECT_TRUE(rig.requests().empty());
    rig.release(rig.single(17));
    // 17 leaves 11, 12, 15 and 16 missing: the lowest, 11, goes first, then the rest from the top
    // down: 16, 15, 12.
    EXPECT_EQ(rig.requests(), (std::vector<std::vector<uint32_t>>{{11, 16, 15, 12}}));
    // The counter rises by each number asked, not by each request.
    EXPECT_EQ(rig.r.getRetransmissions(), 4u);
}

TEST(E2xReassembler, ARequestHoldsAtMostSixNumbers)
{
    Rig rig;
    // 100 then 120 leaves nineteen missing, 101-119. The request takes the lowest, then five from
    // the top, 119 down to 115, and leaves the rest out.
    rig.release(rig.single(100));
    rig.release(rig.single(120));
    EXPECT_EQ(rig.requests(), (std::vector<std::vector<uint32_t>>{{101, 119, 118, 117, 116, 115}}));
}

TEST(E2xReassembler, SegmentNumbersWrapAt65535)
{
    Rig rig;
    rig.release(rig.single(65534));
    rig.release(rig.single(65535));
    EXPECT_EQ(rig.r.getWindowCount(), 1u);
    // 2 after 65535 leaves 0 and 1 missing across the wrap; they are asked for like any other gap.
    rig.release(rig.single(2));
    EXPECT_EQ(rig.requests(), (std::vector<std::vector<uint32_t>>{{0, 1}}));
    rig.release(rig.single(0));
    rig.release(rig.single(1));
    EXPECT_EQ(rig.r.getWindowCount(), 1u) << "the head moved over the filled gap to 2";
    EXPECT_EQ(rig.single(65535), nullptr) << "behind the head: a duplicate";
    EXPECT_EQ(rig.r.getDuplicateSegments(), 1u);
}

TEST(E2xReassembler, RequestsAreSpacedAndAZeroWindowNeverAsks)
{
    Rig rig;
    // The spacing is in microseconds, so 1000000 is 1 s: 8, given straight after 4, brings no
    // second request for 5-7.
    rig.cfg.retransmitSpacing = 1000000;
    for (uint16_t s : {0, 4, 8})
        rig.release(rig.single(s));
    EXPECT_EQ(rig.requests(), (std::vector<std::vector<uint32_t>>{{1, 3, 2}}));

    Rig quiet;
    // A zero window sends no requests.
    quiet.cfg.retransmitWindow = 0;
    for (uint16_t s : {0, 4, 8})
        quiet.release(quiet.single(s));
    EXPECT_TRUE(quiet.requests().empty());
    EXPECT_EQ(quiet.r.getWindowCount(), 3u) << "the gaps are still tracked";
}

TEST(E2xReassembler, ClockAndUnknownSegmentTypesBypassTheWindow)
{
    Rig rig;
    // Each of the three types comes out as a whole packet, and none leaves an entry in the window.
    for (uint8_t type : {uint8_t(0), uint8_t(5), uint8_t(200)}) {
        Segment s = Rig::singleSegment(40);
        s.type = type;
        packet *p = rig.give(s);
        EXPECT_NE(p, nullptr);
        rig.release(p);
    }
    EXPECT_EQ(rig.r.getWindowCount(), 0u);
}

TEST(E2xReassembler, DropsBadCrcsAndForeignVersions)
{
    Rig rig;
    Segment bad = Rig::singleSegment(1);
    // Counted as a CRC error only, not as a received segment, as the received count checked below
    // shows.
    bad.corruptCrc = true;
    EXPECT_EQ(rig.give(bad), nullptr);
    EXPECT_EQ(rig.r.getCrcErrors(), 1u);

    Segment v3 = Rig::singleSegment(2);
    // Version 3 where 2 is expected is dropped with a printed report and is not counted as
    // received.
    v3.version = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.give(v3), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Invalid E2X encapsulation protocol version 3 (expected 2)"),
              std::string::npos);
    EXPECT_EQ(rig.r.getReceivedSegments(), 0u);
    // The flag lets any version through, so the very same segment now comes out.
    rig.cfg.allowAllE2XVersions = 1;
    packet *p = rig.give(v3);
    EXPECT_NE(p, nullptr);
    rig.release(p);
    EXPECT_EQ(rig.r.getFreeSegmentCount(), 1u) << "every segment comes back, one buffer serves them all";
}

TEST(E2xReassembler, AMessageWhoseHeaderDisagreesWithItsLengthIsDroppedAndCounted)
{
    struct Case {
        const char *name;
        Bytes message;
    };
    // Used below as the valid message: its header's 50 bytes match the 50 it holds.
    Bytes tooLong = exporter::vrlPacket(VRL_FM_DATA, 1, Bytes(34, 1));
    tooLong.resize(50); // header says 50 bytes, 50 - 16 = 34 payload: fine
    // 84 + 16 = 100 bytes promised, cut to 50.
    Bytes headerSaysMore = exporter::vrlPacket(VRL_FM_DATA, 1, Bytes(84, 1));
    headerSaysMore.resize(50);
    // 10 + 16 = 26 bytes promised, padded with 0xEE to 40.
    Bytes headerSaysLess = exporter::vrlPacket(VRL_FM_DATA, 1, Bytes(10, 1));
    headerSaysLess.resize(40, 0xEE);
    // Each case is a single segment that must be dropped and counted as one dropped message.
    const Case cases[] = {
        {"shorter than a header", Bytes(8, 0x55)},
        {"header promises more than arrived", headerSaysMore},
        {"more arrived than the header says", headerSaysLess},
    };
    Rig rig;
    rig.cfg.retransmitWindow = 0;
    // A big packet first, so the pool's buffer holds old bytes a short
    // message could be read with.
    rig.pool.addToFreeList(rig.pool.getFreePacket(200));
    // Each segment takes the next number, so none is refused as a repeat.
    uint16_t s = 0;
    uint64_t dropped = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Segment seg;
        seg.seq = s++;
        seg.payload = c.message;
        testing::internal::CaptureStdout();
        EXPECT_EQ(rig.give(seg), nullptr);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(rig.r.getDroppedMessages(), ++dropped);
        EXPECT_EQ(rig.pool.getFreeListCount(), 1u) << "the pool packet goes back";
    }
    Segment good;
    good.seq = s++;
    good.payload = tooLong;
    packet *p = rig.give(good);
    ASSERT_NE(p, nullptr);
    rig.release(p);

    // A segment with no payload is refused for its length of 0.
    Segment empty;
    empty.seq = s++;
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.give(empty), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("invalid length (0)"), std::string::npos);
}

TEST(E2xReassembler, KeepsWhatIncompleteMessagesHoldBounded)
{
    {
        SCOPED_TRACE("a message growing past 65535 bytes");
        Rig rig;
        rig.cfg.retransmitWindow = 0;
        // Message 1's first piece, 40000 bytes, at S 0.
        EXPECT_EQ(rig.give(piece(exporter::SEG_FIRST, 0, 1, 1, 40000)), nullptr);
        EXPECT_EQ(rig.give(piece(exporter::SEG_FIRST, 5, 1, 1, 100)), nullptr) << "another message under the number";
        testing::internal::CaptureStdout();
        // Its second piece at S 1 takes the S 0 message to 80000 bytes, past 65535, so both of its
        // segments go. The first piece at S 5 belongs to another message and stays.
        EXPECT_EQ(rig.give(piece(exporter::SEG_MIDDLE, 1, 1, 2, 40000)), nullptr);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Message 1 grew past 65535 bytes: dropped 2 segments"),
                  std::string::npos);
        EXPECT_EQ(rig.r.getActiveReassemblyCount(), 1u) << "the other message's piece stays";
        EXPECT_EQ(rig.r.getDroppedMessages(), 1u);
        // The dropped message's two segments are counted free again.
        EXPECT_EQ(rig.r.getFreeSegmentCount(), 2u);
    }
    {
        SCOPED_TRACE("more messages begun than may be held");
        Rig rig;
        rig.cfg.retransmitWindow = 0;
        // Every other number, so each message's second piece may still come.
        for (uint16_t m = 0; m <= e2x_reassembler::MAX_ACTIVE_REASSEMBLIES; m++)
            rig.give(piece(exporter::SEG_FIRST, static_cast<uint16_t>(2 * m), m, 1, 10));
        // One first piece more than allowed, for messages 0 to MAX_ACTIVE_REASSEMBLIES, leaves the
        // count at the limit with one message dropped.
        EXPECT_EQ(rig.r.getActiveReassemblyCount(), e2x_reassembler::MAX_ACTIVE_REASSEMBLIES);
        EXPECT_EQ(rig.r.getDroppedMessages(), 1u);
        // The newest, waiting furthest ahead, gave way: message 0 is still held.
        EXPECT_EQ(rig.give(piece(exporter::SEG_LAST, 1, 0, 2, 6)), nullptr) << "10 + 6 bytes is no VRL packet";
        // Message 0 completes with its 6-byte last piece; 16 bytes make no VRL packet, so it is
        // dropped too and its context freed.
        EXPECT_EQ(rig.r.getDroppedMessages(), 2u);
        EXPECT_EQ(rig.r.getActiveReassemblyCount(), e2x_reassembler::MAX_ACTIVE_REASSEMBLIES - 1);
    }
    {
        SCOPED_TRACE("more bytes held than may be, in messages under one number");
        Rig rig;
        rig.cfg.retransmitWindow = 0;
        const uint32_t pieceBytes = 60000;
        // As many 60000-byte first pieces as fit under MAX_HELD_BYTES, all under message number 1
        // at even S.
        const uint16_t fit = static_cast<uint16_t>(e2x_reassembler::MAX_HELD_BYTES / pieceBytes);
        testing::internal::CaptureStdout();
        for (uint16_t k = 0; k < fit; k++)
            rig.give(piece(exporter::SEG_FIRST, static_cast<uint16_t>(2 * k), 1, 1, pieceBytes));
        // The count stays at one, though each first piece begins its own message.
        EXPECT_EQ(rig.r.getActiveReassemblyCount(), 1u);
        // One piece more passes the byte bound, and every message under the number is given up:
        // fit + 1 dropped, none active.
        rig.give(piece(exporter::SEG_FIRST, static_cast<uint16_t>(2 * fit), 1, 1, pieceBytes));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(rig.r.getActiveReassemblyCount(), 0u);
        EXPECT_EQ(rig.r.getDroppedMessages(), fit + 1u) << "one message for each first piece";
    }
    {
        SCOPED_TRACE("more segments held than may be");
        Rig rig;
        rig.cfg.retransmitWindow = 0;
        // MAX_HELD_SEGMENTS + 1 middle pieces of message 9, each with its own piece number, pass
        // the segment bound, so the message is dropped once.
        for (uint16_t s = 0; s <= e2x_reassembler::MAX_HELD_SEGMENTS; s++)
            rig.give(piece(exporter::SEG_MIDDLE, s, 9, static_cast<uint16_t>(s + 2), 1));
        EXPECT_EQ(rig.r.getActiveReassemblyCount(), 0u);
        EXPECT_EQ(rig.r.getDroppedMessages(), 1u);
    }
}

TEST(E2xReassembler, StatisticsTextAndClearing)
{
    Rig rig;
    Segment bad = Rig::singleSegment(1);
    bad.corruptCrc = true;
    // The bad-CRC segment counts only as a CRC error, so Received Segments is 1, from segment 2.
    rig.give(bad);
    rig.release(rig.single(2));
    char text[512];
    const int n = rig.r.printStatistics(text, sizeof(text));
    EXPECT_EQ(std::string(text),
              "  E2X Encapsulation:\n"
              "    Received Segments:           1\n"
              "    Segment CRC Errors:          1\n"
              "    Retransmissions:             0\n"
              "    Retx Timeouts:               0\n"
              "    Duplicate Segments:          0\n");
    EXPECT_EQ(n, static_cast<int>(strlen(text)));
    char small[20];
    // In 20 bytes, 19 characters and the terminator fit; the return is what was written, 19, not
    // the full length.
    EXPECT_EQ(rig.r.printStatistics(small, sizeof(small)), 19);
    EXPECT_EQ(std::string(small), std::string(text).substr(0, 19));
    // Clearing zeroes the counters shown in the text.
    rig.r.clearStatistics();
    EXPECT_EQ(rig.r.getReceivedSegments(), 0u);
    EXPECT_EQ(rig.r.getCrcErrors(), 0u);
}

TEST_F(OnBoardTime, WindowEntriesAndContextsExpireInWholeSeconds)
{
    struct Case {
        int fifoInitThreshold;
        uint64_t windowSec, contextSec; // the whole second at which each goes
    };
    // For each fifoInitThreshold, the whole seconds after t0 at which an entry and a context made
    // at t0 expire.
    const Case cases[] = {{5, 2, 4}, {11, 3, 5}, {0, 2, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fifoInitThreshold);
        rig.r.reset();
        rig.cfg.retransmitWindow = 0;
        rig.cfg.fifoInitThreshold = c.fifoInitThreshold;
        // 100 s ahead, rounded down to a whole second, so the one-tick steps below land on either
        // side of a second's boundary.
        at(kernel.now() / kSec * kSec + 100 * kSec); // the start of a whole second
        const uint64_t t0 = kernel.now();
        // Message 1's first piece at S 10 makes both an entry and a context.
        rig.give(piece(exporter::SEG_FIRST, 10, 1, 1, 10));
        at(t0 + c.windowSec * kSec - 1);
        // S 12, one tick before entry 10's second, skips 11 and belongs to message 2.
        rig.give(piece(exporter::SEG_MIDDLE, 12, 2, 2, 10));
        const uint64_t timeouts = rig.r.getRetxTimeouts();
        // Exactly on the boundary, when entry 10 must go but entry 12, made later, must not.
        at(t0 + c.windowSec * kSec);
        rig.give(piece(exporter::SEG_MIDDLE, 13, 2, 3, 10));
        EXPECT_EQ(rig.r.getRetxTimeouts(), timeouts + 1) << "entry 10 went, 12 stayed";

        at(t0 + c.contextSec * kSec - 1);
        rig.give(piece(exporter::SEG_MIDDLE, 14, 2, 4, 10));
        EXPECT_EQ(rig.r.getActiveReassemblyCount(), 2u);
        // On the context's second, message 1's context expires while message 2's stays.
        at(t0 + c.contextSec * kSec);
        rig.give(piece(exporter::SEG_MIDDLE, 15, 2, 5, 10));
        EXPECT_EQ(rig.r.getActiveReassemblyCount(), 1u) << "message 1 went with its segment";
    }
}

TEST_F(OnBoardTime, APieceArrivingAfterItsMessageExpiredStartsAfresh)
{
    rig.cfg.fifoInitThreshold = 0;
    EXPECT_EQ(rig.give(piece(exporter::SEG_FIRST, 5, 1, 1, 10)), nullptr);
    rig.give(piece(exporter::SEG_MIDDLE, 7, 1, 3, 10));
    // Entries for 5 and 7, with 6 missing between them.
    EXPECT_EQ(rig.r.getWindowCount(), 2u);
    // By 4 s both entries have expired, and so has message 1's context.
    at(4 * kSec);
    // The missing piece arrives late: its entries expired, so it passes the
    // window, but the context it belonged to is gone with its segments.
    EXPECT_EQ(rig.give(piece(exporter::SEG_MIDDLE, 6, 1, 2, 10)), nullptr);
    EXPECT_EQ(rig.r.getRetxTimeouts(), 2u);
    EXPECT_EQ(rig.r.getWindowCount(), 1u) << "the late piece starts an empty window";
    EXPECT_EQ(rig.r.getActiveReassemblyCount(), 1u) << "a new context for the late piece only";
    rig.r.clearStatistics();
    EXPECT_EQ(rig.r.getRetxTimeouts(), 2u) << "counted for the life of the process";
    rig.r.reset();
    EXPECT_EQ(rig.r.getActiveReassemblyCount(), 0u);
    EXPECT_EQ(rig.r.getWindowCount(), 0u);
}

TEST_F(OnBoardTime, ARepeatedPieceAfterItsEntryExpiredIsRefusedByTheContext)
{
    // No requests, so only expiry moves the window.
    rig.cfg.retransmitWindow = 0;
    exporter::ExporterPeer cutter;
    cutter.setNextSeq(100);
    const Bytes vrl = exporter::vrlPacket(VRL_FM_DATA, 9, Bytes(2000, 4));
    const std::vector<Segment> segs = cutter.cut(vrl, 870); // S 100..102
    EXPECT_EQ(rig.give(segs[0]), nullptr);
    at(2 * kSec + 500 * kMs); // entry 100 expires; the context lives on
    // The repeat passes the expired window, reaches the still-live context and is refused there.
    EXPECT_EQ(rig.give(segs[0]), nullptr);
    EXPECT_EQ(rig.r.getFreeSegmentCount(), 1u) << "the repeat went back to the free list";
    // The other two pieces then complete the packet, unharmed by the repeat.
    EXPECT_EQ(rig.give(segs[1]), nullptr);
    packet *p = rig.give(segs[2]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(bytesOf(p), vrl);
    rig.release(p);
}

TEST_F(OnBoardTime, RequestsKeepTheirSpacingButAlwaysGoAfterTwoSeconds)
{
    at(1 * kSec);
    rig.release(rig.single(0));
    rig.release(rig.single(4)); // first request: 1, 3, 2
    at(1 * kSec + 50 * kMs);
    rig.release(rig.single(8)); // too soon after it
    EXPECT_EQ(requests().size(), 1u);
    // 150 ms after the first request; 8 and 9 now leave 5-7 missing as well.
    at(1 * kSec + 150 * kMs);
    rig.release(rig.single(9));
    const auto asked = requests();
    ASSERT_EQ(asked.size(), 2u);
    // Six missing, 1, 2, 3, 5, 6 and 7: the lowest first, then the rest from the top down.
    EXPECT_EQ(asked[1], (std::vector<uint32_t>{1, 7, 6, 5, 3, 2}));

    // 5000000 microseconds is 5 s.
    rig.cfg.retransmitSpacing = 5000000;
    at(2 * kSec + 900 * kMs);
    rig.release(rig.single(10));
    EXPECT_EQ(requests().size(), 2u) << "1.75 s is less than 5 s";
    at(3 * kSec + 150 * kMs); // the entries of second 1 expire; 10 stays
    // 14 leaves 11-13 missing. The gaps of second 1 are gone with their entries, so only these
    // three are asked for.
    rig.release(rig.single(14));
    const auto later = requests();
    ASSERT_EQ(later.size(), 3u) << "two whole seconds on, whatever the spacing";
    EXPECT_EQ(later[2], (std::vector<uint32_t>{11, 13, 12}));
}

// A number beyond the reach is taken only once the numbers the window
// follows have stopped coming: a number taken within the reach, new or
// filling a hole, keeps it out for 150 ms, while a repeat or a number the
// window has passed is no sign of the stream going on. Then the second of a
// run is taken, and the window starts again just behind the run's first
// number, so that the run's refused numbers, and nothing the exporter may
// never have sent, are asked for.
TEST_F(OnBoardTime, AStreamThatMovedOnIsTakenOnlyOnceTheNumbersFollowedStop)
{
    const int none = -1;
    struct Case {
        const char *name;
        int before;       // given just before the run's first number
        uint64_t quietMs; // from then to the run's second
        bool taken;
    };
    // Each case comes 300 ms after 0-12. The first case's 130 ms is enough, since nothing within
    // the reach has come since t0.
    const Case cases[] = {
        {"nothing within the reach for 150 ms", none, 130, true},
        {"a new number 149 ms before", 20, 149, false},
        {"a new number 150 ms before", 20, 150, true},
        {"the hole filled 149 ms before", 8, 149, false},
        {"a repeat 149 ms before", 5, 149, true},
        {"a number 511 behind the head 149 ms before", 7 - 511, 149, true},
        {"a number 512 behind the head 149 ms before", 7 - 512, 149, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rig.r.reset();
        // Drops the last case's requests so that asked.back() below belongs to this case.
        rig.peer.serviceRequests();
        rig.peer.reset();
        const uint64_t t0 = kernel.now() + kSec;
        at(t0);
        // Giving every number but 8 leaves the head at 7, with 3000 far beyond the reach.
        for (uint16_t s = 0; s <= 12; s++) // 8 missing: the head is 7
            if (s != 8)
                rig.release(rig.single(s));
        at(t0 + 300 * kMs);
        testing::internal::CaptureStdout();
        if (c.before != none)
            rig.release(rig.single(static_cast<uint16_t>(c.before)));
        rig.release(rig.single(3000));
        at(t0 + 300 * kMs + c.quietMs * kMs);
        rig.release(rig.single(3001));
        testing::internal::GetCapturedStdout();
        // 3000 is always refused, and 3001 is refused as well while the stream still counts as
        // going. A number 512 behind the head is itself out of reach and refused; 511 behind is
        // not.
        EXPECT_EQ(rig.r.getFarSegments(), (c.taken ? 1u : 2u) + (c.before == 7 - 512 ? 1u : 0u));
        if (!c.taken)
            continue;
        EXPECT_EQ(rig.r.getWindowCount(), 2u);
        // 3002 moves the front and brings the request for the refused 3000.
        rig.release(rig.single(3002));
        const auto asked = requests();
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back(), (std::vector<uint32_t>{3000}));
    }
}

// An exporter that restarts its numbering is followed once its old numbers
// have stopped for 150 ms, wherever its new numbers lie: far ahead of the
// window, far behind it, or half the space away.
TEST_F(OnBoardTime, AnExporterThatRestartsItsNumberingIsFollowedWhereverItsNumbersLie)
{
    // A packet period of 92.88 ms; numbers go out at a third of it, about 31 ms apart.
    const uint64_t period = 92880000;
    // 20000 and 40000 past 29, the last old number; half the 65536 space from it; and 100 behind
    // it.
    for (const uint16_t restart : {uint16_t(20029), uint16_t(40029), uint16_t(29 + 32768), uint16_t(29 - 100)}) {
        SCOPED_TRACE(restart);
        rig.r.reset();
        // The last old number just after a whole second: its entry lives
        // longest.
        const uint64_t last = (kernel.now() / kSec + 2) * kSec + kMs;
        for (uint16_t s = 0; s < 30; s++) {
            // Old numbers 0-29, the last of them at last.
            at(last - (29 - s) * period / 3);
            rig.release(rig.single(s));
        }
        uint64_t followed = 0;
        testing::internal::CaptureStdout();
        // At most 90 new numbers, about 2.8 s of them, stopping at the first that comes out.
        for (uint16_t k = 0; k < 90 && !followed; k++) {
            at(last + (k + 1) * period / 3);
            packet *p = rig.single(static_cast<uint16_t>(restart + k));
            if (p)
                followed = kernel.now();
            rig.release(p);
        }
        testing::internal::GetCapturedStdout();
        ASSERT_NE(followed, 0u);
        // Within 150 ms of quiet plus one sending interval, about 181 ms.
        EXPECT_LE(followed - last, 150 * kMs + period / 3);
    }
}

// Forged numbers that moved the window during an outage of the stream, and
// then every number around its new front but the two that would let its
// head and front move, fill it as far as it goes; a barrage of numbers near
// the stream and anywhere follows. The window never holds more than twice
// its reach, and no segment costs its walks more than a few times that.
TEST_F(OnBoardTime, TheWindowHoldsNoMoreThanTwiceItsReachWhateverArrives)
{
    const uint32_t reach = stream_reach::REACH;
    uint32_t largest = 0;
    uint64_t costliest = 0;
    // Gives s and records the window's largest size and the most walk steps any one segment cost.
    const auto give = [&](uint16_t s) {
        const uint64_t before = rig.r.getWindowSteps();
        testing::internal::CaptureStdout();
        rig.release(rig.single(s));
        testing::internal::GetCapturedStdout();
        largest = std::max(largest, rig.r.getWindowCount());
        costliest = std::max(costliest, rig.r.getWindowSteps() - before);
    };
    uint64_t t = kSec;
    // A stream 0-29, 31 ms apart, for the window to follow.
    for (uint16_t s = 0; s < 30; s++) {
        at(t += 31 * kMs);
        give(s);
    }
    // A run as long as the reach, refused beside the stream, then its next
    // number once the stream stopped: the window starts again a reach
    // behind it.
    const uint16_t step = stream_reach::FOLLOWING_STEP;
    // Numbers from 20000, FOLLOWING_STEP apart and spanning the reach, refused while the stream is
    // recent.
    for (uint16_t k = 0; k <= reach / step; k++)
        give(static_cast<uint16_t>(20000 + k * step));
    const uint16_t mover = static_cast<uint16_t>(20000 + (reach / step + 1) * step);
    // After 200 ms the stream has stopped, so mover is taken.
    at(t += 200 * kMs);
    give(mover);
    const uint16_t head = static_cast<uint16_t>(mover - (reach - 1));
    // Every number from head + 2 to mover + reach - 1 except mover + 1; head + 1 and mover + 1 are
    // the two that would move the head and the front.
    for (uint16_t s = static_cast<uint16_t>(head + 2); s != static_cast<uint16_t>(mover + reach); s++)
        if (s != static_cast<uint16_t>(mover + 1))
            give(s);
    EXPECT_GE(largest, 2 * reach - 4) << "filled as far as it goes";
    EXPECT_LE(largest, 2 * reach);

    // A fixed seed, so the barrage repeats from run to run.
    std::mt19937 random(39);
    uint16_t near = mover;
    for (int i = 0; i < 20000; i++) {
        // Every 50 numbers, 93 ms pass, near moves on by 3 and pending requests are drained.
        if (i % 50 == 0) {
            at(t += 93 * kMs);
            near = static_cast<uint16_t>(near + 3);
            rig.peer.serviceRequests();
        }
        const uint32_t r = random();
        // Odd turns land anywhere in the space; even turns fall from 1100 below near to 1099 above
        // it.
        give(static_cast<uint16_t>(i % 2 ? r : near + static_cast<int>(r % 2200) - 1100));
    }
    EXPECT_LE(largest, 2 * reach);
    // No segment may cost more than five times the window's bound in steps.
    EXPECT_LE(costliest, 5 * 2 * reach);
}

} // namespace
