// A reset packet reboots the board whatever its number, over either link:
// an exporter that restarts may send it first, in its new numbering, and
// one numbered far from a live stream still asks for the reset. It moves no
// stream: the data around it is kept as it would be without it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/packet.h"
#include "hdp/test_support/hdp_test_peer.h"
#include "link/link_test_rig.h"
#include "platform/kernel/sim_kernel.h"

namespace {

const uint64_t kPacketPeriodNs = 92880000;
const uint32_t kOldData = 30000; // the stream's first data number
const unsigned kOldPackets = 101; // up to 30100
const unsigned kNewPackets = 10;

// What the exporter sends after its data up to 30100: the reset's number,
// and the number the data then goes on from (a restart when it jumps).
struct ResetCase {
    const char *name;
    uint32_t reset;
    uint32_t dataAfter;
    bool restart;
    unsigned hdpDataRefused; // the new numbering's first data frame, before HDP follows it
};

const ResetCase kCases[] = {
    {"a reset numbered 0 while the data is near 30,100", 0, 30101, false, 0},
    {"an exporter restart at +20,000 with a reset frame first", 50101, 50102, true, 1},
    {"an exporter restart to 0 with a reset frame first", 0, 1, true, 1},
    {"a reset numbered along the data", 30101, 30102, false, 0},
};

// The exporter's packets over one link, with a restart of its numbering.
using Send = std::function<void(uint32_t type, uint32_t seq)>;

struct ResetOverLinks : host::test::BoardTest {
    sim::Kernel kernel; // the board's clock, moved by hand

    // One packet period: the link reads what came, and the exporter answers
    // what it asked for.
    void period(linktest::OpenLink &rig)
    {
        kernel.advance(kPacketPeriodNs);
        for (int i = 0; i < 4; i++) {
            rig.turn();
            rig.peer.serviceRequests();
        }
    }

    // The data up to 30100, the reset, then the data again, a packet a
    // period; the link's counts after.
    vrl_stats play(const ResetCase &c, linktest::OpenLink &rig, const Send &send, const std::function<void()> &restart)
    {
        testing::internal::CaptureStdout();
        for (unsigned k = 0; k < kOldPackets; k++) {
            send(VRL_FM_DATA, kOldData + k);
            period(rig);
        }
        if (c.restart)
            restart();
        send(VRL_RESET, c.reset);
        period(rig);
        for (unsigned k = 0; k < kNewPackets; k++) {
            send(VRL_FM_DATA, c.dataAfter + k);
            period(rig);
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(rig.link.getLinkStatus(), LINK_STATUS_RESET);
        return rig.stats();
    }
};

TEST_F(ResetOverLinks, AResetIsTakenWhateverItsNumberOverHdp)
{
    for (const ResetCase &c : kCases) {
        SCOPED_TRACE(c.name);
        linktest::OpenLink rig;
        hdptest::UdpExporter exporter;
        const uint16_t to = static_cast<uint16_t>(rig.cfg.port);
        const vrl_stats s = play(
            c, rig,
            [&](uint32_t type, uint32_t seq) {
                exporter.send(to, hdptest::encode(hdptest::dataFrame(type, static_cast<uint16_t>(seq), 8)));
            },
            [] {});
        EXPECT_EQ(s.rxPacketsByType[VRL_RESET], 1u);
        EXPECT_EQ(s.rxPacketsByType[VRL_FM_DATA], kOldPackets + kNewPackets - c.hdpDataRefused);
        EXPECT_EQ(s.hdpRefusedFrames, c.hdpDataRefused);
    }
}

TEST_F(ResetOverLinks, AResetIsTakenWhateverItsNumberOverE2x)
{
    for (const ResetCase &c : kCases) {
        SCOPED_TRACE(c.name);
        linktest::OpenLink rig;
        rig.cfg.ctrlPlaneMasterPort = rig.peer.controlPort();
        rig.peer.setNextSeq(static_cast<uint16_t>(kOldData));
        const vrl_stats s = play(
            c, rig,
            [&](uint32_t type, uint32_t seq) {
                rig.peer.sendPacket(exporter::vrlPacket(type, seq, exporter::Bytes(8, 1)));
            },
            // A restarted exporter numbers its segments afresh as well, from
            // where its packets go on.
            [&] { rig.peer.restart(static_cast<uint16_t>(c.reset)); });
        EXPECT_EQ(s.rxPacketsByType[VRL_RESET], 1u);
        EXPECT_EQ(s.rxPacketsByType[VRL_FM_DATA], kOldPackets + kNewPackets) << "the refused segments asked for";
    }
}

} // namespace
