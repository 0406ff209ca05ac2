// The segmentor's cutting and numbering, the shaper's budgets, send times
// and retransmission rules, and the statistics block, on the board clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/packet.h"
#include "e2xencap/e2x_config.h"
#include "e2xencap/e2x_scheduler.h"
#include "e2xencap/e2x_segmentor.h"
#include "e2xencap/e2x_statistics.h"
#include "e2xencap/test/relay_rig.h"
#include "link/e2x_segment.h"
#include "platform/host/syslog_capture.h"

namespace relaytest {
namespace {

// Fixture joining one segmentor and one shaper on a shared config and statistics block, with time
// driven by the kernel: kernel.advance moves the clock that ages, deadlines and send times are
// measured against.
class Shaping : public host::test::BoardTest {
protected:
    sim::Kernel kernel;
    e2x_config cfg;
    e2x_statistics stats;
    // Both hold the config's address, so a field a test changes later, such as
    // enableTimeScheduling or retransmitBufferDepth, reaches both at once.
    e2x_segmentor segmentor{&cfg};
    e2x_scheduler shaper{&cfg};

    void SetUp() override
    {
        // The two are linked both ways before any segment is cut; the shaper's middle partner is
        // left null, so the tests follow segments through its queues.
        segmentor.setFriends(&shaper, &stats);
        shaper.setFriends(&segmentor, nullptr, &stats);
        // The config's defaults must be accepted; at 300000 and 150000 bit/s they give the cycle
        // budgets of 3480 and 1740 bytes that later tests count against.
        ASSERT_EQ(shaper.setBandwidth(cfg.maxBandwidth, cfg.mainBandwidth), 0);
    }

    // Cuts one VRL packet numbered 77 and returns the segment list from head to tail. The packet
    // is deleted before any segment is read, and the count the segmentor returns must match the
    // list.
    std::vector<e2x_segment *> cut(uint32_t type, unsigned payload)
    {
        packet *p = makePacket(vrlBytes(type, 77, payload));
        const int n = segmentor.segmentE2XPacket(p);
        delete p;
        std::vector<e2x_segment *> out;
        for (LinkedListItem *i = segmentor.getSegmentList()->getHead(); i; i = i->getNext())
            out.push_back(static_cast<e2x_segment *>(i));
        EXPECT_EQ(static_cast<size_t>(n), out.size());
        return out;
    }

