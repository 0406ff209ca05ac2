// The reassembler under segments that are not the exporter's stream: forged
// ones with valid CRCs numbered far from it, floods of first pieces that
// never complete, and stray pieces that reuse live message numbers. A real
// stream of split packets runs beside them in board time, and every one of
// its packets must come out once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/reassembler_test_rig.h"

namespace {

using namespace reassemblytest;

const uint64_t kPacketPeriodNs = 92880000;
const uint16_t kFirstSeq = 100;
const uint32_t kFirstVrl = 1000;

// A segment slipped into the stream at the time of packet `packet`, after
// `afterPieces` of that packet's own segments.
struct Extra {
    unsigned packet;
    unsigned afterPieces;
    Segment seg;
};

// A real segment sent late: the piece `piece` of packet `packet` goes out
// with packet `sentWith` instead (never, when that is past the stream).
struct Late {
    unsigned packet;
    unsigned piece;
    unsigned sentWith;
};

struct Plan {
    unsigned packets = 60;
    unsigned payload = 2000; // with 870-byte pieces: three segments a packet
    std::vector<Extra> extras;
    std::vector<Late> late;
    // From this packet on the exporter numbers its segments afresh from
    // restartSeq and its messages from 0 (0: never).
    unsigned restartAt = 0;
    uint16_t restartSeq = 0;
};

struct Outcome {
    std::vector<uint32_t> out; // VRL numbers, in the order they came out
    std::string log;
};

struct StrayTest : OnBoardTime {
    static unsigned piecesOf(const Plan &plan) { return (plan.payload + 16 + 869) / 870; }
    // S of the first segment of packet i of an unbroken stream.
    static uint16_t seqOf(const Plan &plan, unsigned i) { return static_cast<uint16_t>(kFirstSeq + piecesOf(plan) * i); }
    // S n past the window's head just before packet i arrives.
    static uint16_t pastHead(const Plan &plan, unsigned i, unsigned n) { return static_cast<uint16_t>(seqOf(plan, i) - 1 + n); }

    Outcome play(const Plan &plan)
    {
        exporter::ExporterPeer exporter;
        exporter.setNextSeq(kFirstSeq);
        std::vector<std::vector<Segment>> packets(plan.packets);
        for (unsigned i = 0; i < plan.packets; i++) {
            if (plan.restartAt && i == plan.restartAt) {
                exporter.setNextSeq(plan.restartSeq);
                exporter.setNextMsgNum(0);
            }
            Bytes body(plan.payload);
            for (size_t b = 0; b < body.size(); b++)
                body[b] = static_cast<uint8_t>(i * 7 + b);
            packets[i] = exporter.cut(exporter::vrlPacket(VRL_FM_DATA, kFirstVrl + i, body), 870);
        }
        // What goes out at each packet time, in order.
        std::vector<std::vector<Segment>> sent(plan.packets);
        for (unsigned i = 0; i < plan.packets; i++) {
            for (unsigned k = 0; k <= packets[i].size(); k++) {
                for (const Extra &e : plan.extras)
                    if (e.packet == i && e.afterPieces == k)
                        sent[i].push_back(e.seg);
                if (k == packets[i].size())
                    break;
                bool isLate = false;
                for (const Late &l : plan.late)
                    isLate = isLate || (l.packet == i && l.piece == k);
                if (!isLate)
                    sent[i].push_back(packets[i][k]);
            }
            for (const Late &l : plan.late)
                if (l.sentWith == i)
                    sent[i].push_back(packets[l.packet][l.piece]);
        }

        Outcome result;
        const uint64_t start = kernel.now();
        testing::internal::CaptureStdout();
        for (unsigned i = 0; i < plan.packets; i++) {
            at(start + (i + 1) * kPacketPeriodNs);
            rig.peer.serviceRequests(); // nobody answers; the requests only must not pile up
            for (const Segment &s : sent[i]) {
                if (packet *p = rig.give(s)) {
                    result.out.push_back(p->getSeq());
                    rig.release(p);
                }
            }
        }
        result.log = testing::internal::GetCapturedStdout();
        return result;
    }

