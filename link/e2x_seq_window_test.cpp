// The segment window beside a live stream, end to end on loopback: an
// exporter of our own sends three single-segment packets a packet period in
// board time, and a forger on the same address sends segments with valid
// CRCs, numbered from where the stream stands. Whatever the forger numbers
// beyond the window's reach, every real packet comes out once and in order,
// and the window's entries and a real segment's work stay within its reach.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "link/link_test_rig.h"
#include "platform/kernel/sim_board.h"
#include "platform/kernel/sim_kernel.h"

namespace {

using exporter::Bytes;
using exporter::Segment;

const uint64_t kPacketPeriodNs = 92880000;
const uint32_t kPacketsAPeriod = 3;
const uint32_t kFirstVrl = 1000;
// The stream crosses the wrap of S early on.
const uint16_t kFirstSeq = 65400;

// The stream's last number before its packets of period p: the window's
// head then, when nothing was lost.
uint16_t headBefore(uint32_t p) { return static_cast<uint16_t>(kFirstSeq + kPacketsAPeriod * p - 1); }

// A segment with a valid CRC that is no part of the stream (its payload is
// no VRL packet).
Segment forged(uint16_t s)
{
    Segment seg;
    seg.type = exporter::SEG_SINGLE;
    seg.seq = s;
    seg.payload = Bytes(100, 0x5A);
    return seg;
}

// What the forger sends in period p, half a period before the stream's own
// segments.
using Forgery = std::function<std::vector<Segment>(uint32_t p)>;

struct Outcome {
    std::vector<uint32_t> out; // VRL numbers of the real packets handed out, in order
    uint64_t refusedFar = 0;
    uint64_t duplicates = 0;
    uint32_t largestWindow = 0; // entries, looked at after every read
    // The window's steps a real segment, the most in any period.
    double realSegmentWork = 0;
};

struct BesideALiveStream : host::test::BoardTest {
    sim::Kernel kernel;

    Outcome play(uint32_t periods, const Forgery &forge)
    {
        linktest::LinkRig rig;
        exporter::ExporterPeer stream, forger;
        rig.cfg.retransmitWindow = 2;
        EXPECT_EQ(stream.open(static_cast<uint16_t>(rig.cfg.dataPlanePort)), 0);
        EXPECT_EQ(forger.open(static_cast<uint16_t>(rig.cfg.dataPlanePort)), 0);
        rig.cfg.ctrlPlaneMasterPort = stream.controlPort();
        testing::internal::CaptureStdout();
        rig.link.open();
        testing::internal::GetCapturedStdout();
        rig.link.setSequenceCheck(1);
        stream.setNextSeq(kFirstSeq);

        const uint64_t start = kernel.now();
        const auto periodEnd = [&](uint32_t p) { return start + (p + 1) * kPacketPeriodNs - 1; };
        for (uint32_t p = 0; p < periods; p++) {
            kernel.board().schedule(periodEnd(p) - kPacketPeriodNs / 2, [&, p] { forger.sendSegments(forge(p)); });
            kernel.board().schedule(periodEnd(p), [&, p] {
                for (uint32_t k = 0; k < kPacketsAPeriod; k++) {
                    const uint32_t vrl = kFirstVrl + kPacketsAPeriod * p + k;
                    stream.sendPacket(exporter::vrlPacket(VRL_FM_DATA, vrl, Bytes(40, static_cast<uint8_t>(vrl))));
                }
            });
        }

        Outcome o;
        // Reads until the segment port holds nothing more; how many segments.
        const auto readAll = [&] {
            const uint64_t before = rig.reassembler.getReceivedSegments();
            uint64_t seen;
            do {
                seen = rig.reassembler.getReceivedSegments();
                rig.turn();
                o.largestWindow = std::max(o.largestWindow, rig.reassembler.getWindowCount());
            } while (rig.reassembler.getReceivedSegments() != seen);
            return rig.reassembler.getReceivedSegments() - before;
        };
        testing::internal::CaptureStdout();
        for (uint32_t p = 0; p < periods; p++) {
            kernel.advance(periodEnd(p) - kPacketPeriodNs / 2 - kernel.now());
            readAll();
            kernel.advance(periodEnd(p) - kernel.now());
            const uint64_t steps = rig.reassembler.getWindowSteps();
            const uint64_t real = readAll();
            if (real > 0)
                o.realSegmentWork =
                    std::max(o.realSegmentWork, double(rig.reassembler.getWindowSteps() - steps) / double(real));
            stream.serviceRequests();
            readAll();
            for (uint32_t seq : rig.drain())
                o.out.push_back(seq);
        }
        testing::internal::GetCapturedStdout();
        o.refusedFar = rig.reassembler.getFarSegments();
        o.duplicates = rig.reassembler.getDuplicateSegments();
        return o;
    }

