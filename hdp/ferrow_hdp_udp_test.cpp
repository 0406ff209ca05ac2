/*
 * Tests the HDP receiver in two ways: directly through its sequence extender, and through a
 * loopback UDP socket with frames from a test exporter. The socket fixtures build an HdpLink on a
 * free port, open it, and send encoded frames or raw byte runs to it. Packets are then pulled by
 * calling receiveHDPPackets repeatedly, either with real pauses (drain, take) or back to back
 * while a sim::Kernel holds the board clock where the test sets it (takeWaiting). The extender
 * tests feed each frame's type, 16-bit number and time, then check the 32-bit number it gets or
 * its refusal. The socket tests check resynchronisation across noise, the junk, refusal and CRC
 * counters, the reception timeout, rate-limited reports, retried opens and the sender filter.
 */
#include "hdp/ferrow_hdp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <cstring>

#include <string>

#include "hdp/hdp_sequence_extender.h"
#include "hdp/test_support/hdp_test_peer.h"
#include "platform/host/syslog_capture.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/kernel/sim_kernel.h"

using namespace hdptest;

namespace {

// Receive passes until `idlePasses` in a row, each after a pause of pauseUs,
// yield nothing; the packets collected.
std::vector<packet *> receiveUntilIdle(HdpLink &link, int idlePasses, useconds_t pauseUs)
{
    // Every packet is both returned and recorded in link.received.
    std::vector<packet *> got;
    for (int idle = 0; idle < idlePasses; idle++) {
        // One pass calls receiveHDPPackets until it gives null, so a pass takes everything that is
        // ready now.
        while (packet *p = link.hdp.receiveHDPPackets()) {
            link.received.emplace_back(p);
            got.push_back(p);
            // After a pass that gave packets, idle is set to 0 and then raised to 1 by the loop.
            // With idlePasses 5, at most four empty passes follow the last packet, while a start
            // with nothing waiting needs five.
            idle = 0;
        }
        // With a pause of zero, the passes run back to back with no sleep, as takeWaiting needs.
        if (pauseUs)
            usleep(pauseUs);
    }
    return got;
}

// The link over UDP with an exporter on 127.0.0.1.
class HdpOverUdp : public host::test::BoardTest {
protected:
    // port is declared before link, so it is set first and link is built on the fresh port.
    // Swapping those two members would hand link an unset port.
    HdpOverUdp() : port(freeUdpPort()), link(PROTOCOL_UDP, port) {}
    void SetUp() override
    {
        // Every TEST_F of this fixture starts with the socket already open.
        ASSERT_EQ(link.hdp.openConnections(), 0);
        ASSERT_TRUE(link.hdp.isOpen());
    }
    void send(const Frame &f) { exporter.send(port, encode(f)); }
    // Sends raw bytes as one datagram, for frames that are concatenated, split or preceded by
    // noise.
    void sendBytes(const Bytes &b) { exporter.send(port, b); }
    // The packets that n frames sent before make.
    std::vector<packet *> take(size_t n) { return link.collect(n, 2000); }
    // Waits in real time for a datagram to wait on the link's socket.
    bool waitForBytes()
    {
        // FIONREAD on this descriptor reports how many bytes are queued on the socket.
        const int fd = link.hdp.getDataFd();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int waiting = 0;
        // This loop spins with no sleep until bytes are queued, or until 5 s of steady_clock time
        // pass. A failing ioctl counts as nothing queued.
        while ((ioctl(fd, FIONREAD, &waiting) != 0 || waiting == 0) && std::chrono::steady_clock::now() < end) {
        }
        return waiting > 0;
    }
    // Receive passes until the socket has nothing left; packets collected.
    std::vector<packet *> drain()
    {
        // The 20 ms real wait lets loopback datagrams arrive. The passes then run 2 ms apart until
        // they find nothing.
        usleep(20000);
        return receiveUntilIdle(link, 5, 2000);
    }