    // Sends n one-segment packets and returns their S, all in the packet
    // buffer and 25 ms old, so that they may be asked for again.
    std::vector<unsigned> sendSome(int n)
    {
        std::vector<unsigned> seqs;
        for (int i = 0; i < n; i++) {
            // A one-segment packet takes the segmentor's current S, so S is read before cutting.
            seqs.push_back(segmentor.getSeqNum());
            cut(VRL_FM_DATA, 100);
            shaper.takeNewSegments();
        }
        shaper.scheduleNewSegments();
        shaper.serviceTransmitQueue(1);
        // 25 ms clears the 20 ms within which a retransmission request is not queued.
        kernel.advance(25 * kMs);
        return seqs;
    }
};

// One packet to cut and, for each resulting segment in order, its expected type and L.
struct CutCase {
    uint32_t type;
    unsigned payload;
    std::vector<unsigned> types;
    std::vector<unsigned> lengths;
};

TEST_F(Shaping, PacketsAreCutIntoNumberedSegmentsOfTheShapersSize)
{
    EXPECT_EQ(shaper.getMaxSegmentSize(), 870u);
    // Each packet is a 16-byte VRL header plus payload: 1724+16 = 1740 fills two segments exactly,
    // 854+16 = 870 fits one, 855+16 = 871 spills one byte into a second, an empty payload leaves
    // the header alone, 2600+16 = 2616 = 3×870+6 takes four, and a 16-byte clock payload makes one
    // 32-byte clock segment.
    const CutCase cases[] = {
        {VRL_FM_DATA, 1724, {E2X_SEG_FIRST, E2X_SEG_LAST}, {870, 870}},
        {VRL_FM_DATA, 870 - 16, {E2X_SEG_SINGLE}, {870}},
        {VRL_FM_DATA, 870 - 15, {E2X_SEG_FIRST, E2X_SEG_LAST}, {870, 1}},
        {VRL_FM_DATA, 0, {E2X_SEG_SINGLE}, {16}},
        {VRL_FM_DATA, 2600, {E2X_SEG_FIRST, E2X_SEG_MIDDLE, E2X_SEG_MIDDLE, E2X_SEG_LAST}, {870, 870, 870, 6}},
        {VRL_CLOCK, 16, {E2X_SEG_CLOCK}, {32}},
    };
    for (const CutCase &c : cases) {
        // Starting S at 65534 and the message number at 65535 makes both wrap inside a case: four
        // segments carry S 65534, 65535, 0, 1, and after a data packet the message number reads 0.
        segmentor.setSeqNum(65534);
        segmentor.setMsgNum(65535);
        const std::vector<e2x_segment *> segs = cut(c.type, c.payload);
        ASSERT_EQ(segs.size(), c.types.size()) << c.payload;
        const Bytes whole = vrlBytes(c.type, 77, c.payload);
        Bytes joined;
        for (size_t i = 0; i < segs.size(); i++) {
            e2x_segment *s = segs[i];
            EXPECT_EQ(s->getType(), c.types[i]);
            EXPECT_EQ(s->getLength(), c.lengths[i]);
            // Segment numbers count from 1 within a packet, and every segment of a packet shares
            // its message number.
            EXPECT_EQ(s->getSegNum(), i + 1);
            EXPECT_EQ(s->getMsgNum(), 65535u);
            EXPECT_EQ(s->getVersion(), 2u);
            EXPECT_EQ(s->getData()[2], 0) << "reserved byte";
            // A clock segment carries S 0 and high priority and uses neither counter, as the
            // checks after the loop confirm.
            if (c.type == VRL_CLOCK) {
                EXPECT_EQ(s->getSeq(), 0u);
                EXPECT_EQ(s->highPriority, 1u);
            } else {
                EXPECT_EQ(s->getSeq(), (65534u + i) & 0xFFFF) << "S wraps";
                EXPECT_EQ(s->highPriority, 0u);
            }
            EXPECT_TRUE(s->checkCrc());
            // Joining the payloads in order must give back the whole VRL packet, header included.
            joined.insert(joined.end(), s->getPayload(), s->getPayload() + s->getLength());
        }
        EXPECT_EQ(joined, whole);
        if (c.type == VRL_CLOCK) {
            EXPECT_EQ(segmentor.getSeqNum(), 65534u);
            EXPECT_EQ(segmentor.getMsgNum(), 65535u);
        } else {
            EXPECT_EQ(segmentor.getSeqNum(), (65534u + segs.size()) & 0xFFFF);
            EXPECT_EQ(segmentor.getMsgNum(), 0u);
        }
    }
}

TEST_F(Shaping, SpareSegmentsAreReusedBestFitAndCleanOfOldBytes)
{
    // One spare too small for 870 bytes and two equal fits, each filled with 0xa5 so leftover
    // bytes would show.
    for (unsigned capacity : {100u, 900u, 900u}) {
        e2x_segment *s = new e2x_segment(capacity);
        memset(s->getData(), 0xa5, capacity);
        segmentor.releaseSegment(s);
    }
    // The second free item is the first 900-byte spare, which a best fit picks ahead of its equal
    // twin.
    const e2x_segment *firstBig = static_cast<const e2x_segment *>(segmentor.getFreeList()->getHead()->getNext());
    const std::vector<e2x_segment *> segs = cut(VRL_FM_DATA, 870 - 16);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0], firstBig);
    EXPECT_EQ(segs[0]->getLength(), 870u);
    // The reserved byte reads 0 though the reused storage held 0xa5.
    EXPECT_EQ(segs[0]->getData()[2], 0);
    EXPECT_EQ(segmentor.getFreeList()->getCount(), 2u);
    // Popping hands the segment to the test, which then deletes it; an empty list pops null.
    EXPECT_EQ(segmentor.popSegment(), segs[0]);
    EXPECT_EQ(segmentor.popSegment(), nullptr);
    delete segs[0];
}

