/*
 * Tests for the link's input side. They cover the segment UDP port: how many datagrams one read
 * takes, the filter on the sender's address, test-mode drops, malformed datagrams, and joining and
 * leaving a multicast group. They also cover the per-turn cap on HDP input and how open(), a
 * main-loop turn and sockClose() set up and release the two sockets. Each test builds an OpenLink
 * or LinkRig and sends from a peer socket, then checks counters on the reassembler, the reorder
 * buffer, the free list and the stats. Trace output on stdout is captured, either to keep runs
 * quiet or to search it for a message.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/trace.h"
#include "hdp/test_support/hdp_test_peer.h"
#include "link/link_test_rig.h"

namespace {

using exporter::Bytes;
using linktest::ip;
using linktest::LinkRig;
using linktest::OpenLink;

// Binds a fresh UDP socket to the port on every local address; the bind succeeds only when no
// other socket holds the port, so the tests use it to tell whether the link's socket is still
// bound.
bool portIsFree(uint16_t port)
{
    int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    const bool free = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    close(s);
    return free;
}


// With 25 datagrams waiting, the first read takes 20 and the second takes the other 5, so all 25
// reach the reorder buffer; a third read with nothing waiting still returns 0.
TEST(SegmentPort, ReadsAtMostTwentyDatagramsATurn)
{
    OpenLink rig;
    rig.send(25);
    EXPECT_EQ(rig.read(), 0);
    EXPECT_EQ(rig.reassembler.getReceivedSegments(), 20u);
    EXPECT_EQ(rig.read(), 0);
    EXPECT_EQ(rig.reassembler.getReceivedSegments(), 25u);
    EXPECT_EQ(rig.link.getReorderBufferCount(), 25u);
    EXPECT_EQ(rig.read(), 0) << "nothing waiting";
}

// The rig's datagrams come from 127.0.0.2. A datagram is dropped only when the filter is on and
// the exporter address is a unicast host other than the sender; a zero address or a group address
// turns comparison off.
TEST(SegmentPort, FiltersSourcesOtherThanTheExporter)
{
    struct Case {
        const char *name;
        ip_addr_t exporterIp;
        int enableRxFilter;
        bool dropped;
    };
    const Case cases[] = {
        {"another host, filter on", ip(127, 0, 0, 1), 1, true},
        {"another host, filter off", ip(127, 0, 0, 1), 0, false},
        {"no exporter address: everyone", ip(0, 0, 0, 0), 1, false},
        {"a group, not joined: no sender to compare with", ip(239, 1, 1, 1), 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OpenLink rig("127.0.0.2");
        rig.cfg.exporterIp = c.exporterIp;
        rig.cfg.enableRxFilter = c.enableRxFilter;
        rig.send(3);
        if (c.dropped) {
            // Trace level 1 makes the discard message appear in lastOutput; it is set back to 0 so
            // the later cases run quiet.
            globalTraceLevel = 1;
            // A discarded datagram ends the read with -1 and leaves the remaining datagrams
            // queued, so the next read discards the second one and again returns -1.
            EXPECT_EQ(rig.read(), -1);
            globalTraceLevel = 0;
            EXPECT_EQ(rig.reassembler.getReceivedSegments(), 0u);
            EXPECT_NE(rig.lastOutput.find("Discarding packet from 127.0.0.2"), std::string::npos);
            EXPECT_EQ(rig.read(), -1) << "the next one waited for the next turn";
        } else {
            EXPECT_EQ(rig.read(), 0);
            EXPECT_EQ(rig.reassembler.getReceivedSegments(), 3u);
        }
    }
}

// In test mode 1 each read call drops exactly one datagram and still returns 0. Three calls take
// all three, so the normal read that follows finds nothing.
TEST(SegmentPort, TestModeOneDropsEveryDatagramOneACall)
{
    OpenLink rig;
    rig.cfg.e2xTestMode = 1;
    rig.send(3);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(rig.read(), 0);
    rig.cfg.e2xTestMode = 0;
    EXPECT_EQ(rig.read(), 0);
    EXPECT_EQ(rig.reassembler.getReceivedSegments(), 0u) << "all three were taken by the test drops";
}

// Two good datagrams surround three bad ones. The expected counts show that each bad datagram is
// counted and skipped, and the read carries on to the datagrams after it.
TEST(SegmentPort, ABadDatagramIsDroppedByItselfAndCounted)
{
    OpenLink rig;
    rig.send(1);
    exporter::Segment cut;
    cut.payload = Bytes(100, 7);
    Bytes d = cut.datagram();
    d.resize(50);                     // announces 100 bytes of payload
    rig.peer.sendRaw(d);
    rig.peer.sendRaw(Bytes(5, 0x01)); // shorter than a header
    rig.peer.sendRaw(Bytes());        // empty
    rig.send(1);
    EXPECT_EQ(rig.read(), 0);
    // 116 is the 100 payload bytes announced in the cut datagram plus a 16-byte header; only 50
    // bytes of it arrived.
    EXPECT_NE(rig.lastOutput.find("Invalid read (requested: 116 bytes, got: 50 bytes)\n"), std::string::npos);
    EXPECT_EQ(rig.stats().badDatagrams, 3u);
    EXPECT_EQ(rig.link.getReorderBufferCount(), 2u) << "the good datagrams on both sides were kept";
}

TEST(SegmentPort, JoinsAMulticastExporterAndThenTakesEverySource)
{
    if (!exporter::multicastStaysOnLoopback())
        GTEST_SKIP() << "this machine cannot keep multicast on the loopback interface";
    LinkRig rig;
    rig.cfg.exporterIp = ip(239, 1, 1, 1);
    rig.cfg.ferrowIp = ip(127, 0, 0, 1);
    testing::internal::CaptureStdout();
    rig.link.open();
    testing::internal::GetCapturedStdout();
    exporter::ExporterPeer peer;
    ASSERT_EQ(peer.open(static_cast<uint16_t>(rig.cfg.dataPlanePort), "239.1.1.1", "127.0.0.2"), 0);
    peer.sendPacket(exporter::vrlPacket(VRL_FM_CONTROL, 1, Bytes(4, 0)));
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.link.readSegPacket(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rig.reassembler.getReceivedSegments(), 1u);
    testing::internal::CaptureStdout();
    // A 0 return means the membership recorded at open was dropped without error.
    EXPECT_EQ(rig.link.sockClose(), 0) << "the membership is dropped";
    testing::internal::GetCapturedStdout();
}

TEST(SegmentPort, AFailedJoinIsNotRecordedAndTheCloseStillFreesThePort)
{
    LinkRig rig;
    rig.cfg.exporterIp = ip(239, 1, 1, 1);
    rig.cfg.ferrowIp = ip(192, 0, 2, 1); // no interface has it
    rig.cfg.enableRxFilter = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.link.sockOpenUDPSeg(), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Could not add multicast membership"), std::string::npos);
    EXPECT_FALSE(portIsFree(static_cast<uint16_t>(rig.cfg.dataPlanePort))) << "the socket stays open";
    // What reaches the port by unicast is heard: the filter never takes
    // the group for the sender.
    exporter::ExporterPeer peer;
    ASSERT_EQ(peer.open(static_cast<uint16_t>(rig.cfg.dataPlanePort)), 0);
    peer.sendPacket(exporter::vrlPacket(VRL_FM_CONTROL, 1, Bytes(4, 0)));
    globalTraceLevel = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.link.readSegPacket(), 0);
    const std::string read = testing::internal::GetCapturedStdout();
    globalTraceLevel = 0;
    EXPECT_EQ(read.find("Discarding packet from"), std::string::npos) << read;
    EXPECT_EQ(rig.reassembler.getReceivedSegments(), 1u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.link.sockClose(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Could not drop"), std::string::npos);
    EXPECT_TRUE(portIsFree(static_cast<uint16_t>(rig.cfg.dataPlanePort)));
}

// The squatter binds the data-plane port on every address first, so the segment socket cannot
// bind. readSegPacket then returns -1 because the input never opened.
TEST(SegmentPort, ATakenPortLeavesTheSegmentInputClosed)
{
    LinkRig rig;
    int squatter = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(rig.cfg.dataPlanePort));
    ASSERT_EQ(bind(squatter, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.link.sockOpenUDPSeg(), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR in vrl_if::sockOpenUDPSeg()"), std::string::npos);
    EXPECT_EQ(rig.link.readSegPacket(), -1);
    close(squatter);
}

// Fifty frames are packed into a single datagram, so all fifty are waiting at once.
TEST(HdpInput, TakesAtMostTwentyPacketsATurnFromASenderFasterThanTheLoop)
{
    OpenLink rig;
    // Fifty frames in one datagram: they arrive together, as from a sender
    // that got ahead of the daemon.
    std::vector<hdptest::Bytes> frames;
    for (uint16_t seq = 1; seq <= 50; seq++)
        frames.push_back(hdptest::encode(hdptest::dataFrame(VRL_FM_DATA, seq, 8)));
    hdptest::UdpExporter exporter;
    exporter.send(static_cast<uint16_t>(rig.cfg.port), hdptest::concat(frames));
    testing::internal::CaptureStdout();
    // The machine's clock: a loaded machine may deliver late.
    for (int i = 0; i < 5000 && rig.link.getReorderBufferCount() == 0; i++) {
        rig.turn();
        if (rig.link.getReorderBufferCount() == 0)
            usleep(1000);
    }
    EXPECT_EQ(rig.link.getReorderBufferCount(), 20);
    rig.turn();
    EXPECT_EQ(rig.link.getReorderBufferCount(), 40);
    rig.turn();
    EXPECT_EQ(rig.link.getReorderBufferCount(), 50);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rig.stats().rxPackets, 50u);
}

// Two packets are read and one packet is placed on the free list, so that a second open() visibly
// resets every one of these counts to zero.
TEST(LinkOpening, OpenStartsAfreshAndCloseReleasesEverything)
{
    OpenLink rig;
    rig.send(2);
    rig.read();
    rig.link.addToFreeList(rig.link.getFreePacket(64));
    ASSERT_EQ(rig.stats().rxPackets, 2u);
    testing::internal::CaptureStdout();
    rig.link.open();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Opening HDP connection ...\n"), std::string::npos);
    EXPECT_EQ(rig.stats().rxPackets, 0u);
    EXPECT_EQ(rig.link.getReorderBufferCount(), 0u);
    EXPECT_EQ(rig.link.getFreeListCount(), 0u);
    EXPECT_EQ(rig.reassembler.getReceivedSegments(), 0u);

    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.link.sockClose(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(portIsFree(static_cast<uint16_t>(rig.cfg.dataPlanePort)));
}

// A rig whose link was never opened prints "Not opened" on its first turn, then opens both sides,
// including binding the segment port.
TEST(LinkOpening, NeverOpenedTheWholeLinkOpensAtTheFirstTurn)
{
    LinkRig rig;
    testing::internal::CaptureStdout();
    rig.turn();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Not opened\n"), std::string::npos);
    EXPECT_NE(out.find("Opening port"), std::string::npos);
    EXPECT_TRUE(rig.link.isHdpOpen());
    EXPECT_FALSE(portIsFree(static_cast<uint16_t>(rig.cfg.dataPlanePort)));
}

// Taking cfg.port keeps only the HDP side closed; open() still brings up the segment port.
TEST(LinkOpening, AClosedHdpSideReopensAloneAndTheRestGoesOn)
{
    LinkRig rig;
    int squatter = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(rig.cfg.port));
    ASSERT_EQ(bind(squatter, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    testing::internal::CaptureStdout();
    rig.link.open();
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(rig.link.isHdpOpen()) << "its port is taken";

    exporter::ExporterPeer peer;
    ASSERT_EQ(peer.open(static_cast<uint16_t>(rig.cfg.dataPlanePort)), 0);
    peer.sendPacket(exporter::vrlPacket(VRL_FM_CONTROL, 7, Bytes(4, 0)));
    testing::internal::CaptureStdout();
    rig.turn();
    // The packet returned here is what makes the free-list count 1. The later checks show that
    // reopening the HDP side keeps it, unlike open().
    rig.link.addToFreeList(rig.link.getFreePacket(64));
    rig.turn();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Not opened\n"), std::string::npos);
    EXPECT_EQ(out.find("Opening port"), std::string::npos) << "the segment port stays as it is";
    EXPECT_EQ(rig.stats().rxPackets, 1u) << "and keeps working";
    EXPECT_EQ(rig.link.getReorderBufferCount(), 1u);
    EXPECT_EQ(rig.link.getFreeListCount(), 1u);

    close(squatter);
    // The HDP side tries again once a second: wait for it on the machine's clock.
    for (int i = 0; i < 300 && !rig.link.isHdpOpen(); i++) {
        testing::internal::CaptureStdout();
        rig.turn();
        testing::internal::GetCapturedStdout();
        if (!rig.link.isHdpOpen())
            usleep(10000);
    }
    EXPECT_TRUE(rig.link.isHdpOpen());
    EXPECT_EQ(rig.stats().rxPackets, 1u);
    EXPECT_EQ(rig.link.getReorderBufferCount(), 1u);
    EXPECT_EQ(rig.link.getFreeListCount(), 1u);
}

// The segment socket is part of the turn's select set, so a single turn reads both waiting
// datagrams.
TEST(LinkOpening, TheSegmentSocketIsInTheReadSetAndReadWhenMarked)
{
    OpenLink rig;
    rig.send(2);
    testing::internal::CaptureStdout();
    rig.turn();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rig.link.getReorderBufferCount(), 2u);
}

} // namespace
