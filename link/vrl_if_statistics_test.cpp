/*
 * Tests the link's statistics, status and reorder-buffer texts through a LinkRig. The rig feeds
 * packets of a chosen type, number and payload length, optionally with a bad CRC. The checks cover
 * the byte count's unit scaling at its limits, which type and refusal lines appear, the HDP junk
 * count over a real UDP socket, truncation at the buffer end, and that opening the link clears the
 * counts. Expected texts are compared character for character, so changing a label or its padding
 * changes these tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <unistd.h>

#include "hdp/test_support/hdp_test_peer.h"
#include "link/link_test_rig.h"

namespace {

using linktest::LinkRig;

// Also checks that printStatistics returns exactly the length it wrote.
std::string statistics(LinkRig &rig)
{
    char text[4096];
    const int n = rig.link.printStatistics(text, sizeof(text));
    EXPECT_EQ(n, static_cast<int>(strlen(text)));
    return text;
}

// The byte count's line for a payload total, fed as packets of at most
// 60000 payload bytes (a packet carries less than 64 KB).
std::string bytesLine(uint64_t total)
{
    // A fresh rig for each total, so only these packets count toward the byte line.
    LinkRig rig;
    uint32_t seq = 1;
    while (total > 0) {
        // 150000 bytes go as 60000, 60000 and 30000, each in its own numbered control packet.
        const unsigned n = total > 60000 ? 60000 : static_cast<unsigned>(total);
        rig.feed(VRL_FM_CONTROL, seq++, n);
        total -= n;
    }
    const std::string text = statistics(rig);
    const size_t at = text.find("    Received data bytes:");
    // Cuts out the one byte line, newline included.
    return text.substr(at, text.find('\n', at) - at + 1);
}

TEST(LinkStatistics, ScalesTheByteCountAtExclusiveLimits)
{
    struct Case {
        uint64_t bytes;
        const char *line;
    };
    // 0 and 1024 stay in bytes because the KB limit is exclusive. 150000 / 1024 = 146.484 KB.
    const Case cases[] = {
        {0, "    Received data bytes:     0.000 Bytes\n"},
        {1024, "    Received data bytes:   1024.000 Bytes\n"},
        {1025, "    Received data bytes:     1.001 KB\n"},
        {150000, "    Received data bytes:   146.484 KB\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(bytesLine(c.bytes), c.line);
    }
}

TEST(LinkStatistics, ListsOnlyTheNamedTypesThatArrivedInTypeOrder)
{
    LinkRig rig;
    rig.cfg.clockPacketMask = 0xFFFF;
    rig.feed(VRL_CLOCK, 1);
    rig.feed(VRL_FM_DATA, 2);
    rig.feed(VRL_NULL, 3);
    rig.feed(VRL_SET_IQ_SCALE, 4);
    // The bad-CRC packet counts only as a CRC error. The other four are handled, and at 8 payload
    // bytes each they give 32 bytes.
    rig.feed(VRL_FM_DATA, 5, 8, true);
    const std::string text = statistics(rig);
    // Four types were handled but only two type lines appear, in type order. The text is compared
    // only up to the reassembler's section.
    EXPECT_EQ(text.substr(0, text.find("  E2X Encapsulation:")),
              "  Exciter Link Interface:\n"
              "    Handled Packets:             4 pkts\n"
              "    Received data bytes:    32.000 Bytes\n"
              "      VRL_FM_DATA                1 pkts\n"
              "      VRL_CLOCK                  1 pkts\n"
              "    Discarded Packets:           0\n"
              "    CRC Errors:                  1\n"
              "    Sequence Errors:             0\n");
    // The reassembler's section follows the link's own lines.
    EXPECT_NE(text.find("    Received Segments:     "), std::string::npos);
}

TEST(LinkStatistics, ShowsWhatWasRefusedOnceItHappened)
{
    LinkRig rig;
    // Type 64 is past the 64-entry per-type table and is counted as unknown. Refusal counts still
    // at zero, such as Far Ahead, print no line.
    rig.feed(64, 1);
    const std::string text = statistics(rig);
    EXPECT_NE(text.find("    Unknown Types:               1\n"), std::string::npos);
    EXPECT_EQ(text.find("Far Ahead"), std::string::npos);
}

TEST(LinkStatistics, ShowsWhatCameOnTheHdpPortThatWasNoFrame)
{
    LinkRig rig;
    testing::internal::CaptureStdout();
    rig.link.open();
    hdptest::UdpExporter exporter;
    hdptest::Frame refused = hdptest::dataFrame(64, 1, 0);
    // Three bytes that start no frame are sent ahead of an encoded type-64 frame. The port should
    // count 3 junk bytes and refuse the frame.
    exporter.send(static_cast<uint16_t>(rig.cfg.port),
                  hdptest::concat({{0x00, 0x13, 0x99}, hdptest::encode(refused)}));
    // The machine's clock: a loaded machine may deliver late.
    for (int i = 0; i < 5000 && rig.stats().hdpRefusedFrames == 0; i++) {
        rig.turn();
        usleep(1000);
    }
    testing::internal::GetCapturedStdout();
    const std::string text = statistics(rig);
    EXPECT_NE(text.find("    HDP Junk Bytes:              3\n"
                        "    HDP Refused Frames:          1\n"),
              std::string::npos)
        << text;
}

TEST(LinkStatistics, ATextCutAtTheBufferEndWritesNothingPastIt)
{
    LinkRig rig;
    char text[64];
    memset(text, 'X', sizeof(text));
    // A 40-byte buffer takes 39 characters plus the terminator, and byte 40 is left untouched.
    EXPECT_EQ(rig.link.printStatistics(text, 40), 39);
    EXPECT_EQ(text[39], '\0');
    EXPECT_EQ(text[40], 'X');
    EXPECT_EQ(std::string(text), std::string("  Exciter Link Interface:\n    Handled P"));
    memset(text, 'X', sizeof(text));
    // printStatus truncates the same way: 9 characters in a 10-byte buffer.
    EXPECT_EQ(rig.link.printStatus(text, 10), 9);
    EXPECT_EQ(text[10], 'X');
}

TEST(LinkStatistics, StatusShowsTheBufferEndsOnlyWhenItHoldsPackets)
{
    LinkRig rig;
    char text[1024];
    rig.link.printStatus(text, sizeof(text));
    EXPECT_EQ(std::string(text), "Exciter Link Interface Status\n"
                                 "  HDP socket:                  closed\n"
                                 "  Connected:                   no\n"
                                 "  Segment port opened:         no\n"
                                 "  Next sequence number:        0 (invalid)\n"
                                 "  Packets on reorder buffer:   0\n"
                                 "  Packets on free list:        0\n"
                                 "  Packets available:           no\n");
    // With checking on, data 7 sets the expected number to 8, and data 9 waits behind the gap. So
    // the head is 7, the tail is 9, and the head is ready.
    rig.link.setSequenceCheck(1);
    rig.feed(VRL_FM_DATA, 7);
    rig.feed(VRL_FM_DATA, 9);
    rig.link.printStatus(text, sizeof(text));
    EXPECT_NE(std::string(text).find("  Next sequence number:        8 \n"
                                     "  Sequence number head:        7\n"
                                     "  Sequence number tail:        9\n"
                                     "  Packets on reorder buffer:   2\n"),
              std::string::npos);
    EXPECT_NE(std::string(text).find("  Packets available:           yes\n"), std::string::npos);
}

TEST(LinkStatistics, ReorderBufferDumpOfAnEmptyBuffer)
{
    LinkRig rig;
    testing::internal::CaptureStdout();
    rig.link.printReorderBuffer();
    // An empty buffer prints zero addresses, zero items and the invalid next number, then the
    // closing newline.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Reorder Buffer (0x00000000->0x00000000 0 items 0 next seq (invalid)):\n\n");
}

TEST(LinkStatistics, OpeningClearsTheBlockAndTheCopyIsWhole)
{
    LinkRig rig;
    // The bad-CRC packet counts as a CRC error but not as handled, and the good one counts as
    // handled.
    rig.feed(VRL_FM_DATA, 1, 8, true);
    rig.feed(VRL_FM_DATA, 2);
    vrl_stats copy;
    rig.link.getStats(&copy);
    EXPECT_EQ(copy.crcErrors, 1u);
    EXPECT_EQ(copy.rxPackets, 1u);
    testing::internal::CaptureStdout();
    // Opening clears the whole block, so both counts read zero again. Its output is captured and
    // dropped.
    rig.link.open();
    testing::internal::GetCapturedStdout();
    rig.link.getStats(&copy);
    EXPECT_EQ(copy.crcErrors, 0u);
    EXPECT_EQ(copy.rxPackets, 0u);
}

} // namespace