TEST_F(Shaping, APacketIsNeverReadPastItsBuffer)
{
    // The header claims more payload than the buffer holds.
    Bytes bytes = vrlBytes(VRL_FM_DATA, 5, 100);
    packet *p = makePacket(bytes);
    // The packet claims 5000 bytes but holds 16+100 = 116, and the segment takes 116.
    p->setLength(5000);
    const int n = segmentor.segmentE2XPacket(p);
    delete p;
    ASSERT_EQ(n, 1);
    const e2x_segment *s = static_cast<const e2x_segment *>(segmentor.getSegmentList()->getHead());
    EXPECT_EQ(s->getLength(), 116u);
}

TEST_F(Shaping, BandwidthsBelow1000BitsAreRefusedAndTheOldOnesKept)
{
    // Budgets are bits per second times 0.0116 s (the 92.8 ms cycle over 8 bits), truncated:
    // 512000 gives 5939, 160000 gives 1856, 1000 gives 11.6 → 11, the largest int 24910810.
    // Refused rows return -1 and keep 5939 and 1856 from the previous accepted call.
    struct Case {
        int maxBps, mainBps, result, maxBytes;
        unsigned mainBytes;
    } cases[] = {
        {300000, 150000, 0, 3480, 1740},
        {512000, 160000, 0, 5939, 1856},
        {999, 150000, -1, 5939, 1856},
        {300000, 0, -1, 5939, 1856},
        {-5, 150000, -1, 5939, 1856},
        {1000, 1000, 0, 11, 11},
        {2147483647, 2147483647, 0, 24910810, 24910810},
    };
    ASSERT_EQ(shaper.setBandwidth(512000, 160000), 0);
    for (const Case &c : cases) {
        EXPECT_EQ(shaper.setBandwidth(c.maxBps, c.mainBps), c.result) << c.maxBps << " " << c.mainBps;
        EXPECT_EQ(shaper.getMaxBytes(), c.maxBytes) << c.maxBps;
        EXPECT_EQ(shaper.getMainBytes(), c.mainBytes) << c.mainBps;
        // Even an 11-byte budget leaves a nonzero segment size.
        EXPECT_GT(shaper.getMaxSegmentSize(), 0u);
    }
}