    // A free UDP port, chosen once per test, to which the exporter sends.
    uint16_t port;
    HdpLink link;
    UdpExporter exporter;
};

// No 32-bit extended number is negative, so -1 can mark a frame the extender must refuse.
const int64_t kRefused = -1;

// Receive passes with no wait: what a loopback datagram sent before holds is
// on the socket already, and the board's clock stays where the test put it.
std::vector<packet *> takeWaiting(HdpLink &link) { return receiveUntilIdle(link, 3, 0); }

// Frames of one exporter as the extension sees them: type, number, board
// time in ms, and the 32-bit number it gives (or kRefused).
struct ExtendedFrame {
    uint32_t type;
    uint16_t seq;
    // Board time of the frame in milliseconds. extend receives it multiplied by 1000, so 150 ms is
    // passed as 150000.
    int64_t ms;
    // The 32-bit number expected, or kRefused.
    int64_t extended;
};

void expectExtensions(const std::vector<ExtendedFrame> &frames)
{
    // A fresh extender for each case, so each case starts with no stream and its first frame is
    // taken as it is.
    hdp_sequence_extender ext;
    for (const ExtendedFrame &f : frames) {
        SCOPED_TRACE(testing::Message() << "type " << f.type << " seq " << f.seq << " at " << f.ms << " ms");
        // The output is preset so that an unwritten result cannot match any number the cases
        // expect.
        uint32_t extended = 0xDEADBEEF;
        const bool taken = ext.extend(f.type, f.seq, f.ms * 1000, &extended);
        // Only the accept or refuse decision is checked for refused frames. Their output value is
        // ignored.
        EXPECT_EQ(taken, f.extended != kRefused);
        if (taken) {
            EXPECT_EQ(extended, static_cast<uint32_t>(f.extended));
        }
    }
}

TEST(HdpSequenceExtension, ANumberNearTheDataExtendsToTheNearestValueAndAFarOneOnlyOnceTheStreamMovedThere)
{
    // Short names for the two frame types the table uses most.
    const uint32_t D = VRL_FM_DATA, R = VRL_RESET;
    struct Case {
        const char *name;
        std::vector<ExtendedFrame> frames;
    };
    // Worked readings of the table. Around 1000, 489 and 1511 are taken but 488 and 1512 are
    // refused, so the reach is 511 either way. After 0xFFFF, 0x0000 becomes 0x10000, and a late
    // 0xFFFF still becomes 0xFFFF, nearest the stream. After 30000 at 0 ms, a far 1 at 100 ms is
    // refused and 2 at 160 ms is taken, because it continues 1 and 160 ≥ 150 ms have passed with
    // nothing near. In the 150 ms case, 3 at 149 ms is refused and 4 at 150 ms is taken.
    const Case cases[] = {
        {"across a wrap, a late frame and a repeat",
         {{D, 0xFFFE, 0, 0xFFFE}, {D, 0xFFFF, 0, 0xFFFF}, {D, 0x0000, 0, 0x10000}, {D, 0x0001, 0, 0x10001},
          {D, 0xFFFF, 0, 0xFFFF}, {D, 0x0002, 0, 0x10002}, {D, 0x0002, 0, 0x10002}}},
        {"the first frame is taken as it is", {{D, 0x0003, 0, 0x0003}}},
        {"an AM data frame is data too", {{VRL_AM_DATA, 7, 0, 7}, {VRL_AM_DATA, 0x8007, 200, kRefused}}},
        {"511 away either way is near", {{D, 1000, 0, 1000}, {D, 1511, 0, 1511}, {D, 1000, 0, 1000}, {D, 489, 0, 489}}},
        {"512 away either way is far, and the stream goes on",
         {{D, 1000, 0, 1000}, {D, 1512, 0, kRefused}, {D, 488, 0, kRefused}, {D, 1001, 0, 1001}}},
        {"half the space away is far, not behind", {{D, 1000, 0, 1000}, {D, 33768, 0, kRefused}, {D, 1001, 0, 1001}}},
        {"a restarted numbering is followed from its second frame once the stream stopped",
         {{D, 30000, 0, 30000}, {D, 1, 100, kRefused}, {D, 2, 160, 2}, {D, 3, 161, 3}}},
        {"not before nothing near came for 150 ms",
         {{D, 30000, 0, 30000}, {D, 1, 50, kRefused}, {D, 2, 100, kRefused}, {D, 3, 149, kRefused}, {D, 4, 150, 4}}},
        {"exactly half the space away, then continued: the stream lands half the space on",
         {{D, 1000, 0, 1000}, {D, 33767, 200, kRefused}, {D, 33768, 293, 33768}, {D, 33769, 386, 33769}}},
        {"a pair taken while the stream paused, then the stream again: it lands where it was, not a wrap away",
         {{D, 1000, 0, 1000}, {D, 33768, 200, kRefused}, {D, 33769, 201, 33769},
          {D, 1001, 300, kRefused}, {D, 1002, 400, 1002}, {D, 1003, 493, 1003}}},
        {"a forged pair half the space past the stream's next frame, beside it",
         {{D, 1000, 0, 1000}, {D, 33768, 46, kRefused}, {D, 33769, 47, kRefused}, {D, 1001, 93, 1001},
          {D, 1002, 186, 1002}}},
        {"a forged run, one before each real frame, never takes the stream",
         {{D, 1000, 0, 1000}, {D, 9000, 46, kRefused}, {D, 1001, 93, 1001}, {D, 9001, 139, kRefused},
          {D, 1002, 186, 1002}, {D, 9002, 232, kRefused}, {D, 1003, 279, 1003}}},
        {"a repeat of a far frame does not continue it",
         {{D, 30000, 0, 30000}, {D, 5, 200, kRefused}, {D, 5, 300, kRefused}, {D, 30001, 400, 30001}}},
        {"two far frames that do not continue each other",
         {{D, 30000, 0, 30000}, {D, 50000, 200, kRefused}, {D, 4464, 300, kRefused}, {D, 30001, 400, 30001}}},
        {"a reset is taken wherever it lies, nearest the data, beside a live stream",
         {{D, 30100, 0, 30100}, {R, 0, 46, 0}, {R, 50100, 47, 50100}, {R, 30101, 48, 30101}, {D, 30101, 93, 30101}}},
        {"a restart with its reset first: the reset neither keeps the old stream going nor starts a run",
         {{D, 30000, 0, 30000}, {R, 50001, 100, 50001}, {D, 50002, 120, kRefused}, {D, 50003, 150, 50003}}},
        {"a swap and a repeat within a run half the space away: it lands where its first frame lies, ahead",
         {{D, 1000, 0, 1000}, {D, 33767, 50, kRefused}, {D, 33768, 60, kRefused}, {D, 33770, 70, kRefused},
          {D, 33769, 80, kRefused}, {D, 33769, 90, kRefused}, {D, 33771, 150, 33771}}},
    };
    // Each case runs on its own extender, and SCOPED_TRACE names the case in any failure.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectExtensions(c.frames);
    }
}

// All types share one number space: every frame lands near the data, a
// control frame never a wrap from it, and only data moves the stream.
TEST(HdpSequenceExtension, OtherTypesExtendNearTheDataAndNeverMoveTheStream)
{
    // One extender serves every step below, so the data's position carries from step to step.
    hdp_sequence_extender ext;
    uint32_t extended = 0;
    // The data wrap twice in steps just inside the reach.
    for (uint32_t n = 0; n <= 0x20000 + 100; n += 511)
        ASSERT_TRUE(ext.extend(VRL_FM_DATA, static_cast<uint16_t>(n), 0, &extended));
    // n runs in steps of 511 up to 0x20000 + 100 = 131172. The last step is 131172 − 131172 % 511
    // = 131172 − 356 = 130816, which is 0x1FF00.
    ASSERT_EQ(extended, 0x20000u + 100 - (0x20000u + 100) % 511);
    const uint32_t data = extended;
    // No control frame has come before this one, yet it extends with the two wraps the data made.
    ASSERT_TRUE(ext.extend(VRL_FM_CONTROL, static_cast<uint16_t>(data + 1), 0, &extended));
    EXPECT_EQ(extended, data + 1) << "the data's wraps, not the type's own";
    // A clock frame 511 behind the data is inside the reach. At 174, one 512 ahead is outside it.
    ASSERT_TRUE(ext.extend(VRL_CLOCK, static_cast<uint16_t>(data - 511), 0, &extended));
    EXPECT_EQ(extended, data - 511);
    EXPECT_FALSE(ext.extend(VRL_CLOCK, static_cast<uint16_t>(data + 512), 0, &extended));
    // A run of far control frames after the data stopped moves nothing.
    EXPECT_FALSE(ext.extend(VRL_FM_CONTROL, static_cast<uint16_t>(data + 20000), 1000, &extended));
    EXPECT_FALSE(ext.extend(VRL_FM_CONTROL, static_cast<uint16_t>(data + 20001), 1200, &extended));
    EXPECT_FALSE(ext.extend(VRL_FM_CONTROL, static_cast<uint16_t>(data + 20002), 1400, &extended));
    // The data's position is unchanged, so data + 1 still extends to data + 1 at 1500 ms.
    ASSERT_TRUE(ext.extend(VRL_FM_DATA, static_cast<uint16_t>(data + 1), 1500, &extended));
    EXPECT_EQ(extended, data + 1);
}

