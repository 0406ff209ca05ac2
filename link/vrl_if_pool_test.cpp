/*
 * Tests the link's free packet pool through its public calls. getFreePacket hands out the smallest
 * pooled packet whose buffer holds the asked length, or makes a new one of exactly that length
 * when none fits. addToFreeList puts a packet back in ascending capacity order. The helpers
 * release packets into the pool and read the capacities back in list order, and that is how each
 * test checks the ordering. A packet that is handed out stays with the test until it is returned
 * or deleted.
 */
#include "link/vrl_if.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/trace.h"

namespace {

// Releases packets of the given capacities in order, so the last of equal
// capacity is the one released last.
std::vector<packet *> release(vrl_if &link, const std::vector<unsigned> &capacities)
{
    // The pointers are kept only so a test can compare them with what getFreePacket hands back
    // later.
    std::vector<packet *> released;
    for (unsigned c : capacities) {
        packet *p = new packet(c);
        link.addToFreeList(p);
        released.push_back(p);
    }
    return released;
}

std::vector<unsigned> capacities(vrl_if &link)
{
    std::vector<unsigned> out;
    // Walks the free list from its head, so the result shows the list's own order, which is
    // ascending capacity in these tests.
    for (LinkedListItem *i = link.getFreeList()->getHead(); i; i = i->getNext())
        out.push_back(static_cast<packet *>(i)->getBufferSize());
    return out;
}

TEST(FreePacketPool, EmptyPoolMakesAPacketOfExactlyTheLengthAndSaysSo)
{
    vrl_if link;
    // Trace level 5 makes getFreePacket print, and the print is captured to see that a new packet
    // was made. The level is set back to 0 so the later tests stay quiet.
    globalTraceLevel = 5;
    testing::internal::CaptureStdout();
    packet *p = link.getFreePacket(100);
    std::string out = testing::internal::GetCapturedStdout();
    globalTraceLevel = 0;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getBufferSize(), 100u);
    EXPECT_NE(out.find("getFreePacket()"), std::string::npos);
    EXPECT_NE(out.find("(new)"), std::string::npos);
    delete p;
}

TEST(FreePacketPool, TakesTheBestFitAndAmongEqualsTheOneReleasedLast)
{
    vrl_if link;
    // Second 200 released first, the first 200 released last.
    std::vector<packet *> p = release(link, {100, 200, 300, 200});
    packet *last200 = p[3];

    // Nothing at 100 or below holds 150, so the first fit from the head is a 200. The later 200
    // sits in front of the earlier one, so that fit is p[3].
    packet *got = link.getFreePacket(150);
    EXPECT_EQ(got, last200);
    link.addToFreeList(got);

    // An exact match is taken: the 300 is the only pooled packet that holds 300.
    packet *exact = link.getFreePacket(300);
    EXPECT_EQ(exact, p[2]);
    link.addToFreeList(exact);

    std::vector<unsigned> before = capacities(link);
    // 301 exceeds every pooled capacity, so a new packet is made and the pool keeps its content
    // and order.
    packet *fresh = link.getFreePacket(301);
    EXPECT_EQ(fresh->getBufferSize(), 301u);
    EXPECT_EQ(capacities(link), before);
    delete fresh;
}

TEST(FreePacketPool, AReleasedPacketGoesInFrontOfEqualCapacities)
{
    vrl_if link;
    std::vector<packet *> p = release(link, {100, 200, 300});
    packet *another = new packet(200);
    link.addToFreeList(another);
    // The new 200 goes between the 100 and the earlier 200, which makes it second from the head.
    EXPECT_EQ(capacities(link), (std::vector<unsigned>{100, 200, 200, 300}));
    EXPECT_EQ(link.getFreeList()->getHead()->getNext(), another);
}

TEST(FreePacketPool, NothingIsLostOrHandedOutTwiceOverTakesAndReturns)
{
    vrl_if link;
    struct Step { bool take; unsigned length; };
    // Returns give back the oldest held packet first. 500 finds only a 64 in the pool and gets a
    // new packet. Later, 999 reuses the returned 1000 and 16 reuses one of the returned 64s.
    const Step steps[] = {{true, 64}, {true, 1000}, {true, 64}, {false, 0}, {true, 500},
                          {false, 0}, {false, 0},   {true, 999}, {true, 16}, {false, 0}};
    std::vector<packet *> held;
    for (const Step &s : steps) {
        if (s.take) {
            packet *p = link.getFreePacket(s.length);
            // Each packet must hold at least the asked length and must not be one already held, so
            // no buffer is given out twice.
            ASSERT_GE(p->getBufferSize(), s.length);
            for (packet *h : held)
                ASSERT_NE(h, p);
            held.push_back(p);
        } else {
            link.addToFreeList(held.front());
            held.erase(held.begin());
        }
    }
    // When the rest go back, the pool must grow by exactly their number and stay in ascending
    // capacity.
    int before = link.getFreeListCount();
    for (packet *h : held)
        link.addToFreeList(h);
    EXPECT_EQ(link.getFreeListCount(), before + static_cast<int>(held.size()));
    std::vector<unsigned> caps = capacities(link);
    for (size_t i = 1; i < caps.size(); i++)
        EXPECT_LE(caps[i - 1], caps[i]);
}

TEST(FreePacketPool, APacketReleasedTwiceIsOnTheListOnce)
{
    vrl_if link;
    std::vector<packet *> p = release(link, {100, 200, 300});
    // The second release of each packet must leave the list as it was. Anything printed during it
    // is captured and dropped.
    testing::internal::CaptureStdout();
    for (packet *again : p)
        link.addToFreeList(again);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(capacities(link), (std::vector<unsigned>{100, 200, 300}));
    // Each comes out once, and then a fresh one is made.
    EXPECT_EQ(link.getFreePacket(150), p[1]);
    // With p[1] out, the best fit for 150 is the 300. With both out, the third take must make a
    // new 150.
    EXPECT_EQ(link.getFreePacket(150), p[2]);
    packet *fresh = link.getFreePacket(150);
    EXPECT_EQ(fresh->getBufferSize(), 150u);
    // The two taken packets go back to the pool. fresh was never pooled, so the test deletes it.
    link.addToFreeList(p[1]);
    link.addToFreeList(p[2]);
    delete fresh;
}

} // namespace