TEST_F(Shaping, OneCycleTakesRetransmissionsFirstWithinTheBudgets)
{
    // Three main segments and one retransmission of L 870 each.
    for (int i = 0; i < 3; i++) {
        cut(VRL_FM_DATA, 870 - 16);
        shaper.takeNewSegments();
    }
    // The first becomes the retransmission: it is sent, then asked for.
    srand(7);
    // The same seed is set again before scheduling, so the shaper's own draw is expected to give
    // this off, the byte offset at which its cycle starts.
    const unsigned off = static_cast<unsigned>(rand()) % 870;
    // One earlier cycle sends the first segment; the others wait for theirs.
    cfg.enableTimeScheduling = 0;
    e2x_segment *first = static_cast<e2x_segment *>(shaper.getMainQueue()->getHead());
    const unsigned firstSeq = first->getSeq();
    shaper.scheduleNewSegments();
    shaper.serviceTransmitQueue(0);
    ASSERT_EQ(shaper.getPacketBuffer()->getCount(), 2u);
    // Two went: the budget of 1740 is passed only by the segment that
    // crossed it.
    cut(VRL_FM_DATA, 870 - 16);
    shaper.takeNewSegments();
    cut(VRL_FM_DATA, 870 - 16);
    shaper.takeNewSegments();
    EXPECT_EQ(shaper.getMainQueue()->getCount(), 3u);

    // Past the 20 ms guard the first sent segment can be asked for: 1 is returned, it is queued
    // and counted.
    kernel.advance(25 * kMs);
    EXPECT_EQ(shaper.retransmitSegment(firstSeq), 1);
    EXPECT_EQ(shaper.getRetransmitQueue()->getCount(), 1u);
    EXPECT_EQ(stats.retransmitCount, 1u);

    cfg.enableTimeScheduling = 1;
    const int borrowedBefore = shaper.getBorrowedBytes();
    ASSERT_EQ(borrowedBefore, 0);
    srand(7);
    // The clock is read after reseeding and before scheduling with no time passing between, so
    // each send time is this instant plus its offset.
    timeval now;
    gettimeofday(&now, nullptr);
    shaper.scheduleNewSegments();
    const LinkedList *tx = shaper.getTransmitQueue();
    // The retransmission goes first, then two main segments; the third main segment waits.
    ASSERT_EQ(tx->getCount(), 3u);
    // Offsets in µs at 300000 bit/s are bytes×8000/300, so a 934-byte segment (870 plus 64 of
    // overhead) takes 24906 µs after the start at off.
    const uint32_t t0 = off * 8000 / 300;
    const uint32_t t1 = t0 + 934 * 8000 / 300;
    // The third follows the second by a tenth of that: 2490 µs.
    const uint32_t t2 = t1 + 934 * 8000 / 300 / 10;
    const uint32_t expected[] = {t0, t1, t2};
    unsigned i = 0;
    for (LinkedListItem *item = tx->getHead(); item; item = item->getNext(), i++) {
        const e2x_segment *s = static_cast<const e2x_segment *>(item);
        EXPECT_EQ(s->sendAt.tv_sec, now.tv_sec);
        EXPECT_EQ(s->sendAt.tv_usec, now.tv_usec + static_cast<suseconds_t>(expected[i])) << i;
    }
    EXPECT_EQ(static_cast<const e2x_segment *>(tx->getHead())->getSeq(), firstSeq);
    EXPECT_EQ(shaper.getMainQueue()->getCount(), 1u);
    // off + 934 retransmitted + 1868 main stays under 3480: nothing borrowed.
    EXPECT_EQ(shaper.getBorrowedBytes(), off + 934 + 1868 > 3480 ? static_cast<int>(off + 934 + 1868 - 3480) : 0);

    // Only what is due goes out; the rest waits for its time.
    kernel.advance(static_cast<uint64_t>(t1) * 1000);
    // At t1 the first two are due and leave; the one at t2 stays.
    shaper.serviceTransmitQueue(0);
    EXPECT_EQ(tx->getCount(), 1u);
    kernel.advance(static_cast<uint64_t>(t2 - t1) * 1000);
    shaper.serviceTransmitQueue(0);
    EXPECT_EQ(tx->getCount(), 0u);
}

TEST_F(Shaping, ARetransmissionIsRefusedWithin20MsAndAfterTheBufferDepth)
{
    cfg.retransmitBufferDepth = 2;
    cut(VRL_FM_DATA, 100);
    shaper.takeNewSegments();
    shaper.scheduleNewSegments();
    shaper.serviceTransmitQueue(1);
    ASSERT_EQ(shaper.getPacketBuffer()->getCount(), 1u);
    const unsigned s = static_cast<const e2x_segment *>(shaper.getPacketBuffer()->getHead())->getSeq();

    // At 10 ms the segment is found, so 1 is returned, but it is too recent to queue.
    kernel.advance(10 * kMs);
    EXPECT_EQ(shaper.retransmitSegment(s), 1);
    EXPECT_EQ(shaper.getRetransmitQueue()->getCount(), 0u) << "10 ms after its sending";
    kernel.advance(10 * kMs);
    EXPECT_EQ(shaper.retransmitSegment(s), 1);
    EXPECT_EQ(shaper.getRetransmitQueue()->getCount(), 1u) << "20 ms after its sending";
    EXPECT_EQ(shaper.retransmitSegment(s), 1) << "already queued: found, not queued again";
    EXPECT_EQ(shaper.getRetransmitQueue()->getCount(), 1u);
    // An S matching nothing buffered returns 0.
    EXPECT_EQ(shaper.retransmitSegment(s + 70000), 0);

    shaper.scheduleNewSegments();
    shaper.serviceTransmitQueue(1);
    ASSERT_EQ(shaper.getPacketBuffer()->getCount(), 1u);
    // The resend leaves it buffered with a transmission count of 2.
    EXPECT_EQ(static_cast<const e2x_segment *>(shaper.getPacketBuffer()->getHead())->ntx, 2u);

    // Age counts from the creation: two seconds later the next buffered
    // segment trims it.
    kernel.advance(2000 * kMs);
    cut(VRL_FM_DATA, 100);
    shaper.takeNewSegments();
    shaper.scheduleNewSegments();
    shaper.serviceTransmitQueue(1);
    EXPECT_EQ(shaper.getPacketBuffer()->getCount(), 1u);
    // The trimmed segment, sent twice, is counted in the histogram's slot for two transmissions.
    EXPECT_EQ(stats.txHistogram[2], 1u);
    kernel.advance(25 * kMs);
    EXPECT_EQ(shaper.retransmitSegment(s), 0);
    EXPECT_EQ(shaper.getRetransmitQueue()->getCount(), 0u);
}