TEST_F(HdpOverUdp, TheFixtureFramesGiveTheirVrlHeaders)
{
    send(dataFrame(4, 0, 8)); // the first data frame lets the others pass
    Frame ping;
    ping.clId = 3;
    ping.clSeq = 5;
    send(ping);
    Frame sixteen;
    sixteen.clId = 3;
    sixteen.clSeq = 6;
    sixteen.aflSeq = 1;
    for (uint8_t i = 0; i < 16; i++)
        sixteen.payload.push_back(i);
    send(sixteen);
    // take(3) collects the first data frame and the two frames that follow it.
    std::vector<packet *> got = take(3);
    ASSERT_EQ(got.size(), 3u);
    // The first 16 bytes of each packet are its header, compared byte for byte as hex.
    EXPECT_EQ(hex(got[1]->getData(), 16), "03 00 00 00 00 00 00 00 05 00 00 00 D3 51 12 14");
    EXPECT_EQ(hex(got[2]->getData(), 16), "03 00 00 00 10 00 00 00 06 00 00 00 B0 A2 06 65");
    // The payload follows at offset 16 and is copied unchanged.
    EXPECT_EQ(Bytes(got[2]->getData() + 16, got[2]->getData() + 32), sixteen.payload);
    // A zero from checkCrc is the result every test here takes as a passing check.
    EXPECT_EQ(got[2]->checkCrc(), 0);
}

TEST_F(HdpOverUdp, FramesBeforeTheFirstDataFrameAreDroppedAndClocksThenCarryTheDataNumber)
{
    // No data frame has come yet, so this type 12 frame and the ping after it are dropped.
    send(dataFrame(12, 100, 4));
    send(dataFrame(3, 7, 0));
    testing::internal::CaptureStdout();
    std::vector<packet *> early = drain();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(early.empty());
    // The drop is reported on stdout, which is captured for this check.
    EXPECT_NE(out.find("Discard flag set:\n"), std::string::npos);

    send(dataFrame(4, 0xFFFF, 20));
    send(dataFrame(12, 100, 4));
    send(dataFrame(4, 0x0000, 20));
    send(dataFrame(12, 101, 4));
    // take(4) collects the two data frames and the two type 12 frames sent between and after them.
    std::vector<packet *> got = take(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0]->getType(), 4u);
    EXPECT_EQ(got[0]->getSeq(), 0xFFFFu);
    EXPECT_EQ(got[1]->getType(), 12u);
    // Type 12 frames carry the number of the latest data frame, not their own. The frame numbered
    // 100 gets 0xFFFF, and the one numbered 101 gets 0x10000, after the wrap.
    EXPECT_EQ(got[1]->getSeq(), 0xFFFFu);
    EXPECT_EQ(got[2]->getSeq(), 0x10000u);
    EXPECT_EQ(got[3]->getSeq(), 0x10000u);
    for (packet *p : got)
        EXPECT_EQ(p->checkCrc(), 0);

    // Every type is numbered along the data: a ping near them takes their
    // wraps, whatever its own held-back frame was numbered.
    send(dataFrame(3, 7, 0));
    got = take(1);
    ASSERT_EQ(got.size(), 1u);
    // The ping's 7 lies near the data at 0x10000, so it extends with the data's wrap to 0x10007.
    EXPECT_EQ(got[0]->getSeq(), 0x10007u);
}

TEST_F(HdpOverUdp, DataOfTheWrongModeRaisesTheAlarmAndIsDroppedUntilRightDataComes)
{
    struct Case {
        const char *name;
        ferrowMode_t mode;
        uint32_t wrongType;
        uint32_t rightType;
    };
    const Case cases[] = {
        {"FM engine, AM data", FERROW_MODE_FM, 6, 4},
        {"AM engine, FM data", FERROW_MODE_AM, 4, 6},
        {"FM transport, AM data", FERROW_MODE_TRANSPORT_FM, 6, 4},
        {"AM transport, FM data", FERROW_MODE_TRANSPORT_AM, 4, 6},
    };
    // seq keeps rising across the cases, so every data frame stays within the extender's reach of
    // the one before it.
    uint16_t seq = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The mode is changed in the link's config between cases without reopening the socket.
        link.config.ferrowMode = c.mode;
        testing::internal::CaptureStdout();
        send(dataFrame(c.wrongType, seq++, 8));
        // While the wrong data is in force, this type 12 frame is dropped too, so only the type 5
        // frame comes through.
        send(dataFrame(12, 0, 4));
        send(dataFrame(5, seq++, 4)); // other types pass
        std::vector<packet *> during = drain();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(during.size(), 1u);
        EXPECT_EQ(during[0]->getType(), 5u);
        // Bit 0x80 of the panel alarms is set by the wrong-mode data. At 272 it is clear again
        // once the right data has come.
        EXPECT_EQ(link.panel.getAlarms() & 0x80, 0x80);

        send(dataFrame(c.rightType, seq++, 8));
        send(dataFrame(12, 0, 4));
        // The right data type lets both the data frame and the type 12 frame pass.
        std::vector<packet *> after = take(2);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0]->getType(), c.rightType);
        EXPECT_EQ(after[1]->getType(), 12u);
        EXPECT_EQ(link.panel.getAlarms() & 0x80, 0);
    }
}

