/*
 * Checks how vrl_if accepts, queues, refuses and counts link packets, driving it through LinkRig
 * with fresh rigs that are fed packets by type and sequence number. Each test then looks at the
 * reorder buffer count, what drain or getPacket hands out, the vrl_stats counters and the link
 * status. Table cases run under SCOPED_TRACE so a failure names its row. Stdout is captured around
 * feeds whose printed text is either checked or only kept out of the test log. The last fixture
 * moves a simulated kernel clock between feeds to find when relay synchronisation restarts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/trace.h"
#include "link/link_test_rig.h"
#include "platform/kernel/sim_kernel.h"

namespace {

using linktest::LinkRig;

// The state every acceptance case starts from: sequence checking on, data
// 100 handed out, so 101 is the next data number expected.
void startAt101(LinkRig &rig)
{
    // Turned on before any data, so data 100 fixes the expected number; draining hands 100 out and
    // leaves 101 expected.
    rig.link.setSequenceCheck(1);
    ASSERT_EQ(rig.feed(VRL_FM_DATA, 100), 0);
    ASSERT_EQ(rig.drain(), std::vector<uint32_t>{100});
    ASSERT_EQ(rig.link.getNextSeq(), 101u);
}

// One packet to feed: its type, its sequence number and whether the rig gives it a bad CRC.
struct Sent {
    uint32_t type;
    uint32_t seq;
    bool badCrc;
};

// One row of the acceptance table: the clock mask put in the config, packets fed first, the probe,
// and what the probe must yield. That is feed's return, whether the buffer grew by exactly one,
// four counters and whether the link ends in reset.
struct AcceptanceCase {
    const char *name;
    unsigned clockMask;
    std::vector<Sent> before;  // fed first, results ignored
    Sent probe;
    int result;
    bool queued;               // the probe went onto the reorder buffer
    // Totals of the matching vrl_stats counters after the probe; every row starts on a fresh rig,
    // so nothing carries over between rows.
    uint32_t crcErrors, seqErrors, badTypes, farAhead;
    bool reset;
};

TEST(PacketAcceptance, SortsEachKindOfPacketAsItsRulesSay)
{
    // Only a bad CRC and a sequence error make feed return -1; every other refusal returns 0 and
    // shows only in the buffer count or a counter. Data is judged against the expected number,
    // with 103 waiting ahead, and 99 or 100 behind it as errors. Clock packets are judged against
    // the last clock, with 150 after 160 dropped and 160 again taken.
    const AcceptanceCase cases[] = {
        {"bad CRC is refused and counted", 0xFFFF, {}, {VRL_FM_DATA, 101, true}, -1, false, 1, 0, 0, 0, false},
        {"data in sequence is queued", 0xFFFF, {}, {VRL_FM_DATA, 101, false}, 0, true, 0, 0, 0, 0, false},
        {"clock outside the mask is dropped", 0x0001, {}, {VRL_CLOCK, 102, false}, 0, false, 0, 0, 0, 0, false},
        {"clock inside the mask is taken", 0x0001, {}, {VRL_CLOCK, 112, false}, 0, true, 0, 0, 0, 0, false},
        {"clock older than the last is dropped", 0xFFFF, {{VRL_CLOCK, 160, false}}, {VRL_CLOCK, 150, false}, 0,
         false, 0, 0, 0, 0, false},
        {"clock again after an older one is taken", 0xFFFF, {{VRL_CLOCK, 160, false}, {VRL_CLOCK, 150, false}},
         {VRL_CLOCK, 160, false}, 0, true, 0, 0, 0, 0, false},
        {"duplicate data is dropped silently", 0xFFFF, {{VRL_FM_DATA, 103, false}}, {VRL_FM_DATA, 103, false}, 0,
         false, 0, 0, 0, 0, false},
        {"data before the expected number is a sequence error", 0xFFFF, {}, {VRL_FM_DATA, 99, false}, -1, false, 0,
         1, 0, 0, false},
        {"data already handed out is a sequence error", 0xFFFF, {}, {VRL_AM_DATA, 100, false}, -1, false, 0, 1, 0,
         0, false},
        {"reset packet is dropped and resets the link", 0xFFFF, {}, {VRL_RESET, 101, false}, 0, false, 0, 0, 0, 0,
         true},
        {"type 63 is queued as it comes", 0xFFFF, {}, {63, 101, false}, 0, true, 0, 0, 0, 0, false},
        {"type 64 is dropped and counted", 0xFFFF, {}, {64, 101, false}, 0, false, 0, 0, 1, 0, false},
        {"type 0xFFFFFFFF is dropped and counted", 0xFFFF, {}, {0xFFFFFFFFu, 101, false}, 0, false, 0, 0, 1, 0,
         false},
        {"data just inside the look-ahead is queued", 0xFFFF, {}, {VRL_FM_DATA, 101 + vrl_if::FAR_AHEAD_LIMIT - 1, false},
         0, true, 0, 0, 0, 0, false},
        {"data far ahead is refused", 0xFFFF, {}, {VRL_FM_DATA, 101 + vrl_if::FAR_AHEAD_LIMIT, false}, 0, false, 0,
         0, 0, 1, false},
        {"a control packet far ahead is refused", 0xFFFF, {}, {VRL_FM_CONTROL, 101 + 5000, false}, 0, false, 0, 0,
         0, 1, false},
        {"a ping far ahead is refused", 0xFFFF, {}, {VRL_PING, 1000000, false}, 0, false, 0, 0, 0, 1, false},
        {"a clock far ahead is refused", 0xFFFF, {}, {VRL_CLOCK, 101 + vrl_if::FAR_AHEAD_LIMIT, false}, 0, false, 0,
         0, 0, 1, false},
        {"a clock a few periods behind is taken", 0xFFFF, {}, {VRL_CLOCK, 97, false}, 0, true, 0, 0, 0, 0, false},
        {"type 63 far ahead is refused", 0xFFFF, {}, {63, 101 + 5000, false}, 0, false, 0, 0, 0, 1, false},
    };
    for (const AcceptanceCase &c : cases) {
        SCOPED_TRACE(c.name);
        LinkRig rig;
        // Set before startAt101 so that the mask already holds for its first feed.
        rig.cfg.clockPacketMask = c.clockMask;
        startAt101(rig);
        for (const Sent &s : c.before)
            rig.feed(s.type, s.seq, 8, s.badCrc);
        // Taken after the packets fed first, which may be queued themselves, so that queued judges
        // the probe alone.
        const uint32_t queuedBefore = rig.link.getReorderBufferCount();
        // Keeps whatever the probe prints out of the log; the captured text is thrown away below.
        testing::internal::CaptureStdout();
        EXPECT_EQ(rig.feed(c.probe.type, c.probe.seq, 8, c.probe.badCrc), c.result);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(rig.link.getReorderBufferCount(), queuedBefore + (c.queued ? 1 : 0));
        const vrl_stats s = rig.stats();
        EXPECT_EQ(s.crcErrors, c.crcErrors);
        EXPECT_EQ(s.seqErrors, c.seqErrors);
        EXPECT_EQ(s.badTypes, c.badTypes);
        EXPECT_EQ(s.farAheadDrops, c.farAhead);
        // Data 100 was seen in every row, so every row not expecting a reset expects OK.
        EXPECT_EQ(rig.link.getLinkStatus(), c.reset ? LINK_STATUS_RESET : LINK_STATUS_OK);
    }
}

// Near the stream is less than the data look-ahead from the expected
// number either way; the numbers wrap at 32 bits, and a number half the space
// away is no nearer one way than the other.
TEST(PacketAcceptance, NothingFarFromTheStreamIsQueuedAcrossTheWrapAndAtHalfTheSpace)
{
    // fromNext is added with 32-bit wrap, so 0u - limit puts the packet limit numbers behind the
    // expected one.
    struct Case {
        uint32_t type;
        uint32_t fromNext; // added to the expected number
        bool queued;
        uint32_t farAhead, seqErrors;
    };
    const uint32_t limit = vrl_if::FAR_AHEAD_LIMIT;
    // Control packets are kept within limit - 1 either way and refused from limit on, in both
    // directions. At exactly half the space (0x80000000) a control or clock is counted as far
    // ahead, but data is counted as a sequence error instead.
    const Case cases[] = {
        {VRL_FM_CONTROL, limit - 1, true, 0, 0},
        {VRL_FM_CONTROL, limit, false, 1, 0},
        {VRL_FM_CONTROL, 0u - (limit - 1), true, 0, 0},
        {VRL_FM_CONTROL, 0u - limit, false, 1, 0},
        {VRL_FM_CONTROL, 0x7FFFFFFFu, false, 1, 0},
        {VRL_FM_CONTROL, 0x80000000u, false, 1, 0},
        {VRL_FM_CONTROL, 0x80000001u, false, 1, 0},
        {VRL_CLOCK, 0x80000000u, false, 1, 0},
        {VRL_FM_DATA, limit - 1, true, 0, 0},
        {VRL_FM_DATA, limit, false, 1, 0},
        {VRL_FM_DATA, 0x7FFFFFFFu, false, 1, 0},
        {VRL_FM_DATA, 0x80000000u, false, 0, 1},
    };
    // The expected number where the look-ahead crosses the wrap, where the
    // look-behind does, and where half the space away does.
    for (uint32_t next : {0xFFFFFF00u, 0x00000100u, 0x80000010u}) {
        // Every row runs against every expected number, each on a fresh rig.
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << "next 0x" << next << " type " << c.type << " + 0x"
                                            << c.fromNext);
            LinkRig rig;
            rig.link.setSequenceCheck(1);
            // The first data fixes the expected number one above it, e.g. next 0x00000100 is
            // reached by feeding 0xFF.
            rig.feed(VRL_FM_DATA, next - 1);
            rig.drain();
            ASSERT_EQ(rig.link.getNextSeq(), next);
            testing::internal::CaptureStdout();
            rig.feed(c.type, next + c.fromNext);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(rig.link.getReorderBufferCount(), c.queued ? 1u : 0u);
            EXPECT_EQ(rig.stats().farAheadDrops, c.farAhead);
            EXPECT_EQ(rig.stats().seqErrors, c.seqErrors);
        }
    }
}

// Of four packets only the three with good CRCs are counted, and their payload sizes sum to 100 +
// 20 + 5 = 125 bytes. Type 70 is counted in rxPackets though it gets no per-type check here. The
// bad-CRC packet shows only in crcErrors.
TEST(PacketAcceptance, CountsWhatPassesTheCrcByTypeAndPayloadBytes)
{
    LinkRig rig;
    rig.feed(VRL_FM_DATA, 1, 100);
    rig.feed(VRL_CLOCK, 2, 20);
    rig.feed(70, 3, 5);
    rig.feed(VRL_FM_DATA, 4, 100, true);
    const vrl_stats s = rig.stats();
    EXPECT_EQ(s.rxPackets, 3u);
    EXPECT_EQ(s.rxBytes, 125u);
    EXPECT_EQ(s.rxPacketsByType[VRL_FM_DATA], 1u);
    EXPECT_EQ(s.rxPacketsByType[VRL_CLOCK], 1u);
    EXPECT_EQ(s.crcErrors, 1u);
}

// Without sequence checking every control packet is queued until the buffer holds
// REORDER_BUFFER_CAP. The next packet from the link is refused, feed still returns 0, and
// overflowDrops counts it.
TEST(PacketAcceptance, RefusesPacketsFromTheLinkOnceTheBufferIsFullAndCountsThem)
{
    LinkRig rig;
    for (uint32_t i = 0; i < vrl_if::REORDER_BUFFER_CAP; i++)
        ASSERT_EQ(rig.feed(VRL_FM_CONTROL, 1000 + i), 0);
    EXPECT_EQ(rig.feed(VRL_FM_CONTROL, 5000), 0);
    EXPECT_EQ(rig.link.getReorderBufferCount(), vrl_if::REORDER_BUFFER_CAP);
    EXPECT_EQ(rig.stats().overflowDrops, 1u);
    // The server's own packets still go back in.
    EXPECT_EQ(rig.link.addToReorderBuffer(rig.make(VRL_FM_CONTROL, 999)), 0);
    EXPECT_EQ(rig.link.getReorderBufferCount(), vrl_if::REORDER_BUFFER_CAP + 1);
}

// A buffer filled with packets that wait ahead of the stream gives them up,
// the last first, for the stream's own; what the stream already counted is
// never given up.
TEST(PacketAcceptance, AFullBufferKeepsThePacketsNearestTheStream)
{
    struct Case {
        const char *name;
        uint32_t fillSeq;   // the number of each of the packets that fill it
        std::vector<uint32_t> out;
        uint32_t overflowDrops;
    };
    // With controls at 601 waiting far ahead, each of data 101, 102 and 103 pushes one out, giving
    // three overflow drops and the count unchanged. With controls at 101, due at once, they are
    // kept and all three data are refused.
    const Case cases[] = {
        {"packets waiting ahead give way to data", 101 + 500, {101, 102, 103}, 3},
        {"packets due now are kept, data beyond them refused", 101, {}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LinkRig rig;
        startAt101(rig);
        for (uint32_t i = 0; i < vrl_if::REORDER_BUFFER_CAP; i++)
            ASSERT_EQ(rig.feed(VRL_FM_CONTROL, c.fillSeq), 0);
        // 103 comes first, ahead of a gap, so the buffer must also hand the data out in order.
        for (uint32_t seq : {103u, 101u, 102u})
            rig.feed(VRL_FM_DATA, seq);
        EXPECT_EQ(rig.link.getReorderBufferCount(), vrl_if::REORDER_BUFFER_CAP);
        EXPECT_EQ(rig.stats().overflowDrops, c.overflowDrops);
        std::vector<uint32_t> data;
        // getPacket returns null once nothing more is available; each packet goes back to the free
        // list so the rig's pool is not used up.
        while (packet *p = rig.link.getPacket()) {
            if (p->getType() == VRL_FM_DATA)
                data.push_back(p->getSeq());
            rig.link.addToFreeList(p);
        }
        EXPECT_EQ(data, c.out);
    }
}

// Packets far ahead that came while the stream's number was not known
// (no sequence check yet) go once it is.
TEST(PacketAcceptance, PacketsFarAheadFromBeforeTheStreamsNumberGoOnceItIsKnown)
{
    // With no sequence check yet, controls and pings numbered from 1000000 fill the buffer to its
    // cap.
    LinkRig rig;
    for (uint32_t i = 0; i < vrl_if::REORDER_BUFFER_CAP; i++)
        ASSERT_EQ(rig.feed(i % 2 ? VRL_PING : VRL_FM_CONTROL, 1000000 + i), 0);
    EXPECT_EQ(rig.link.getReorderBufferCount(), vrl_if::REORDER_BUFFER_CAP);
    rig.link.setSequenceCheck(1);
    testing::internal::CaptureStdout();
    rig.feed(VRL_FM_DATA, 50);
    rig.feed(VRL_FM_CONTROL, 51);
    testing::internal::GetCapturedStdout();
    // Once data 50 fixes the expected number, all the far-ahead packets are dropped and counted as
    // far ahead, not as overflow, leaving room for 50 and 51.
    EXPECT_EQ(rig.drain(), (std::vector<uint32_t>{50, 51}));
    EXPECT_EQ(rig.link.getReorderBufferCount(), 0u);
    EXPECT_EQ(rig.stats().farAheadDrops, vrl_if::REORDER_BUFFER_CAP);
    EXPECT_EQ(rig.stats().overflowDrops, 0u);
}

// 0xFFFFFFFD fixes the start, then the rest comes out of order across the wrap. Each drain
// collects what the new packet made available, so the total must come out in numeric order through
// 0 and end with 3 expected.
TEST(PacketAcceptance, HandsDataOutInOrderAcrossTheWrapOfTheCounter)
{
    LinkRig rig;
    rig.link.setSequenceCheck(1);
    ASSERT_EQ(rig.feed(VRL_FM_DATA, 0xFFFFFFFDu), 0);
    std::vector<uint32_t> out = rig.drain();
    for (uint32_t seq : {0xFFFFFFFFu, 1u, 0u, 0xFFFFFFFEu, 2u}) {
        ASSERT_EQ(rig.feed(VRL_FM_DATA, seq), 0);
        for (uint32_t s : rig.drain())
            out.push_back(s);
    }
    EXPECT_EQ(out, (std::vector<uint32_t>{0xFFFFFFFDu, 0xFFFFFFFEu, 0xFFFFFFFFu, 0u, 1u, 2u}));
    EXPECT_EQ(rig.link.getNextSeq(), 3u);
}

// Data 99 makes 100 expected; 102 waits beyond the gap; 100 is handed out alone; 101 then releases
// both 101 and 102 and moves the expected number to 103.
TEST(PacketAcceptance, DataBeyondAGapWaitsUntilTheGapIsFilled)
{
    LinkRig rig;
    rig.link.setSequenceCheck(1);
    rig.feed(VRL_FM_DATA, 99);
    rig.drain();
    rig.feed(VRL_FM_DATA, 102);
    EXPECT_FALSE(rig.link.pktAvailable());
    rig.feed(VRL_FM_DATA, 100);
    EXPECT_EQ(rig.link.getNextSeq(), 101u);
    EXPECT_EQ(rig.drain(), std::vector<uint32_t>{100});
    rig.feed(VRL_FM_DATA, 101);
    EXPECT_EQ(rig.link.getNextSeq(), 103u);
    EXPECT_EQ(rig.drain(), (std::vector<uint32_t>{101, 102}));
}

// Control 101 equals the expected number and is available at once; control 102, one beyond, waits.
TEST(PacketAcceptance, OtherPacketsUpToTheExpectedNumberAreAvailableAtOnce)
{
    LinkRig rig;
    rig.link.setSequenceCheck(1);
    rig.feed(VRL_FM_DATA, 100);
    rig.drain();
    rig.feed(VRL_FM_CONTROL, 102);
    EXPECT_FALSE(rig.link.pktAvailable());
    rig.feed(VRL_FM_CONTROL, 101);
    EXPECT_EQ(rig.drain(), std::vector<uint32_t>{101});
}

// With checking off, 52, 50 and 51 are buffered. When checking comes on, the next feed takes the
// oldest buffered data, 50, as the start and prints it. Draining then hands out 50 to 52 and
// leaves 53 expected, with 54 waiting.
TEST(PacketAcceptance, SequenceCheckTakesTheOldestBufferedDataAsTheStart)
{
    LinkRig rig;
    rig.link.setSequenceCheck(0);
    for (uint32_t seq : {52u, 50u, 51u})
        rig.feed(VRL_FM_DATA, seq);
    rig.link.setSequenceCheck(1);
    testing::internal::CaptureStdout();
    rig.feed(VRL_FM_DATA, 54);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("first valid sequence number: 50 1\n"), std::string::npos);
    EXPECT_EQ(rig.link.getNextSeq(), 53u);
    EXPECT_EQ(rig.drain(), (std::vector<uint32_t>{50, 51, 52}));
}

// A clock drop count of 3 takes clocks 2, 4 and 6 and leaves 8 queued. A data drop count of 1
// takes and reports data 20, so 21 is queued.
TEST(PacketAcceptance, TestDropsTakeTheNextClockAndDataPackets)
{
    LinkRig rig;
    rig.link.setDropClockCount(3);
    rig.link.setDropDataCount(1);
    for (uint32_t seq = 1; seq <= 4; seq++)
        rig.feed(VRL_CLOCK, seq * 2);
    testing::internal::CaptureStdout();
    rig.feed(VRL_FM_DATA, 20);
    rig.feed(VRL_FM_DATA, 21);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Dropping data packet 20\n"), std::string::npos);
    EXPECT_EQ(rig.link.getReorderBufferCount(), 2u); // clock 8 and data 21
}

// Data 99 makes 100 expected while 101 and 102 wait. An underflow gives up 100 as one discard, and
// because 101 and 102 already arrived the expected number runs on to 103.
TEST(PacketAcceptance, UnderflowGivesUpTheMissingPacketAndSkipsWhatArrived)
{
    LinkRig rig;
    rig.link.setSequenceCheck(1);
    rig.feed(VRL_FM_DATA, 99);
    rig.drain();
    rig.feed(VRL_FM_DATA, 101);
    rig.feed(VRL_FM_DATA, 102);
    rig.link.bufferLowEvent();
    EXPECT_EQ(rig.stats().pktDiscards, 1u);
    EXPECT_EQ(rig.link.getNextSeq(), 103u);
    EXPECT_EQ(rig.drain(), (std::vector<uint32_t>{101, 102}));

    // In AM mode with amNData2Clk of 2, one underflow after data 10 gives up two numbers, 11 and
    // 12, and leaves 13 expected.
    LinkRig am;
    am.cfg.ferrowMode = FERROW_MODE_AM;
    am.cfg.amNData2Clk = 2;
    am.link.setSequenceCheck(1);
    am.feed(VRL_AM_DATA, 10);
    am.drain();
    am.link.bufferLowEvent();
    EXPECT_EQ(am.stats().pktDiscards, 2u);
    EXPECT_EQ(am.link.getNextSeq(), 13u);
}

TEST(PacketAcceptance, BufferDepthIsTheWaitingRunInSamplesOrPackets)
{
    struct Case {
        ferrowMode_t mode;
        int depth;
    };
    // Five waiting packets give 5 × 69120 samples in FM and 5 × 4 × 2160 in AM, while transport FM
    // counts the packets themselves.
    const Case cases[] = {{FERROW_MODE_FM, 5 * 69120}, {FERROW_MODE_AM, 5 * 4 * 2160}, {FERROW_MODE_TRANSPORT_FM, 5}};
    for (const Case &c : cases) {
        LinkRig rig;
        rig.cfg.ferrowMode = c.mode;
        EXPECT_EQ(rig.link.getBufferDepth(), 0);
        rig.link.setSequenceCheck(1);
        for (uint32_t seq = 100; seq < 105; seq++)
            rig.feed(VRL_FM_DATA, seq);
        EXPECT_EQ(rig.link.getBufferDepth(), c.depth);
    }
}

// Data 0x10 at the head and a control at 0x90000000 make a run whose sample count overflows an
// int. Even with an interpolation factor of 0x7FFFFFFF the depth comes back as INT32_MAX.
TEST(PacketAcceptance, BufferDepthOfAFarRunIsHeldAtTheIntRange)
{
    // A packet of the server's own far behind the data at the head of the
    // buffer: the depth in samples does not fit an int and is held at its
    // largest value.
    struct Case {
        ferrowMode_t mode;
        int interpolation;
    };
    const Case cases[] = {{FERROW_MODE_FM, 4}, {FERROW_MODE_AM, 4}, {FERROW_MODE_AM, 0x7FFFFFFF}};
    for (const Case &c : cases) {
        LinkRig rig;
        rig.cfg.ferrowMode = c.mode;
        rig.cfg.amInterpolationFactor = c.interpolation;
        rig.link.setSequenceCheck(1);
        rig.feed(VRL_FM_DATA, 0x10);
        rig.link.addToReorderBuffer(rig.make(VRL_FM_CONTROL, 0x90000000));
        EXPECT_EQ(rig.link.getBufferDepth(), INT32_MAX);
    }
}

TEST(PacketAcceptance, PrintsTheBufferDepthEveryIntervalOfPackets)
{
    LinkRig rig;
    rig.link.setBufferDepthInterval(1);
    // The interval counter is shared by the whole process, so one feed at interval 1 brings it to
    // a known 0 before counting.
    rig.feed(VRL_FM_CONTROL, 1); // brings the process-wide counter to 0
    rig.link.setBufferDepthInterval(3);
    testing::internal::CaptureStdout();
    // Nine feeds at interval 3 must print the depth line three times.
    for (uint32_t seq = 2; seq < 11; seq++)
        rig.feed(VRL_FM_CONTROL, seq);
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    // Each find starts one past the last hit, so every "BD " is counted once.
    for (size_t at = out.find("BD "); at != std::string::npos; at = out.find("BD ", at + 1))
        lines++;
    EXPECT_EQ(lines, 3u);
}

// No data yet, so the status is OK. The reset packet then sets RESET, and later data does not
// clear it. Data 6 is queued while the reset packet is not, hence a count of one.
TEST(PacketAcceptance, LinkStatusStaysOkBeforeAnyDataAndResetStays)
{
    LinkRig rig;
    EXPECT_EQ(rig.link.getLinkStatus(), LINK_STATUS_OK);
    rig.feed(VRL_RESET, 5);
    rig.feed(VRL_FM_DATA, 6);
    EXPECT_EQ(rig.link.getLinkStatus(), LINK_STATUS_RESET);
    EXPECT_EQ(rig.link.getReorderBufferCount(), 1u);
}

// In relay mode nothing is queued or returned to the free list. Data 5 after 10 is not a sequence
// error even with checking on, and a reset packet still sets the status.
TEST(PacketAcceptance, RelayModeHandsEveryPacketToTheRelay)
{
    LinkRig rig;
    rig.cfg.e2xTransportMode = 1;
    rig.cfg.enableTimingRecovery = 0;
    rig.link.setSequenceCheck(1);
    rig.feed(VRL_FM_DATA, 10);
    rig.feed(VRL_FM_DATA, 5); // no sequence check in relay mode
    rig.feed(VRL_RESET, 11);
    EXPECT_EQ(rig.link.getReorderBufferCount(), 0u);
    EXPECT_EQ(rig.link.getFreeListCount(), 0u);
    EXPECT_EQ(rig.stats().seqErrors, 0u);
    EXPECT_EQ(rig.link.getLinkStatus(), LINK_STATUS_RESET);
}

// With timing recovery, the first packet starts synchronisation, printed once. Until the clock is
// synchronised, data and clock packets are released to the free list and only the control packet
// is relayed.
TEST(PacketAcceptance, RelayWithTimingRecoveryPassesOnlyControlUntilTheClockIsSynchronised)
{
    LinkRig rig;
    rig.cfg.e2xTransportMode = 1;
    rig.cfg.enableTimingRecovery = 1;
    testing::internal::CaptureStdout();
    rig.feed(VRL_FM_DATA, 1);
    rig.feed(VRL_FM_CONTROL, 2);
    rig.feed(VRL_CLOCK, 3);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Starting Synchronization (first clock: yes) ...\n"), std::string::npos);
    EXPECT_EQ(out.find("Starting Synchronization", out.find("Starting Synchronization") + 1), std::string::npos)
        << "once, not at every packet";
    EXPECT_EQ(rig.link.getFreeListCount(), 2u) << "data and clock released, control relayed";
    EXPECT_EQ(rig.link.getReorderBufferCount(), 0u);
}

TEST(PacketAcceptance, ClockEventsReachTheRelayOnlyWithTimingRecovery)
{
    struct Case {
        int relay, recovery;
        bool told;
    };
    // The four relay and recovery combinations; only relay with recovery traces the sync event.
    const Case cases[] = {{0, 0, false}, {0, 1, false}, {1, 0, false}, {1, 1, true}};
    for (const Case &c : cases) {
        LinkRig rig;
        rig.cfg.e2xTransportMode = c.relay;
        rig.cfg.enableTimingRecovery = c.recovery;
        // Tracing is on only around the call and put back to 0 so that later tests print nothing
        // extra.
        globalTraceLevel = 1;
        testing::internal::CaptureStdout();
        rig.link.signalSyncEvent(5);
        const std::string out = testing::internal::GetCapturedStdout();
        globalTraceLevel = 0;
        EXPECT_EQ(out == "signalSyncEvent( 5 0)\n", c.told) << c.relay << c.recovery << ": " << out;
    }
}

// Fixture on simulated board time. synchronisationsAfter moves the kernel clock on by the pause,
// feeds one control packet and returns 1 if that feed started synchronisation. seq rises by one
// with every call.
struct RelayOnBoardTime : host::test::BoardTest {
    sim::Kernel kernel;
    LinkRig rig;
    int synchronisationsAfter(uint64_t pauseNs)
    {
        kernel.advance(pauseNs);
        testing::internal::CaptureStdout();
        rig.feed(VRL_FM_CONTROL, seq++);
        const std::string out = testing::internal::GetCapturedStdout();
        return out.find("Starting Synchronization") != std::string::npos ? 1 : 0;
    }
    uint32_t seq = 1;
};

TEST_F(RelayOnBoardTime, ASilenceOfMoreThanTheMissingPacketsInSecondsRestartsSynchronisation)
{
    rig.cfg.e2xTransportMode = 1;
    rig.cfg.enableTimingRecovery = 1; // maxMissingPkts 32: 32 * 93 / 1000 = 2 s
    const uint64_t second = 1000000000ull;
    // Pauses of one second and exactly two seconds do not restart synchronisation; three seconds,
    // more than two, does.
    EXPECT_EQ(synchronisationsAfter(second / 2), 1) << "the first packet";
    EXPECT_EQ(synchronisationsAfter(second), 0);
    EXPECT_EQ(synchronisationsAfter(2 * second), 0) << "two whole seconds is not more";
    EXPECT_EQ(synchronisationsAfter(3 * second), 1);
    rig.cfg.maxMissingPkts = 0; // the silence is not watched
    // With maxMissingPkts 0 even a minute of silence restarts nothing.
    EXPECT_EQ(synchronisationsAfter(60 * second), 0);
}

} // namespace