    // Each packet of the stream came out exactly once.
    static void expectEveryPacketOnce(const Plan &plan, std::vector<uint32_t> out)
    {
        std::sort(out.begin(), out.end());
        std::vector<uint32_t> expected;
        for (uint32_t i = 0; i < plan.packets; i++)
            expected.push_back(kFirstVrl + i);
        EXPECT_EQ(out, expected);
    }
};

Segment forged(uint8_t type, uint16_t s, uint16_t m = 0, uint16_t n = 1)
{
    return piece(type, s, m, n, 100);
}

TEST_F(StrayTest, SegmentsNumberedFarFromTheWindowDoNotMoveIt)
{
    struct Case {
        const char *name;
        std::vector<Extra> extras;
        uint64_t refused;
    };
    Plan base;
    std::vector<Extra> burst;
    for (unsigned k = 0; k < 300; k++) // 100 a second, about nine a packet
        burst.push_back({5 + k * 10 / 93, 1, forged(exporter::SEG_FIRST, pastHead(base, 5, 5000 + k), static_cast<uint16_t>(k))});
    const Case cases[] = {
        // 28 packet periods are 2.6 s: the stream reaches the first just
        // after the second arrived.
        {"100 and then 5000 ahead, 2.6 s apart",
         {{5, 0, forged(exporter::SEG_SINGLE, pastHead(base, 5, 100))},
          {33, 0, forged(exporter::SEG_SINGLE, pastHead(base, 33, 5000))}},
         1},
        {"a burst of 300 first pieces 5000 ahead at 100 a second", burst, 300},
        {"just inside the window's reach and just outside it",
         {{5, 0, forged(exporter::SEG_SINGLE, pastHead(base, 5, 511))},
          {6, 0, forged(exporter::SEG_SINGLE, pastHead(base, 6, 512))}},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rig.r.reset();
        Plan plan;
        plan.extras = c.extras;
        const Outcome o = play(plan);
        expectEveryPacketOnce(plan, o.out);
        EXPECT_EQ(rig.r.getFarSegments(), c.refused);
        EXPECT_EQ(rig.r.getDuplicateSegments(), 0u);
        EXPECT_NE(o.log.find("past the window head"), std::string::npos);
    }
}

TEST_F(StrayTest, AnExporterThatRestartsItsNumberingIsFollowedWithinTwoSeconds)
{
    Plan plan;
    plan.restartAt = 30;
    plan.restartSeq = static_cast<uint16_t>(seqOf(plan, 30) + 20000);
    const Outcome o = play(plan);
    ASSERT_FALSE(o.out.empty());
    // Everything before the restart, then an unbroken run to the end that
    // starts at most two seconds (22 packet periods) after it.
    std::vector<uint32_t> expected;
    for (uint32_t v = kFirstVrl; v < kFirstVrl + 30; v++)
        expected.push_back(v);
    const auto resumed = std::find_if(o.out.begin(), o.out.end(), [](uint32_t v) { return v >= kFirstVrl + 30; });
    ASSERT_NE(resumed, o.out.end());
    EXPECT_EQ(std::vector<uint32_t>(o.out.begin(), resumed), expected);
    EXPECT_LE(*resumed, kFirstVrl + 30 + 22);
    for (uint32_t v = *resumed; v < kFirstVrl + plan.packets; v++)
        expected.push_back(v);
    EXPECT_EQ(o.out, expected);
}

TEST_F(StrayTest, AFloodOfFirstPiecesCostsNoRealPacket)
{
    struct Case {
        const char *name;
        unsigned payload;    // of each real packet
        unsigned seqStep;    // between the flood's segment numbers
        bool reuseMsgNums;   // the flood takes the next real message numbers
    };
    const Case cases[] = {
        {"consecutive numbers, a three-piece message waits", 2000, 1, false},
        {"sparse numbers, a three-piece message waits", 2000, 2, false},
        {"sparse numbers, a two-piece message waits with one piece", 1000, 2, false},
        {"the flood reuses the next message numbers", 2000, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rig.r.reset();
        Plan plan;
        plan.payload = c.payload;
        const unsigned pieces = piecesOf(plan);
        // The last piece of packet 10 comes four packets late, as a
        // retransmission would; 100 first pieces arrive meanwhile.
        plan.late.push_back({10, pieces - 1, 14});
        for (unsigned k = 0; k < 100; k++) {
            const uint16_t m = static_cast<uint16_t>(c.reuseMsgNums ? 11 + k : 30000 + k);
            plan.extras.push_back({11 + k / 34, pieces,
                                   forged(exporter::SEG_FIRST, static_cast<uint16_t>(seqOf(plan, 11) + 250 + k * c.seqStep), m)});
        }
        const Outcome o = play(plan);
        expectEveryPacketOnce(plan, o.out);
        EXPECT_EQ(rig.r.getDroppedMessages(), 100u) << "every flood piece given up and counted";
        EXPECT_EQ(rig.r.getActiveReassemblyCount(), 0u);
    }
}

TEST_F(StrayTest, StrayPiecesWithALiveMessageNumberDoNotCostTheMessage)
{
    struct Case {
        const char *name;
        std::vector<Extra> extras;
        std::vector<Late> late;
        unsigned lost;    // real packets that cannot come out
        uint64_t dropped; // messages given up and counted
        const char *reported;
    };
    Plan base;
    const auto ahead = [&](unsigned packet, unsigned by) { return pastHead(base, packet, by); };
    std::vector<Extra> fiveFirsts;
    for (uint16_t k = 0; k < 5; k++) // before messages 11-15 come
        fiveFirsts.push_back({10, 0, forged(exporter::SEG_FIRST, ahead(10, 400 + k), static_cast<uint16_t>(11 + k))});
    const Case cases[] = {
        {"five first pieces reuse the next message numbers", fiveFirsts, {}, 0, 5, "other message"},
        {"a first piece between the message's own pieces",
         {{12, 1, forged(exporter::SEG_FIRST, ahead(12, 400), 12)}}, {}, 0, 1, "other message"},
        {"a last piece whose number says the message is shorter",
         {{12, 1, forged(exporter::SEG_LAST, ahead(12, 400), 12, 2)}}, {}, 0, 1, "other message"},
        {"a piece that never comes: the message times out", {}, {{12, 1, 1000}}, 1, 1, "timed out"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rig.r.reset();
        Plan plan;
        plan.extras = c.extras;
        plan.late = c.late;
        const Outcome o = play(plan);
        EXPECT_EQ(o.out.size(), plan.packets - c.lost);
        if (c.lost == 0)
            expectEveryPacketOnce(plan, o.out);
        EXPECT_EQ(rig.r.getDroppedMessages(), c.dropped);
        EXPECT_NE(o.log.find(c.reported), std::string::npos) << o.log;
        EXPECT_EQ(rig.r.getActiveReassemblyCount(), 0u);
    }
}

} // namespace