    static void expectEveryPacketOnceInOrder(uint32_t periods, const Outcome &o)
    {
        std::vector<uint32_t> expected;
        for (uint32_t v = kFirstVrl; v < kFirstVrl + kPacketsAPeriod * periods; v++)
            expected.push_back(v);
        EXPECT_EQ(o.out, expected) << o.out.size() << " of " << expected.size() << " real packets out";
    }

    static void record(const char *name, const Outcome &o)
    {
        const std::string key(name);
        testing::Test::RecordProperty(key + ": real packets out", static_cast<int>(o.out.size()));
        testing::Test::RecordProperty(key + ": largest window", static_cast<int>(o.largestWindow));
        testing::Test::RecordProperty(key + ": steps a real segment", std::to_string(o.realSegmentWork));
    }
};

TEST_F(BesideALiveStream, ANumberHalfTheSpaceAwayIsFarEitherWay)
{
    struct Case {
        const char *name;
        unsigned past; // the window head
        uint64_t refusedFar;
        uint64_t duplicates;
    };
    const Case cases[] = {
        {"32767 past the head", 32767, 1, 0},
        {"32768 past the head, as near one way as the other", 32768, 1, 0},
        {"32769 past the head, which is 32767 before it: as far behind", 32769, 1, 0},
    };
    const uint32_t periods = 60;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = play(periods, [&](uint32_t p) {
            return p == 10 ? std::vector<Segment>{forged(static_cast<uint16_t>(headBefore(p) + c.past))}
                           : std::vector<Segment>{};
        });
        expectEveryPacketOnceInOrder(periods, o);
        EXPECT_EQ(o.refusedFar, c.refusedFar);
        EXPECT_EQ(o.duplicates, c.duplicates);
        record(c.name, o);
    }
}

// While the stream's segments keep coming within the window's reach (new
// numbers, below a forged one or not), nothing beyond the reach is taken,
// in sequence or not and for however long: the forged numbers beyond it
// are all refused, and the window holds no more than its reach.
TEST_F(BesideALiveStream, NothingBeyondTheReachIsTakenWhileTheStreamGoesOn)
{
    // A forged number within the reach; the real segments that come after
    // it lie below it and carry the window no further.
    const auto nearThenPair = [](uint32_t p) {
        if (p == 10)
            return std::vector<Segment>{forged(static_cast<uint16_t>(headBefore(p) + 100))};
        if (p == 12)
            return std::vector<Segment>{forged(static_cast<uint16_t>(headBefore(p) + 5000)),
                                        forged(static_cast<uint16_t>(headBefore(p) + 5001))};
        return std::vector<Segment>{};
    };
    const uint16_t pairTop = static_cast<uint16_t>(headBefore(12) + 5001);
    struct Case {
        const char *name;
        uint32_t periods;
        Forgery forge;
        uint64_t refusedFar;
    };
    const Case cases[] = {
        {"100 past the head, then 5000 and 5001 past it two periods later", 60, nearThenPair, 2},
        {"the same, then a ladder of 54 numbers 511 apart, one a period", 80,
         [&](uint32_t p) {
             if (p > 12 && p <= 12 + 54)
                 return std::vector<Segment>{forged(static_cast<uint16_t>(pairTop + 511 * (p - 12)))};
             return nearThenPair(p);
         },
         2 + 54},
        // The stream reaches the forged 100 while the run goes on: it becomes
        // the head and expires there, leaving the window empty for a moment.
        {"100 past the head, then a run of 4000 in sequence from 5000 past it, 100 a period", 80,
         [&](uint32_t p) {
             if (p < 12 || p >= 12 + 40)
                 return p == 10 ? std::vector<Segment>{forged(static_cast<uint16_t>(headBefore(p) + 100))}
                                : std::vector<Segment>{};
             std::vector<Segment> run;
             for (uint32_t k = 0; k < 100; k++)
                 run.push_back(forged(static_cast<uint16_t>(headBefore(12) + 5000 + 100 * (p - 12) + k)));
             return run;
         },
         4000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = play(c.periods, c.forge);
        expectEveryPacketOnceInOrder(c.periods, o);
        EXPECT_EQ(o.refusedFar, c.refusedFar);
        EXPECT_LE(o.largestWindow, static_cast<uint32_t>(stream_reach::REACH));
        EXPECT_LE(o.realSegmentWork, double(stream_reach::REACH));
        record(c.name, o);
    }
}

} // namespace