TEST_F(HdpOverUdp, AFailedCheckIsCountedAndDroppedUnlessTheFrameCarriesNoCheck)
{
    send(dataFrame(4, 1, 8));
    // The first data frame opens the stream so that later frames can pass.
    ASSERT_EQ(take(1).size(), 1u);

    Frame bad = dataFrame(4, 2, 8);
    bad.corruptTrailer = true;
    testing::internal::CaptureStdout();
    send(bad);
    // The frame with the corrupt trailer is dropped, and a CRC error is printed and counted once.
    EXPECT_TRUE(drain().empty());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CRC Error (Computed: "), std::string::npos);
    EXPECT_EQ(link.stats.crcErrors, 1u);

    Frame unchecked = dataFrame(4, 3, 8);
    // With ar set to 0x10, the trailer is not checked. The corrupt frame passes, and crcErrors
    // stays at 1.
    unchecked.ar = 0x10;
    unchecked.corruptTrailer = true;
    send(unchecked);
    std::vector<packet *> got = take(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->getSeq(), 3u);
    EXPECT_EQ(link.stats.crcErrors, 1u);
}

TEST_F(HdpOverUdp, PayloadsUpTo32000BytesAreTakenAndLargerOnesRefusedWithoutLosingTheNextFrame)
{
    // An empty payload is taken and gives a packet of length 0.
    send(dataFrame(4, 1, 0)); // an empty payload
    send(dataFrame(4, 2, 32000));
    std::vector<packet *> got = take(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->getLength(), 0u);
    EXPECT_EQ(got[1]->getLength(), 32000u);
    // 32016 bytes are the 32000-byte payload plus the 16-byte header.
    EXPECT_EQ(packetBytes(got[1]).size(), 32016u);
    EXPECT_EQ(got[1]->checkCrc(), 0);

    testing::internal::CaptureStdout();
    Frame tooLong = dataFrame(4, 3, 100);
    // The header claims 32001 bytes while only 100 follow, which is one past the largest length
    // taken.
    tooLong.forceClLength = true;
    tooLong.clLength = 32001;
    // The refused frame and a good one in one datagram: the receiver finds
    // the good one behind the refused header.
    sendBytes(concat({encode(tooLong), encode(dataFrame(4, 4, 10))}));
    got = take(1);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->getSeq(), 4u);
    // The refused length is printed and the good frame still comes out.
    EXPECT_NE(out.find("invalid payload size 32001\n"), std::string::npos);
}

TEST_F(HdpOverUdp, DatagramBoundariesDoNotMatter)
{
    Bytes a = encode(dataFrame(4, 1, 30));
    Bytes b = encode(dataFrame(4, 2, 30));
    // Two frames in one datagram give two packets in order.
    sendBytes(concat({a, b}));
    std::vector<packet *> got = take(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->getSeq(), 1u);
    EXPECT_EQ(got[1]->getSeq(), 2u);

    Bytes c = encode(dataFrame(4, 3, 30));
    // The split at 11 bytes falls inside the 16-byte header, so the receiver must hold a partial
    // header until the next datagram.
    sendBytes(Bytes(c.begin(), c.begin() + 11));
    sendBytes(Bytes(c.begin() + 11, c.end()));
    got = take(1);
    ASSERT_EQ(got.size(), 1u);
    // The expected bytes come from a packet built by hand: type, length and number in the header,
    // the payload at offset 16, then setCrc. A split reception must match it exactly.
    EXPECT_EQ(packetBytes(got[0]), [] {
        packet expected(100);
        Bytes payload = dataFrame(4, 3, 30).payload;
        expected.setType(4);
        expected.setLength(30);
        expected.setSeq(3);
        memcpy(expected.getData() + 16, payload.data(), 30);
        expected.setCrc();
        return packetBytes(&expected);
    }());
}

TEST_F(HdpOverUdp, NoiseBetweenFramesIsSkippedByteByByteAndAnInvalidTypeIsDropped)
{
    testing::internal::CaptureStdout();
    Frame badType = dataFrame(64, 5, 12);
    // In this datagram, noise and a lone 0x41 come before each good frame, and a frame of type 64
    // sits between them.
    sendBytes(concat({Bytes{0x00, 0x41, 0x41}, encode(dataFrame(4, 1, 9)), Bytes{0x41, 0x13}, encode(badType),
                      encode(dataFrame(4, 2, 9))}));
    std::vector<packet *> got = take(2);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->getSeq(), 1u);
    EXPECT_EQ(got[1]->getSeq(), 2u);
    // Type 64 is printed as 0x40 and dropped, and both good frames still arrive.
    EXPECT_NE(out.find("invalid packet type 0x40\n"), std::string::npos);
}

TEST_F(HdpOverUdp, BytesThatAreNoFrameAreCountedAsJunk)
{
    Frame tooLong = dataFrame(4, 9, 10);
    tooLong.forceClLength = true;
    tooLong.clLength = 40000;
    // A frame whose header claims 40000 bytes, counted whole as junk in the last case.
    const Bytes impossible = encode(tooLong);
    struct Case {
        const char *name;
        Bytes before;
        size_t junk;
    };
    // Each case's junk count is the number of bytes before the good frame. A header with an
    // impossible length adds its header and its rest, and none of these counts as a refused frame.
    const Case cases[] = {
        {"noise", {0x00, 0x13, 0x99}, 3},
        {"a lone sync byte and noise", {0x41, 0x13}, 2},
        {"a sync byte before the frame's own", {0x41}, 1},
        {"a sync byte, another, and a wrong second", {0x41, 0x41, 0x47}, 3},
        {"a frame whose length cannot be: its header and its rest", impossible, impossible.size()},
    };
    uint16_t seq = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The counters are cleared so that each case counts only its own bytes.
        memset(&link.stats, 0, sizeof(link.stats));
        testing::internal::CaptureStdout();
        // The good frame's number rises by one per case so the stream keeps moving forward.
        sendBytes(concat({c.before, encode(dataFrame(4, seq, 9))}));
        std::vector<packet *> got = take(1);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0]->getSeq(), seq);
        EXPECT_EQ(link.stats.hdpJunkBytes, c.junk);
        EXPECT_EQ(link.stats.hdpRefusedFrames, 0u);
        seq++;
    }
}