// S of each waiting retransmission, head to tail, for comparing order.
std::vector<unsigned> waiting(const e2x_scheduler &shaper)
{
    std::vector<unsigned> seqs;
    for (LinkedListItem *i = shaper.getRetransmitQueue()->getHead(); i; i = i->getNext())
        seqs.push_back(static_cast<const e2x_segment *>(i)->getSeq());
    return seqs;
}

TEST_F(Shaping, RequestersAreServedInTurnAndASoonerTurnBringsAWaitingSegmentForward)
{
    const std::vector<unsigned> s = sendSome(5);
    ASSERT_EQ(shaper.getPacketBuffer()->getCount(), 5u);
    for (int i = 0; i < 4; i++)
        shaper.retransmitSegment(s[i], 1);
    EXPECT_EQ(waiting(shaper), (std::vector<unsigned>{s[0], s[1], s[2], s[3]}));
    // The second requester's first segment, waiting in the first's fourth
    // turn, comes forward to the first turn; its next one takes the second.
    shaper.retransmitSegment(s[3], 2);
    EXPECT_EQ(waiting(shaper), (std::vector<unsigned>{s[0], s[3], s[1], s[2]}));
    shaper.retransmitSegment(s[4], 2);
    EXPECT_EQ(waiting(shaper), (std::vector<unsigned>{s[0], s[3], s[1], s[4], s[2]}));
    // The first asking again changes nothing.
    shaper.retransmitSegment(s[4], 1);
    EXPECT_EQ(waiting(shaper), (std::vector<unsigned>{s[0], s[3], s[1], s[4], s[2]}));
    // Five queueings are counted; requester 2 asking for the queued s3 and requester 1 repeating
    // s4 add none.
    EXPECT_EQ(stats.retransmitCount, 5u);
}

TEST_F(Shaping, ARetransmissionNotBegunASecondAfterItsRequestIsDroppedAndCounted)
{
    const std::vector<unsigned> s = sendSome(2);
    // Exactly a second after the request: still sent.
    EXPECT_EQ(shaper.retransmitSegment(s[0], 1), 1);
    // The kernel counts nanoseconds, so the µs deadline is scaled by 1000; at exactly the deadline
    // the request is still scheduled.
    kernel.advance(E2X_RETRANSMIT_DEADLINE_US * 1000);
    shaper.scheduleNewSegments();
    EXPECT_EQ(shaper.getTransmitQueue()->getCount(), 1u);
    shaper.serviceTransmitQueue(1);
    EXPECT_EQ(stats.lateRetransmissions, 0u);
    // A microsecond later: dropped, counted and back in the packet buffer,
    // where it can be asked for again.
    EXPECT_EQ(shaper.retransmitSegment(s[1], 1), 1);
    // One µs past the deadline the waiting retransmission is dropped instead of scheduled.
    kernel.advance(E2X_RETRANSMIT_DEADLINE_US * 1000 + 1000);
    shaper.scheduleNewSegments();
    EXPECT_EQ(shaper.getTransmitQueue()->getCount(), 0u);
    EXPECT_EQ(shaper.getRetransmitQueue()->getCount(), 0u);
    EXPECT_EQ(shaper.getPacketBuffer()->getCount(), 2u);
    EXPECT_EQ(stats.lateRetransmissions, 1u);
    EXPECT_EQ(shaper.retransmitSegment(s[1], 1), 1);
    EXPECT_EQ(shaper.getRetransmitQueue()->getCount(), 1u);
}

