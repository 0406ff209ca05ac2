/*
 * Tests store and playback through LinkRig::feed, which pushes one packet with a given type and
 * sequence number, and getPacket, which hands packets out. The expected sequence numbers show a
 * default frame phase at multiples of 16: storing and playback each begin at the first FM data
 * packet whose number falls on that phase. The trace lines that feedRange captures show where each
 * store or playback began and ended. takeAll empties the output after each stage, so later checks
 * see only new packets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/link_test_rig.h"

namespace {

using linktest::LinkRig;

// The first payload byte of each packet handed out: the rig's packets carry
// (number * 31) in it, so it tells whose contents a packet has.
struct Out {
    // The live sequence number the packet carries when it is handed out.
    uint32_t seq;
    // The first payload byte, which identifies the packet whose contents were played.
    uint8_t firstByte;
    // True when the packet's CRC fits its header after any renumbering.
    bool crcOk;
};

std::vector<Out> takeAll(LinkRig &rig)
{
    std::vector<Out> out;
    while (packet *p = rig.link.getPacket()) {
        // Byte 16 is the first byte past the 16-byte header. Each packet goes back to the pool, so
        // later feeds reuse it.
        out.push_back({p->getSeq(), p->getData()[16], p->checkCrc() == 0});
        rig.link.addToFreeList(p);
    }
    return out;
}

// Feeds the numbers from `from` up to, but not including, `to`, and returns the captured trace
// output for searching.
std::string feedRange(LinkRig &rig, uint32_t from, uint32_t to, uint32_t type = VRL_FM_DATA)
{
    testing::internal::CaptureStdout();
    for (uint32_t seq = from; seq < to; seq++)
        rig.feed(type, seq);
    return testing::internal::GetCapturedStdout();
}

// Packets 10 to 15 are skipped; storing starts at 16 (0x10), the first multiple of 16. The
// duplicate 18 is stored as well, which is why the 32 stored packets end before 48.
TEST(StoreAndPlayback, StoresTheNextPacketsFromAFramePhaseWhateverTheirNumbers)
{
    LinkRig rig;
    rig.link.setStoreRequest(2 * 16);
    std::string out = feedRange(rig, 10, 19);
    testing::internal::CaptureStdout();
    rig.feed(VRL_FM_DATA, 18); // a duplicate is stored too: storing comes first
    out += testing::internal::GetCapturedStdout();
    out += feedRange(rig, 19, 60);
    EXPECT_NE(out.find("Storing 32 packets (seq: 0x00000010)\n"), std::string::npos);
    EXPECT_NE(out.find("Finished storing\n"), std::string::npos);
    EXPECT_EQ(rig.link.getStoredCount(), 32);
    EXPECT_FALSE(rig.link.isStoring());
}

// Packets 16 to 47 are stored. Playback waits for the next phase at 480 (0x1e0), so 470 to 479
// stay live, 480 to 511 carry the contents of 16 to 47, and packets from 512 on are live again.
TEST(StoreAndPlayback, PlaysTheStoredContentsUnderTheLivePacketsOwnNumbers)
{
    LinkRig rig;
    rig.link.setStoreRequest(32);
    feedRange(rig, 16, 48);
    takeAll(rig);
    rig.link.setPlaybackRequest(1);
    std::string out = feedRange(rig, 470, 520);
    EXPECT_NE(out.find("Starting playback at 0x000001e0 ...\n"), std::string::npos);
    EXPECT_NE(out.find("Playback complete ...\n"), std::string::npos);
    const std::vector<Out> handed = takeAll(rig);
    ASSERT_EQ(handed.size(), 50u);
    for (const Out &o : handed) {
        SCOPED_TRACE(o.seq);
        const bool played = o.seq >= 480 && o.seq < 512;
        const uint32_t source = played ? o.seq - 480 + 16 : o.seq;
        EXPECT_EQ(o.firstByte, static_cast<uint8_t>(source * 31));
        EXPECT_TRUE(o.crcOk) << "a played packet is relayed on with a CRC that fits its number";
    }
}

// With modulus 8 and offset 5, the phase falls on numbers where n % 8 == 5. Storing starts at 13
// (0x0d) and playback at 21 (0x15).
TEST(StoreAndPlayback, AModulusAndOffsetSetTheFramePhase)
{
    LinkRig rig;
    EXPECT_EQ(rig.link.setPlaybackModulus(0), -1);
    EXPECT_EQ(rig.link.setPlaybackModulus(-8), -1);
    ASSERT_EQ(rig.link.setPlaybackModulus(8), 0);
    rig.link.setPlaybackOffset(5);
    rig.link.setStoreRequest(4);
    EXPECT_NE(feedRange(rig, 6, 20).find("Storing 4 packets (seq: 0x0000000d)\n"), std::string::npos);
    rig.link.setPlaybackRequest(1);
    EXPECT_NE(feedRange(rig, 20, 25).find("Starting playback at 0x00000015 ...\n"), std::string::npos);
}

// Playback starts at 0, but the empty store gives it no packet to play. It ends without the
// completion message.
TEST(StoreAndPlayback, PlayingAnEmptyStoreEndsAtOnce)
{
    LinkRig rig;
    rig.link.setPlaybackRequest(1);
    const std::string out = feedRange(rig, 0, 3);
    EXPECT_NE(out.find("Starting playback at 0x00000000 ...\n"), std::string::npos);
    EXPECT_EQ(out.find("Playback complete"), std::string::npos);
    EXPECT_FALSE(rig.link.isPlayingBack());
}

// Playback starts at 64 and is six packets in when the new store begins at 80. Playback must stop
// first, because the new store returns the stored packets to the pool.
TEST(StoreAndPlayback, ANewStoreEndsARunningPlaybackBeforeItsPacketsGoBack)
{
    LinkRig rig;
    rig.link.setStoreRequest(32);
    feedRange(rig, 16, 48);
    takeAll(rig);
    rig.link.setPlaybackRequest(1);
    feedRange(rig, 64, 70);
    ASSERT_TRUE(rig.link.isPlayingBack());
    rig.link.setStoreRequest(16);
    feedRange(rig, 70, 81); // 80 starts the new store
    EXPECT_FALSE(rig.link.isPlayingBack());
    takeAll(rig);
    feedRange(rig, 81, 100);
    EXPECT_EQ(rig.link.getStoredCount(), 16);
    for (const Out &o : takeAll(rig))
        EXPECT_EQ(o.firstByte, static_cast<uint8_t>(o.seq * 31)) << "live again from " << o.seq;
}

// AM data and control packets neither start storing nor get replaced. At 48 only the FM packet
// starts playback and takes the contents of 16, while the AM packet at 49 stays live.
TEST(StoreAndPlayback, OnlyFmDataIsStoredOrReplaced)
{
    LinkRig rig;
    rig.link.setStoreRequest(4);
    feedRange(rig, 0, 8, VRL_AM_DATA);
    feedRange(rig, 100, 108, VRL_FM_CONTROL);
    EXPECT_EQ(rig.link.getStoredCount(), 0);
    feedRange(rig, 16, 20);
    takeAll(rig);
    rig.link.setPlaybackRequest(1);
    feedRange(rig, 32, 33, VRL_AM_DATA);
    EXPECT_FALSE(rig.link.isPlayingBack()) << "an AM packet does not meet the phase";
    feedRange(rig, 48, 49);
    EXPECT_TRUE(rig.link.isPlayingBack());
    feedRange(rig, 49, 50, VRL_AM_DATA);
    for (const Out &o : takeAll(rig))
        EXPECT_EQ(o.firstByte, static_cast<uint8_t>((o.seq == 48 ? 16 : o.seq) * 31)) << o.seq;
}

} // namespace
