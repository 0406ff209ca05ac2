// The state machine's feed: which packets each state takes, passes on or
// drops, the auto-start, the start-up gap fill, service-mode changes and the
// rewrite of the exporter's control packets.
#include <cstring>

#include "core/byte_order.h"
#include "link/vrl_if.h"
#include "panel/fp_if.h"
#include "server/test/server_fixture.h"

namespace servertest {
namespace {

using TypeSeq = std::pair<uint32_t, uint32_t>;

// Exercises the engine's packet feed. arrive puts packets on the link, and getVrlPacket or
// takeAfterSync moves the next one into requestPkt according to serverState. handlePacket rewrites
// that packet where needed, and takeRequest records it as a (type, sequence) pair and releases it.
// Packets the feed drops return to the link's free list. Packets it adds, such as controls, status
// requests and gap copies, are read back by draining the reorder buffer. A held request must be
// released before the feed takes another.
class PacketFeedTest : public ServerTest {
protected:
    // Turns of the feed until it holds nothing more; each request taken is
    // recorded and released as a handled response would release it.
    std::vector<TypeSeq> feedAll()
    {
        // Capped at 100 turns, so a feed that never runs dry ends the test instead of hanging it.
        std::vector<TypeSeq> taken;
        for (int i = 0; i < 100; i++) {
            server->getVrlPacket();
            if (!server->requestPkt)
                break;
            taken.push_back(takeRequest());
        }
        return taken;
    }
};

TEST_F(PacketFeedTest, InitPassesOnlyControlPingAndClock)
{
    server->serverState = SERVER_STATE_INIT;
    server->config.autoStartClockCount = 0;
    struct Case {
        uint32_t type;
        bool kept;
    };
    // Control packets arrive at their full payload sizes, 36 bytes for FM and 60 for AM. Every
    // other type carries 8 bytes.
    const Case cases[] = {
        {VRL_FM_DATA, false}, {VRL_AM_DATA, false},   {VRL_FM_SET_CSV, false}, {VRL_GET_STATUS, false},
        {VRL_PING, true},     {VRL_CLOCK, true},      {VRL_FM_CONTROL, true},  {VRL_AM_CONTROL, true},
    };
    uint32_t seq = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        openSequenceAt(seq + 1);
        arrive(c.type, seq, c.type == VRL_FM_CONTROL ? 36 : c.type == VRL_AM_CONTROL ? 60 : 8);
        // A dropped packet must go back to the pool, raising the free count by exactly one.
        const int freeBefore = server->vrlIf->getFreeListCount();
        server->getVrlPacket();
        if (c.kept) {
            ASSERT_NE(server->requestPkt, nullptr);
            EXPECT_EQ(takeRequest(), TypeSeq(c.type, seq));
        } else {
            EXPECT_EQ(server->requestPkt, nullptr);
            EXPECT_EQ(server->vrlIf->getFreeListCount(), freeBefore + 1) << "not returned to the pool";
        }
        seq += 10;
    }
}

TEST_F(PacketFeedTest, AutoStartQueuesAControlPacketAfterMoreThanTheCountOfClocks)
{
    struct Case {
        const char *name;
        int count;
        ferrowMode_t mode;
        std::vector<int> controlAfterClock; // 1-based clocks after which a control is queued
        uint32_t controlType;
    };
    // A count of 3 queues a control after every fourth clock, here clocks 4 and 8 of nine, that is
    // once more than the count has passed. The transport modes queue the FM control.
    const Case cases[] = {
        {"FM every fourth", 3, FERROW_MODE_FM, {4, 8}, VRL_FM_CONTROL},
        {"AM", 3, FERROW_MODE_AM, {4, 8}, VRL_AM_CONTROL},
        {"transport modes use FM", 3, FERROW_MODE_TRANSPORT_AM, {4, 8}, VRL_FM_CONTROL},
        {"never when 0", 0, FERROW_MODE_FM, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine for each case, so no clock count carries over from the previous one.
        server.reset(new ferrowd());
        server->serverState = SERVER_STATE_INIT;
        server->config.autoStartClockCount = c.count;
        server->config.ferrowMode = c.mode;
        // This data packet stays in the buffer throughout. Drained entries of its type are
        // skipped, so only controls are counted.
        arrive(VRL_FM_DATA, 999);
        std::vector<int> queuedAfter;
        for (int clock = 1; clock <= 9; clock++) {
            arrive(VRL_CLOCK, 100 + clock);
            server->getVrlPacket();
            EXPECT_EQ(takeRequest().first, static_cast<uint32_t>(VRL_CLOCK));
            for (const auto &q : drainReorderBuffer()) {
                if (q.first == VRL_FM_DATA)
                    continue;
                EXPECT_EQ(q.first, c.controlType);
                queuedAfter.push_back(clock);
            }
        }
        EXPECT_EQ(queuedAfter, c.controlAfterClock);
    }
}

TEST_F(PacketFeedTest, SyncDiscardsOlderPacketsAndFillsTheGapToTheFirstDataPacket)
{
    // 0 turns the link's supervision off: the gap is filled all the same.
    for (uint32_t maxMissing : {32u, 0u}) {
        SCOPED_TRACE(maxMissing);
        server.reset(new ferrowd());
        server->serverState = SERVER_STATE_SYNC;
        server->config.ferrowMode = FERROW_MODE_FM;
        server->config.maxMissingPkts = maxMissing;
        // 98 and 99 lie before firstSeq 100 and must be discarded.
        for (uint32_t seq : {98u, 99u})
            arrive(VRL_FM_DATA, seq);
        arrive(VRL_CLOCK, 101);
        arrive(VRL_FM_SET_CSV, 101, 8192);
        arrive(VRL_FM_SET_CSV, 102, 8192);
        for (uint32_t seq : {103u, 104u})
            arrive(VRL_FM_DATA, seq);

        server->takeAfterSync(100);
        // The first CSV goes to the DSP; the state is not yet RUN.
        EXPECT_EQ(takeRequest(), TypeSeq(VRL_FM_SET_CSV, 101));
        EXPECT_EQ(server->serverState, SERVER_STATE_SYNC);

        server->takeAfterSync(100);
        // The second CSV and the clock are destroyed; 103 starts the play.
        EXPECT_EQ(takeRequest(), TypeSeq(VRL_FM_DATA, 103));
        EXPECT_EQ(server->serverState, SERVER_STATE_RUN);

        // Three copies of 103 fill 100..102, then 104, with the control
        // packet of the configured mode among them.
        std::vector<TypeSeq> rest = feedAll();
        std::vector<TypeSeq> data;
        int controls = 0;
        for (const auto &r : rest) {
            if (r.first == VRL_FM_DATA)
                data.push_back(r);
            else if (r.first == VRL_FM_CONTROL)
                controls++;
        }
        EXPECT_EQ(data, (std::vector<TypeSeq>{{4, 103}, {4, 103}, {4, 103}, {4, 104}}));
        // Exactly one control packet must be queued among the copies.
        EXPECT_EQ(controls, 1);
    }
}

TEST_F(PacketFeedTest, SyncGapWiderThanTheLinkWaitsForOrTheBufferHoldsStartsSynchronisationAgain)
{
    // These are the buffer's capacity and how far past the expected number the link takes a
    // packet. The widest gap that can be filled is derived from both.
    const uint32_t cap = vrl_if::REORDER_BUFFER_CAP;
    const uint32_t lookAhead = vrl_if::FAR_AHEAD_LIMIT;
    struct Case {
        const char *name;
        uint32_t maxMissing;
        uint32_t queued;       // data packets behind the first
        uint32_t widestFilled; // a gap one wider synchronises again
    };
    // The copies leave the reorder buffer room for what it holds, the
    // control packet that starts the play, and as much of the stream as the
    // link takes ahead of the expected number.
    const Case cases[] = {
        {"the link's wait", 32, 4, 32},
        {"supervision off: the buffer's room", 0, 0, cap - 1 - lookAhead},
        {"supervision off, packets behind the first", 0, 4, cap - 1 - lookAhead - 4},
        {"a wait longer than the buffer's room", 2000, 4, cap - 1 - lookAhead - 4},
    };
    // With a wait of 32, a gap of 32 is filled even with 4 packets queued behind. With supervision
    // off, the bound is the buffer's room, cap - 1 - lookAhead, less one for each queued packet. A
    // wait of 2000 exceeds that room, so the room decides.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first data packet `gap` past firstSeq 100000, its followers
        // queued behind it; what the feed printed.
        auto start = [&](uint32_t gap) {
            // Each start builds a fresh engine, so the refused runs and the accepted run share no
            // buffer.
            server.reset(new ferrowd());
            server->serverState = SERVER_STATE_SYNC;
            server->config.maxMissingPkts = c.maxMissing;
            // queued + 1 packets arrive: the first at 100000 + gap, and its followers at
            // consecutive numbers after it.
            for (uint32_t i = 0; i <= c.queued; i++)
                arrive(VRL_FM_DATA, 100000 + gap + i);
            testing::internal::CaptureStdout();
            server->takeAfterSync(100000);
            return testing::internal::GetCapturedStdout();
        };
        // Counts the insertion lines the feed printed, one per gap copy.
        auto copies = [](const std::string &out) {
            const std::string line = "Inserting packet";
            uint32_t n = 0;
            for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
                n++;
            return n;
        };

        // Both a gap one past the bound and a gap as wide as the whole buffer must be refused.
        for (uint32_t gap : {c.widestFilled + 1, cap}) {
            SCOPED_TRACE(gap);
            const std::string out = start(gap);
            EXPECT_EQ(copies(out), 0u);
            EXPECT_NE(out.find("synchronising again"), std::string::npos);
            EXPECT_EQ(server->requestPkt, nullptr);
            EXPECT_EQ(server->serverState, SERVER_STATE_SYNC);
            // The buffer ends up holding one packet fewer than arrived, and no copies.
            EXPECT_EQ(server->vrlIf->getReorderBufferCount(), static_cast<int>(c.queued)) << "no copies inserted";
        }

        // At the bound the gap is filled, and the stream behind the first
        // packet still finds a look-ahead's worth of room.
        const uint32_t first = 100000 + c.widestFilled;
        // At the bound, each missing number gets one copy. In the first case a gap of 32 gives 32
        // copies, for 100000 through 100031.
        EXPECT_EQ(copies(start(c.widestFilled)), c.widestFilled);
        EXPECT_EQ(takeRequest(), TypeSeq(VRL_FM_DATA, first));
        EXPECT_EQ(server->serverState, SERVER_STATE_RUN);
        // A full look-ahead's worth of new packets must still fit without an overflow drop.
        for (uint32_t i = 1; i <= lookAhead; i++)
            arrive(VRL_FM_DATA, first + c.queued + i);
        vrl_stats stats;
        server->vrlIf->getStats(&stats);
        EXPECT_EQ(stats.overflowDrops, 0u);
        std::vector<uint32_t> data;
        for (const auto &r : drainReorderBuffer())
            if (r.first == VRL_FM_DATA)
                data.push_back(r.second);
        ASSERT_EQ(data.size(), c.widestFilled + c.queued + lookAhead);
        for (uint32_t i = 0; i < data.size(); i++)
            EXPECT_EQ(data[i], i < c.widestFilled ? first : first + i - c.widestFilled + 1) << i;
    }
}

TEST_F(PacketFeedTest, RunSendsTheIqScaleCommandBeforeADataPacketThatChangesTheModes)
{
    server->serverState = SERVER_STATE_RUN;
    server->config.priSrvMode = static_cast<VRL_FM_PRI_SRV_MODE_t>(1);
    server->config.secSrvMode = static_cast<VRL_FM_SEC_SRV_MODE_t>(0);
    server->config.secScale = static_cast<VRL_FM_SEC_SCALE_t>(2);
    server->config.iqScaleFactor = 400;
    server->config.constantRmsOutput = 1;
    // Each payload holds the primary and secondary service modes as little-endian words. Packet 50
    // matches the configured MP1 MS0, and packet 51 changes to MP2.
    arrive(VRL_FM_DATA, 50, 16, le32({1, 0}));
    arrive(VRL_FM_DATA, 51, 16, le32({2, 0}));
    arrive(VRL_FM_DATA, 52, 16, le32({2, 0}));

    // The scale command goes out before 51 and takes 53, the number after the last packet that
    // arrived. Packet 52 repeats the same modes and sends no command.
    EXPECT_EQ(feedAll(), (std::vector<TypeSeq>{{4, 50}, {VRL_SET_IQ_SCALE, 53}, {4, 51}, {4, 52}}));
    EXPECT_EQ(static_cast<uint32_t>(server->config.priSrvMode), 2u);
    // 400 at MP2 with constant RMS: 400 × 0.9525 = 381.
    EXPECT_EQ(server->fpIf->getIqScaleFactor(), 381u);
}

TEST_F(PacketFeedTest, RunReadsServiceModesOnlyFromADataPacketThatHoldsThem)
{
    server->serverState = SERVER_STATE_RUN;
    server->config.priSrvMode = static_cast<VRL_FM_PRI_SRV_MODE_t>(1);
    server->config.secSrvMode = static_cast<VRL_FM_SEC_SRV_MODE_t>(0);
    // A 4-byte payload holds only one word and a 0-byte payload holds none, so neither changes the
    // modes.
    arrive(VRL_FM_DATA, 60, 4, le32({3}));
    arrive(VRL_FM_DATA, 61, 0);
    EXPECT_EQ(feedAll(), (std::vector<TypeSeq>{{4, 60}, {4, 61}}));
    EXPECT_EQ(static_cast<uint32_t>(server->config.priSrvMode), 1u);
}

TEST_F(PacketFeedTest, NothingIsTakenWhileARequestIsHeld)
{
    server->serverState = SERVER_STATE_RUN;
    arrive(VRL_FM_DATA, 70, 8, le32({0, 0}));
    arrive(VRL_FM_DATA, 71, 8, le32({0, 0}));
    server->config.priSrvMode = static_cast<VRL_FM_PRI_SRV_MODE_t>(0);
    server->config.secSrvMode = static_cast<VRL_FM_SEC_SRV_MODE_t>(0);
    server->getVrlPacket();
    // While this request is held, a second call must leave it in place and take nothing.
    packet *held = server->requestPkt;
    ASSERT_NE(held, nullptr);
    server->getVrlPacket();
    EXPECT_EQ(server->requestPkt, held);
    EXPECT_EQ(takeRequest(), TypeSeq(4, 70));
}

TEST_F(PacketFeedTest, FmControlIsFollowedByItsStatusRequestAndTheScaleVector)
{
    server->serverState = SERVER_STATE_INIT;
    openSequenceAt(21);
    arrive(VRL_FM_CONTROL, 20, 36, le32({1, 0}));
    server->getVrlPacket();
    ASSERT_NE(server->requestPkt, nullptr);
    server->handlePacket();
    EXPECT_EQ(takeRequest(), TypeSeq(VRL_FM_CONTROL, 20));
    auto queued = drainReorderBuffer();
    ASSERT_EQ(queued.size(), 2u);
    // The status request shares the control's number, 20. An AM control, below, adds nothing.
    EXPECT_EQ(queued[0], TypeSeq(VRL_GET_STATUS, 20));
    EXPECT_EQ(queued[1].first, static_cast<uint32_t>(VRL_FM_SET_CSV));

    arrive(VRL_AM_CONTROL, 21, 60);
    server->getVrlPacket();
    server->handlePacket();
    EXPECT_EQ(takeRequest(), TypeSeq(VRL_AM_CONTROL, 21));
    EXPECT_TRUE(drainReorderBuffer().empty());
}

TEST_F(PacketFeedTest, ExporterFmControlIsRewrittenFromTheConfigurationUnderTheModeOverride)
{
    server->serverState = SERVER_STATE_INIT;
    server->config.swapIQ = 1;
    server->config.iqScaleFactor = 400;
    // The override replaces the exporter's mode words 3, 1, 5 with 1, 0, 2, and the configuration
    // takes them too.
    server->modeOverride[0] = 1;
    server->modeOverride[1] = 0;
    server->modeOverride[2] = 2;
    std::vector<uint8_t> payload = le32({3, 1, 5});
    // Pads the payload to the FM control's 36 bytes with 0xaa, so bytes the rewrite leaves alone
    // can be told apart.
    payload.resize(36, 0xaa);
    openSequenceAt(21);
    arrive(VRL_FM_CONTROL, 20, 36, payload);
    server->getVrlPacket();
    server->handlePacket();
    packet *sent = server->requestPkt;
    ASSERT_NE(sent, nullptr);
    const uint8_t *b = sent->getData() + 16;
    EXPECT_EQ(loadLe32(b), 1u);
    EXPECT_EQ(loadLe32(b + 4), 0u);
    EXPECT_EQ(loadLe32(b + 8), 2u);
    EXPECT_EQ(b[14], 0xaa) << "alignment bytes keep what the exporter sent";
    // The byte and the little-endian word at the end carry the swapIQ and the factor set above.
    EXPECT_EQ(b[33], 1);
    EXPECT_EQ(loadLe16(b + 34), 400u);
    // The rewritten packet must carry a valid CRC.
    EXPECT_EQ(sent->checkCrc(), 0);
    EXPECT_EQ(static_cast<uint32_t>(server->config.priSrvMode), 1u);
    EXPECT_EQ(static_cast<uint32_t>(server->config.secScale), 2u);
    takeRequest();
}

TEST_F(PacketFeedTest, ShortControlPacketIsRewrittenIntoAFullSizePacket)
{
    struct Case {
        uint32_t type;
        uint32_t length;
        uint32_t full;
    };
    // Lengths of 0, 4 and 20 must grow to 36 for FM, and lengths of 2 and 40 to 60 for AM.
    const Case cases[] = {{VRL_FM_CONTROL, 0, 36}, {VRL_FM_CONTROL, 4, 36}, {VRL_FM_CONTROL, 20, 36},
                          {VRL_AM_CONTROL, 2, 60}, {VRL_AM_CONTROL, 40, 60}};
    server->config.priSrvMode = static_cast<VRL_FM_PRI_SRV_MODE_t>(2);
    server->config.secSrvMode = static_cast<VRL_FM_SEC_SRV_MODE_t>(1);
    uint32_t seq = 30;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        server->serverState = SERVER_STATE_INIT;
        openSequenceAt(seq + 1);
        // The payload offers MP 2 and MS 9, and the packet's own length decides how much of it
        // counts.
        arrive(c.type, seq, c.length, le32({2, 9, 9, 9, 9}));
        server->getVrlPacket();
        ASSERT_NE(server->requestPkt, nullptr);
        server->handlePacket();
        packet *sent = server->requestPkt;
        EXPECT_EQ(sent->getLength(), c.full);
        // The buffer must have grown to hold the 16-byte header plus the full payload.
        EXPECT_GE(sent->getBufferSize(), 16 + c.full);
        EXPECT_EQ(sent->getSeq(), seq);
        EXPECT_EQ(sent->checkCrc(), 0);
        if (c.type == VRL_FM_CONTROL) {
            // The MS word comes from the packet only when 8 or more bytes arrived; otherwise the
            // configured MS 1 stays.
            EXPECT_EQ(loadLe32(sent->getData() + 20), c.length >= 8 ? 9u : 1u) << "MS from the packet or kept";
        }
        takeRequest();
        drainReorderBuffer();
        seq += 10;
    }
}

TEST_F(PacketFeedTest, AmClockIsSentWithItsNumberHalved)
{
    server->serverState = SERVER_STATE_INIT;
    server->config.ferrowMode = FERROW_MODE_AM;
    openSequenceAt(1002);
    arrive(VRL_CLOCK, 1001);
    server->getVrlPacket();
    server->handlePacket();
    ASSERT_NE(server->requestPkt, nullptr);
    // 1001 halved with integer division gives 500.
    EXPECT_EQ(server->requestPkt->getSeq(), 500u);
    EXPECT_EQ(server->requestPkt->checkCrc(), 0);
    takeRequest();
}

} // namespace
} // namespace servertest