TEST_F(HdpOverUdp, NoiseFasterThanTheDaemonCostsAPassAtMostItsShareOfBytes)
{
    // The noise is three per-pass shares of junk plus 100 bytes, all ahead of one good frame.
    const size_t noise = 3 * HDP_JUNK_BYTES_PER_PASS + 100;
    sendBytes(concat({Bytes(noise, 0x00), encode(dataFrame(4, 1, 9))}));
    // The datagram must be queued before passes are counted, since a pass on an empty socket would
    // skip nothing.
    ASSERT_TRUE(waitForBytes());
    testing::internal::CaptureStdout();
    for (uint32_t pass = 1; pass <= 3; pass++) {
        // Each pass skips exactly one share and returns null, so the junk count grows by one share
        // per pass.
        EXPECT_EQ(link.hdp.receiveHDPPackets(), nullptr);
        EXPECT_EQ(link.stats.hdpJunkBytes, pass * HDP_JUNK_BYTES_PER_PASS);
    }
    // The fourth pass skips the last 100 bytes and returns the frame. The total junk then equals
    // the whole noise run.
    packet *p = link.hdp.receiveHDPPackets();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(p, nullptr);
    link.received.emplace_back(p);
    EXPECT_EQ(p->getSeq(), 1u);
    EXPECT_EQ(link.stats.hdpJunkBytes, noise);
}