TEST_F(Shaping, ASegmentWhoseSIsAlreadyBufferedGoesBackToTheSpares)
{
    cut(VRL_FM_DATA, 100);
    shaper.takeNewSegments();
    shaper.scheduleNewSegments();
    shaper.serviceTransmitQueue(1);
    // Stepping S back one, with the uint16_t cast wrapping 0 to 65535, gives the next segment the
    // S already buffered.
    segmentor.setSeqNum(static_cast<uint16_t>(segmentor.getSeqNum() - 1));
    cut(VRL_FM_DATA, 100);
    shaper.takeNewSegments();
    shaper.scheduleNewSegments();
    shaper.serviceTransmitQueue(1);
    EXPECT_EQ(shaper.getPacketBuffer()->getCount(), 1u);
    EXPECT_EQ(segmentor.getFreeList()->getCount(), 1u);
}

TEST(E2xStatistics, BlockListsCountsAndTheHistogramLinesInUse)
{
    e2x_statistics stats;
    char text[512];
    const std::string empty =
        "  E2X Statistics\n"
        "    E2X Packet Count:                  0 packets\n"
        "    Segment Count:                     0 segment\n"
        "    Retransmit Count:                  0 segment\n";
    // print returns the characters written, without the terminator.
    EXPECT_EQ(stats.print(sizeof(text), text), static_cast<int>(empty.size()));
    EXPECT_EQ(std::string(text), empty);

    stats.addPackets(3);
    stats.addSegments(5);
    stats.addRetransmissions(1);
    // Two calls for one transmission and one for three print counts 2 and 1; the call for 8 prints
    // no line.
    stats.addTransmissionCount(1, 1);
    stats.addTransmissionCount(3, 1);
    stats.addTransmissionCount(1, 1);
    stats.addTransmissionCount(8, 1);
    stats.print(sizeof(text), text);
    EXPECT_EQ(std::string(text),
              "  E2X Statistics\n"
              "    E2X Packet Count:                  3 packets\n"
              "    Segment Count:                     5 segment\n"
              "    Retransmit Count:                  1 segment\n"
              "      1 transmissions per segment:   2 segment\n"
              "      3 transmissions per segment:   1 segment\n");

    // Refusals show once they happened, after the histogram.
    stats.refusedFar = 4;
    stats.refusedNoRoom = 2;
    stats.print(sizeof(text), text);
    EXPECT_NE(std::string(text).find("      3 transmissions per segment:   1 segment\n"
                                     "    Refused Far From Stream:           4 packets\n"
                                     "    Refused For Want Of Room:          2 packets\n"),
              std::string::npos)
        << text;
    // No duplicates were refused, so that line is left out.
    EXPECT_EQ(std::string(text).find("Duplicates"), std::string::npos);

    // A short buffer is filled and never passed.
    char small[40];
    memset(small, 'x', sizeof(small));
    // With 30 bytes, 29 characters and a terminator are written and byte 30 is untouched.
    EXPECT_EQ(stats.print(30, small), 29);
    EXPECT_EQ(small[29], '\0');
    EXPECT_EQ(small[30], 'x');

    // clear zeroes counts, histogram and refusals, restoring the empty block.
    stats.clear();
    stats.print(sizeof(text), text);
    EXPECT_EQ(std::string(text), empty);
}

} // namespace
} // namespace relaytest