TEST_F(HdpOverUdp, ARepeatedFaultIsReportedAFewTimesAndThenCountedOnceAnIntervalOfBoardTime)
{
    // From here, the board clock stands still until the test advances it.
    sim::Kernel kernel;
    host::clearSyslog();
    std::vector<Bytes> refused;
    // The type cycles 64..255 and back to 64, a span of 192 values, so 1000 frames are built, each
    // with an invalid type.
    for (uint8_t type = 64; refused.size() < 1000; type = type == 255 ? 64 : type + 1)
        refused.push_back(encode(dataFrame(type, 1, 0)));
    sendBytes(concat(refused));
    ASSERT_TRUE(waitForBytes());
    testing::internal::CaptureStdout();
    // The passes stop as soon as all 1000 frames have been refused, or after 5000 passes.
    for (int i = 0; i < 5000 && link.stats.hdpRefusedFrames < 1000; i++)
        EXPECT_EQ(link.hdp.receiveHDPPackets(), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(link.stats.hdpRefusedFrames, 1000u);
    std::vector<host::SyslogEntry> log = host::syslogEntries();
    // Six syslog entries form three reports of two entries each, a prefix and a text. Only the
    // first three refusals are logged in full.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[1].text, "invalid packet type 0x40\n");
    EXPECT_EQ(log[3].text, "invalid packet type 0x41\n");
    EXPECT_EQ(log[5].text, "invalid packet type 0x42\n");
    size_t discards = 0;
    for (size_t at = out.find("Discard flag set:\n"); at != std::string::npos; at = out.find("Discard flag set:\n", at + 1))
        discards++;
    EXPECT_EQ(discards, REPORTS_IN_FULL);

    // The count names the last frame refused: the 1000th, of type 64 + 999 % 192.
    kernel.advance(REPORT_INTERVAL_NS);
    testing::internal::CaptureStdout();
    EXPECT_EQ(link.hdp.receiveHDPPackets(), nullptr);
    out = testing::internal::GetCapturedStdout();
    log = host::syslogEntries();
    ASSERT_EQ(log.size(), 8u);
    // A count report is logged with the same prefix entry as a full one.
    EXPECT_EQ(log[6].text, "ERROR in ferrow_hdp::receiveHDPPackets(): ");
    EXPECT_EQ(log[7].text, "997 more in 10 s, the last: invalid packet type 0x67\n");
    EXPECT_NE(out.find("997 more in 10 s, the last: Discard flag set:\n"), std::string::npos);

    // The link is as it was.
    send(dataFrame(4, 2, 4));
    // No real pause is taken, so the frame must be confirmed as queued before the single pass.
    ASSERT_TRUE(waitForBytes());
    packet *p = link.hdp.receiveHDPPackets();
    ASSERT_NE(p, nullptr);
    link.received.emplace_back(p);
    EXPECT_EQ(p->getSeq(), 2u);
}

TEST_F(HdpOverUdp, AFrameWaitsForItsRestFarLongerThanAHundredEmptyReads)
{
    Bytes f = encode(dataFrame(4, 1, 40));
    // Only 30 of the frame's 56 bytes are sent (16 of header plus 40 of payload).
    sendBytes(Bytes(f.begin(), f.begin() + 30));
    usleep(20000);
    // 1000 empty passes without new bytes do not abandon the partial frame.
    for (int i = 0; i < 1000; i++)
        EXPECT_EQ(link.hdp.receiveHDPPackets(), nullptr);
    sendBytes(Bytes(f.begin() + 30, f.end()));
    std::vector<packet *> got = take(1);
    ASSERT_EQ(got.size(), 1u);
    // The rest, sent later, completes the same frame with its full 40-byte payload.
    EXPECT_EQ(got[0]->getLength(), 40u);
}

TEST_F(HdpOverUdp, AFrameWithoutAByteForOneSecondOfMonotonicTimeIsGivenUp)
{
    // The board's clock, moved by hand, is the monotonic clock from here on.
    sim::Kernel kernel;
    Bytes first = encode(dataFrame(4, 1, 40));
    Bytes second = encode(dataFrame(4, 2, 40));
    Bytes third = encode(dataFrame(4, 3, 40));

    // 999 ms of silence inside a frame: it is still completed.
    sendBytes(Bytes(first.begin(), first.begin() + 30));
    // The bytes must be queued before the pass that starts the frame.
    ASSERT_TRUE(waitForBytes());
    testing::internal::CaptureStdout();
    EXPECT_EQ(link.hdp.receiveHDPPackets(), nullptr);
    // 999 ms of board time pass inside the frame, just under one second.
    kernel.advance(999000000ull);
    EXPECT_EQ(link.hdp.receiveHDPPackets(), nullptr);
    sendBytes(Bytes(first.begin() + 30, first.end()));
    ASSERT_TRUE(waitForBytes());
    packet *p = link.hdp.receiveHDPPackets();
    ASSERT_NE(p, nullptr);
    link.received.emplace_back(p);
    EXPECT_EQ(p->getSeq(), 1u);

    // Past one second it is given up; its rest is noise before the next.
    sendBytes(Bytes(second.begin(), second.begin() + 30));
    ASSERT_TRUE(waitForBytes());
    EXPECT_EQ(link.hdp.receiveHDPPackets(), nullptr);
    // 1000000001 ns is one nanosecond past a second, so the next pass gives the frame up.
    kernel.advance(1000000001ull);
    EXPECT_EQ(link.hdp.receiveHDPPackets(), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    // Reported once: after the second, never after 999 ms.
    const size_t report = out.find("Timeout on HDP packet reception - resetting state machine\n");
    EXPECT_NE(report, std::string::npos) << out;
    EXPECT_EQ(report, out.rfind("Timeout on HDP packet reception"));
    // The abandoned frame's rest arrives ahead of a whole third frame, in one datagram.
    sendBytes(concat({Bytes(second.begin() + 30, second.end()), third}));
    ASSERT_TRUE(waitForBytes());
    std::vector<packet *> got = drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->getSeq(), 3u);
    // The junk equals the second frame's full size: 30 bytes skipped on timeout plus its rest
    // skipped as noise.
    EXPECT_EQ(link.stats.hdpJunkBytes, second.size()) << "the frame given up, its head and its rest";
}

TEST(HdpOverUdpStrays, OneFrameFarFromTheStreamCostsNoRealFrame)
{
    // The real numbers s + k for k up to 40 pass 0xFFFF and continue from 0.
    const uint16_t s = 0xFFF0; // the real frames cross a wrap
    // Builds a frame numbered ahead of s, with a good or failing check.
    auto stray = [&](uint32_t ahead, bool goodCheck) {
        Frame f = dataFrame(4, static_cast<uint16_t>(s + ahead), 8);
        f.corruptTrailer = !goodCheck;
        return f;
    };
    struct Case {
        const char *name;
        std::vector<Frame> strays;
        uint32_t refusedForTheirNumber;
        uint32_t crcErrors;
    };
    // A stray with a failing check is counted as a CRC error and never as far, so its check runs
    // before its number is judged. Two strays far from the stream are each refused, and none is
    // taken as a restart.
    const Case cases[] = {
        {"+32767", {stray(32767, true)}, 1, 0},
        {"+32768 with a valid check", {stray(32768, true)}, 1, 0},
        {"+32768 with a failing check", {stray(32768, false)}, 0, 1},
        {"+32769", {stray(32769, true)}, 1, 0},
        {"+20000 and +40000", {stray(20000, true), stray(40000, true)}, 2, 0},
        {"+512, the nearest far number", {stray(512, true)}, 1, 0},
        {"-512", {stray(0x10000 - 512, true)}, 1, 0},
        {"+20000 failing its check, then +20001", {stray(20000, false), stray(20001, true)}, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t port = freeUdpPort();
        // Each case has its own link and port, so the counters start at zero, and the syslog is
        // cleared too.
        HdpLink link(PROTOCOL_UDP, port);
        ASSERT_EQ(link.hdp.openConnections(), 0);
        UdpExporter exporter;
        host::clearSyslog();
        testing::internal::CaptureStdout();
        // The first real frame starts the stream at s, then the strays and 40 more real frames
        // follow.
        exporter.send(port, encode(dataFrame(4, s, 8)));
        for (const Frame &f : c.strays)
            exporter.send(port, encode(f));
        for (uint32_t k = 1; k <= 40; k++)
            exporter.send(port, encode(dataFrame(4, static_cast<uint16_t>(s + k), 8)));
        std::vector<packet *> got = link.collect(41);
        testing::internal::GetCapturedStdout();
        // Every real frame comes out with its own number and a passing check.
        ASSERT_EQ(got.size(), 41u) << "the first real frame and the 40 after the stray";
        for (uint32_t k = 0; k <= 40; k++) {
            EXPECT_EQ(got[k]->getSeq(), s + k) << k;
            EXPECT_EQ(got[k]->checkCrc(), 0) << k;
        }
        EXPECT_EQ(link.stats.hdpRefusedFrames, c.refusedForTheirNumber);
        EXPECT_EQ(link.stats.crcErrors, c.crcErrors);
        size_t reports = 0;
        for (const host::SyslogEntry &line : host::syslogEntries())
            reports += line.text.find("of packet type 4 is far from its stream - discarding packet\n") !=
                       std::string::npos;
        EXPECT_EQ(reports, c.refusedForTheirNumber);
    }
}

// An exporter that restarts its numbering, ahead, behind or half the space
// away, with or without a pause, is followed from its second data frame
// once nothing near the old numbers came for 150 ms; a frame of any type
// then lands near the new numbers, not a wrap from them.
TEST_F(HdpOverUdp, AnExporterThatRestartsItsNumberingIsFollowedOnceItsOldNumbersStopped)
{
    // Board time between two frames, in ns. Two periods, about 185.8 ms, pass the 150 ms wait,
    // while one period does not.
    const uint64_t period = 92880000;
    struct Case {
        const char *name;
        uint16_t restart; // the new numbering's first frame
        uint64_t pauseMs;
        int64_t firstTaken; // its extended number
    };
    // Worked cases. Restart 1 at one period after 5009: the 1 is refused, and the 2 comes two
    // periods after 5009 and is taken as 2. Restart 37777 with no pause lands ahead, so its second
    // frame becomes 37778. Restart 25010 after 2 s lands ahead, as 25011.
    const Case cases[] = {
        {"far behind, no pause", 1, 0, 2},
        {"half the space past the last frame, no pause", 5009 + 32768, 0, 5009 + 32768 + 1},
        {"one more than half past it, a pause of 200 ms: behind", 5009 + 32769, 200, 5009 - 32767 + 1},
        {"ahead, a pause of 2 s", 25010, 2000, 25011},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Kernel kernel; // the board's clock, moved by hand, is the monotonic clock
        HdpLink fresh(PROTOCOL_UDP, freeUdpPort());
        ASSERT_EQ(fresh.hdp.openConnections(), 0);
        // Frames are sent to the port in the fresh link's config.
        const uint16_t to = static_cast<uint16_t>(fresh.config.port);
        testing::internal::CaptureStdout();
        std::vector<packet *> got;
        const auto sendAndTake = [&](uint32_t type, uint16_t seq) {
            exporter.send(to, encode(dataFrame(type, seq, 8)));
            // takeWaiting does not sleep, so the board clock stays where the test set it.
            std::vector<packet *> one = takeWaiting(fresh);
            got.insert(got.end(), one.begin(), one.end());
        };
        // Ten old frames, 5000..5009, one period apart, all taken as they are.
        for (uint16_t n = 5000; n < 5010; n++) {
            kernel.advance(period);
            sendAndTake(4, n);
        }
        kernel.advance(c.pauseMs * 1000000);
        for (uint16_t k = 0; k < 3; k++) {
            kernel.advance(period);
            sendAndTake(4, static_cast<uint16_t>(c.restart + k));
        }
        // A type 5 frame numbered restart + 3 gets first + 2, near the new numbering and not a
        // wrap from it.
        sendAndTake(5, static_cast<uint16_t>(c.restart + 3));
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(got.size(), 10u + 3u) << "the old frames, then all but the new numbering's first";
        const uint32_t first = static_cast<uint32_t>(c.firstTaken);
        EXPECT_EQ(got[10]->getSeq(), first);
        EXPECT_EQ(got[11]->getSeq(), first + 1);
        EXPECT_EQ(got[12]->getType(), 5u);
        EXPECT_EQ(got[12]->getSeq(), first + 2);
        // Only the new numbering's first frame is refused.
        EXPECT_EQ(fresh.stats.hdpRefusedFrames, 1u);
    }
}

// Forged data frames with valid checks, from another port of the
// exporter's address, beside a live stream of one data frame a packet
// period: a pair half the space past the stream's next frame or 2000 past
// it, and a run, one forged frame before each real one, numbered far and in
// sequence among themselves. The stream never stops for 150 ms, so nothing
// far is taken and every real frame comes out with its own number.
struct HdpOverUdpForgeries : host::test::BoardTest {};

TEST_F(HdpOverUdpForgeries, NothingFarIsTakenBesideALiveStream)
{
    const uint64_t period = 92880000;
    // 0xFFD0 + 48 reaches 0x10000, so the 111 real frames cross a wrap.
    const uint16_t s = 0xFFD0; // the real frames cross a wrap
    struct Case {
        const char *name;
        // Forged numbers sent just before real frame k (s + k).
        std::function<std::vector<uint16_t>(uint32_t k)> forged;
        uint32_t refused;
    };
    // At real frame 10, two forged frames that continue each other, the second past numbers beyond
    // the next real one.
    const auto pairAt = [](uint32_t past) {
        return [past](uint32_t k) {
            return k == 10 ? std::vector<uint16_t>{static_cast<uint16_t>(s + k + past - 1),
                                                   static_cast<uint16_t>(s + k + past)}
                           : std::vector<uint16_t>{};
        };
    };
    const Case cases[] = {
        {"a pair, the second half the space past the next real frame", pairAt(32768), 2},
        {"a pair 2000 past it", pairAt(2000), 2},
        {"a run of 100 far numbers, one before each real frame",
         [](uint32_t k) {
             // Forged frames 1..100 are numbered s + 20000 + k, so each continues the one before
             // it.
             return k >= 1 && k <= 100 ? std::vector<uint16_t>{static_cast<uint16_t>(s + 20000 + k)}
                                       : std::vector<uint16_t>{};
         },
         100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Kernel kernel; // the board's clock, moved by hand, is the monotonic clock
        HdpLink link(PROTOCOL_UDP, freeUdpPort());
        ASSERT_EQ(link.hdp.openConnections(), 0);
        const uint16_t to = static_cast<uint16_t>(link.config.port);
        // Two exporters, so the forged frames come from a socket other than the stream's.
        UdpExporter stream, forger;
        std::vector<packet *> got;
        testing::internal::CaptureStdout();
        for (uint32_t k = 0; k <= 110; k++) {
            // Half a period before the forged frames and half after, so a real frame arrives about
            // 46 ms after any forged one and never 150 ms pass without one.
            kernel.advance(period / 2);
            for (uint16_t f : c.forged(k))
                forger.send(to, encode(dataFrame(4, f, 8)));
            kernel.advance(period / 2);
            stream.send(to, encode(dataFrame(4, static_cast<uint16_t>(s + k), 8)));
            std::vector<packet *> one = takeWaiting(link);
            got.insert(got.end(), one.begin(), one.end());
        }
        testing::internal::GetCapturedStdout();
        // All 111 real frames come out, each with its own number, and every forged frame is
        // refused.
        ASSERT_EQ(got.size(), 111u);
        for (uint32_t k = 0; k <= 110; k++)
            EXPECT_EQ(got[k]->getSeq(), s + k) << k;
        EXPECT_EQ(link.stats.hdpRefusedFrames, c.refused);
    }
}

struct HdpOnATakenPort : host::test::BoardTest {
    // The board clock is built with the fixture, so every test of it moves time by hand.
    sim::Kernel kernel;
};

TEST_F(HdpOnATakenPort, TheOpenIsTriedEachSecondAndItsFailureReportedAFewTimesAnInterval)
{
    const uint16_t port = freeUdpPort();
    // Another socket binds the port first, so the link cannot open it.
    const int squatter = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    ASSERT_EQ(bind(squatter, reinterpret_cast<sockaddr *>(&any), sizeof(any)), 0);
    // The link is never opened directly. Each receive pass makes the open attempt.
    HdpLink link(PROTOCOL_UDP, port);
    host::clearSyslog();
    testing::internal::CaptureStdout();
    // One pass per board second. The port is freed at second 25, so the opens fail in seconds
    // 0..24 and the link is open from then on.
    for (int second = 0; second < 40; second++) {
        if (second == 25)
            close(squatter);
        EXPECT_EQ(link.hdp.receiveHDPPackets(), nullptr);
        EXPECT_EQ(link.hdp.isOpen(), second >= 25) << second;
        kernel.advance(1000000000ull);
    }
    testing::internal::GetCapturedStdout();
    std::vector<std::string> messages;
    for (const host::SyslogEntry &line : host::syslogEntries())
        if (line.text.rfind("ERROR in ", 0) != 0)
            messages.push_back(line.text);
    // Each ten seconds: three in full and a count, 25 failures in all.
    const std::string failure = "Could not open E2X receive socket (-6)\n";
    std::vector<std::string> expected;
    // 25 failures fall as 10, 10 and 5 across the intervals: three logged in full, then counts of
    // 7, 7 and 2.
    for (unsigned more : {7, 7, 2}) {
        expected.insert(expected.end(), 3, failure);
        expected.push_back(std::to_string(more) + " more in 10 s, the last: " + failure);
    }
    EXPECT_EQ(messages, expected);
}

TEST(HdpOverUdpFilter, OnlyTheNamedExporterIsHeardWhenTheFilterIsOn)
{
    struct Case {
        const char *name;
        int enable;
        ip_addr_t exporter;
        bool fromDot1Heard;
        bool fromDot2Heard;
    };
    // The filter drops other senders only when it is enabled and a unicast exporter is named. A
    // zero address or a multicast address lets every sender through.
    const Case cases[] = {
        {"filter on, exporter 127.0.0.2", 1, {127, 0, 0, 2}, false, true},
        {"filter off", 0, {127, 0, 0, 2}, true, true},
        {"filter on, no exporter named", 1, {0, 0, 0, 0}, true, true},
        {"filter on, multicast exporter", 1, {239, 1, 1, 1}, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t port = freeUdpPort();
        HdpLink link(PROTOCOL_UDP, port);
        link.config.enableRxFilter = c.enable;
        link.config.exporterIp = c.exporter;
        ASSERT_EQ(link.hdp.openConnections(), 0);
        UdpExporter dot1("127.0.0.1");
        UdpExporter dot2("127.0.0.2");
        dot1.send(port, encode(dataFrame(4, 1, 4)));
        dot2.send(port, encode(dataFrame(4, 2, 4)));
        // Both datagrams are given 20 ms of real time to arrive before collecting.
        usleep(20000);
        std::vector<packet *> got = link.collect(2, 300);
        bool heard1 = false, heard2 = false;
        for (packet *p : got) {
            heard1 |= p->getSeq() == 1;
            heard2 |= p->getSeq() == 2;
        }
        EXPECT_EQ(heard1, c.fromDot1Heard);
        EXPECT_EQ(heard2, c.fromDot2Heard);
        // A datagram is counted as foreign only when the filter actually drops it.
        EXPECT_EQ(link.stats.foreignDatagrams, c.fromDot1Heard ? 0u : 1u);
    }
}

TEST_F(HdpOverUdp, PingResponsesFromAnySenderPrintAFewLinesAnIntervalAndAnOccasionalOneInFull)
{
    sim::Kernel kernel; // board time, moved by hand
    Frame response;
    // A frame with zero source and destination and this id is read as a ping response.
    response.src = response.dst = 0;
    response.clId = 0x11000001;
    const Bytes one = encode(response);
    // The encoded response is 28 bytes long.
    ASSERT_EQ(one.size(), 28u);
    // A data frame behind them shows when all are read: each DLMX frame ends
    // a pass.
    std::vector<Bytes> flood(1000, one);
    flood.push_back(encode(dataFrame(4, 1, 4)));
    sendBytes(concat(flood));
    ASSERT_TRUE(waitForBytes());
    testing::internal::CaptureStdout();
    packet *p = nullptr;
    // Each response ends a pass, so the data frame appears only after about a thousand passes.
    for (int i = 0; i < 5000 && !p; i++)
        p = link.hdp.receiveHDPPackets();
    ASSERT_NE(p, nullptr);
    link.received.emplace_back(p);
    // After the interval, the next pass prints the count: 997, which is 1000 minus the three
    // printed in full.
    kernel.advance(REPORT_INTERVAL_NS);
    EXPECT_EQ(link.hdp.receiveHDPPackets(), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "HDR_DLMX_CTRL_PING_RSP_ID\nHDR_DLMX_CTRL_PING_RSP_ID\nHDR_DLMX_CTRL_PING_RSP_ID\n"
                   "997 more in 10 s, the last: HDR_DLMX_CTRL_PING_RSP_ID\n");

    // After a quiet interval, one now and then: each in full.
    kernel.advance(REPORT_INTERVAL_NS);
    EXPECT_EQ(link.hdp.receiveHDPPackets(), nullptr);
    testing::internal::CaptureStdout();
    for (int k = 0; k < 5; k++) {
        sendBytes(one);
        ASSERT_TRUE(waitForBytes());
        EXPECT_EQ(link.hdp.receiveHDPPackets(), nullptr);
        kernel.advance(4000000000ull);
    }
    out = testing::internal::GetCapturedStdout();
    // Every one of the five responses is printed in full, with no count line among them.
    EXPECT_EQ(linesWith(out, "HDR_DLMX_CTRL_PING_RSP_ID\n"), 5u) << out;
    EXPECT_EQ(lines(out), 5u) << out;
}

TEST_F(HdpOverUdp, ADlmxPingIsReadAndLeftUnanswered)
{
    send(dataFrame(4, 1, 4));
    // The first data frame opens the stream.
    ASSERT_EQ(take(1).size(), 1u);
    send(pingRequest({1, 2, 3, 4, 5, 6, 7, 8}, 10));
    send(dataFrame(4, 2, 4));
    std::vector<packet *> got = take(1);
    ASSERT_EQ(got.size(), 1u);
    // The ping request produces no packet, and the data after it still comes through.
    EXPECT_EQ(got[0]->getSeq(), 2u);
    // Reading a ping request leaves the link enabled.
    EXPECT_TRUE(link.hdp.isLinkEnabled());
}

} // namespace
