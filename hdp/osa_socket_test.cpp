/*
 * Drives the socket layer's osaSock calls on sockObject records against real loopback peers: UDP
 * receivers, TCP servers and clients, and a UDP transmitter on a board fixture. The helpers build
 * zeroed sockObjects for each socket type. Each test opens them, drives them with the exporter
 * peers from hdp_test_peer, reads or peeks, and closes them. A TCP server is advanced by repeated
 * osaSockPeek or osaSockRead calls, so tests wait on its fields through peekUntil rather than
 * sleeping. Error and trace lines go to standard output, so tests capture stdout to check them.
 */
#include "hdp/osa_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "hdp/test_support/hdp_test_peer.h"
#include "platform/host/network_state.h"
#include "platform/host/test_support/board_fixture.h"

using namespace hdptest;

namespace {

// Zeroing first leaves every field not set here at 0, including sourceIp, which some tests fill in
// before opening to limit which senders are accepted.
sockObject udpReceiver(uint16_t port, uint32_t ringDepth)
{
    sockObject s;
    memset(&s, 0, sizeof(s));
    s.type = OSA_UDP_RX;
    s.localPort = port;
    s.ringDepth = ringDepth;
    return s;
}

// The default depth of 60000 leaves room for any frame these tests send; the ring test passes 100
// to make the one-byte-short capacity easy to see.
sockObject tcpServer(uint16_t port, uint32_t ringDepth = 60000)
{
    sockObject s;
    memset(&s, 0, sizeof(s));
    s.type = OSA_TCP_SERVER;
    s.localPort = port;
    s.ringDepth = ringDepth;
    return s;
}

sockObject tcpClient(uint16_t port)
{
    sockObject s;
    memset(&s, 0, sizeof(s));
    s.type = OSA_TCP_CLIENT;
    s.destIp[0] = 127;
    s.destIp[3] = 1;
    s.destPort = port;
    s.ringDepth = 60000;
    return s;
}

// Waits for a datagram or bytes to arrive on the socket's descriptor.
void waitReadable(sockObject &s, int timeoutMs = 5000)
{
    pollfd p = {osaGetFileDescriptor(&s), POLLIN, 0};
    // The poll result is ignored: on a timeout the caller's read goes ahead and finds nothing.
    poll(&p, 1, timeoutMs);
}

// Peeks (accepting and reading) until the condition holds or 5 s passed.
template <typename Cond> bool peekUntil(sockObject &s, Cond cond)
{
    // The condition is checked before each peek, so one that already holds returns true without
    // peeking; otherwise each pass peeks once and sleeps 1 ms until the 5 s deadline.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        osaSockPeek(&s);
        usleep(1000);
    }
    return true;
}

TEST(OsaSocketTable, A64thSocketFindsNoContext)
{
    std::vector<sockObject> socks(64);
    // Each of the 63 transmitters takes the next slot, so contextIndex runs from 1 to 63 and no
    // slot is left for the 64th.
    for (int i = 0; i < 63; i++) {
        memset(&socks[i], 0, sizeof(sockObject));
        socks[i].type = OSA_UDP_TX;
        socks[i].destIp[0] = 127;
        socks[i].destIp[3] = 1;
        socks[i].destPort = 9;
        socks[i].ringDepth = 16;
        ASSERT_EQ(osaSockOpen(&socks[i]), OSA_OK) << i;
        EXPECT_EQ(socks[i].contextIndex, static_cast<uint32_t>(i + 1));
    }
    sockObject &extra = socks[63];
    memset(&extra, 0, sizeof(sockObject));
    extra.type = OSA_UDP_TX;
    // The refusal is reported on standard output, so the capture must begin before the failing
    // open.
    testing::internal::CaptureStdout();
    EXPECT_EQ(osaSockOpen(&extra), OSA_NO_CONTEXT);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("No available socket context found\n"), std::string::npos);
    // A failed open leaves the record marked slotless and not open, so a later close has nothing
    // to release.
    EXPECT_EQ(extra.contextIndex, OSA_NO_SLOT);
    EXPECT_EQ(extra.open, 0u);

    for (int i = 0; i < 63; i++)
        osaSockClose(&socks[i]);
    // Closing twice finds neither an open socket nor a slot.
    EXPECT_EQ(osaSockClose(&socks[0]), OSA_OK);
    EXPECT_EQ(socks[0].contextIndex, OSA_NO_SLOT);
}

TEST(OsaSocketOpen, RefusesWhatIsNotConfiguredOrAlreadyOpen)
{
    sockObject s;
    memset(&s, 0, sizeof(s));
    testing::internal::CaptureStdout();
    // The checks run in order: no object, a zeroed object whose type is 0, an unsupported type 3,
    // a second open of an open socket, and a port already bound by another receiver. Every message
    // is checked together afterwards.
    EXPECT_EQ(osaSockOpen(nullptr), OSA_INVALID);
    EXPECT_EQ(osaSockOpen(&s), OSA_INVALID);
    s.type = 3;
    EXPECT_EQ(osaSockOpen(&s), OSA_INVALID);
    EXPECT_EQ(s.contextIndex, OSA_NO_SLOT);
    sockObject rx = udpReceiver(freeUdpPort(), 100);
    ASSERT_EQ(osaSockOpen(&rx), OSA_OK);
    EXPECT_EQ(osaSockOpen(&rx), OSA_INVALID);
    sockObject clash = udpReceiver(rx.localPort, 100);
    // The clash is reported as OSA_SOCKET_ERROR and leaves the record unopened without a slot, as
    // a refused configuration does.
    EXPECT_EQ(osaSockOpen(&clash), OSA_SOCKET_ERROR);
    EXPECT_EQ(clash.open, 0u);
    EXPECT_EQ(clash.contextIndex, OSA_NO_SLOT);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("no socket object provided\n"), std::string::npos);
    EXPECT_NE(out.find("socket object not configured\n"), std::string::npos);
    EXPECT_NE(out.find("socket type 3 not yet supported\n"), std::string::npos);
    EXPECT_NE(out.find("is already opened\n"), std::string::npos);
    EXPECT_NE(out.find("ERROR: "), std::string::npos);
    osaSockClose(&rx);
}

TEST(OsaUdpReceive, TakesADatagramOfExactlyTheRingDepthAndDropsALargerOne)
{
    sockObject rx = udpReceiver(freeUdpPort(), 100);
    ASSERT_EQ(osaSockOpen(&rx), OSA_OK);
    UdpExporter peer;
    // The 101-byte datagram goes first: the read that meets it returns OSA_OVERFLOW instead of a
    // cut copy, and the next read gets the whole 100-byte one.
    peer.send(rx.localPort, Bytes(101, 0xEE));
    peer.send(rx.localPort, Bytes(100, 0x11));
    waitReadable(rx);
    uint8_t buf[200];
    EXPECT_EQ(osaSockRead(&rx, buf, sizeof(buf)), OSA_OVERFLOW);
    waitReadable(rx);
    EXPECT_EQ(osaSockRead(&rx, buf, sizeof(buf)), 100);
    EXPECT_EQ(Bytes(buf, buf + 100), Bytes(100, 0x11));
    osaSockClose(&rx);
}

TEST(OsaUdpReceive, ARequestContinuesIntoTheNextDatagram)
{
    sockObject rx = udpReceiver(freeUdpPort(), 100);
    ASSERT_EQ(osaSockOpen(&rx), OSA_OK);
    UdpExporter peer;
    peer.send(rx.localPort, {1, 2, 3, 4, 5, 6});
    peer.send(rx.localPort, {7, 8, 9, 10, 11, 12, 13, 14});
    waitReadable(rx);
    uint8_t buf[16];
    // Trace: 2 of the 6 bytes are taken; the request for 10 gets the 4 left plus 6 of the next
    // datagram; the 2 left over come next; then nothing waits and the read returns 0 rather than
    // blocking.
    ASSERT_EQ(osaSockRead(&rx, buf, 2), 2);
    // Four left of the first; six more come from the second once it is there.
    usleep(20000);
    ASSERT_EQ(osaSockRead(&rx, buf, 10), 10);
    EXPECT_EQ(Bytes(buf, buf + 10), (Bytes{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    ASSERT_EQ(osaSockRead(&rx, buf, 10), 2);
    EXPECT_EQ(osaSockRead(&rx, buf, 10), 0);
    osaSockClose(&rx);
}

TEST(OsaUdpReceive, AnEmptyDatagramEndsTheRead)
{
    sockObject rx = udpReceiver(freeUdpPort(), 100);
    ASSERT_EQ(osaSockOpen(&rx), OSA_OK);
    UdpExporter peer;
    // The empty datagram is queued ahead of the three bytes, so the first read returns 0 although
    // data waits; the following read gets all 3.
    peer.send(rx.localPort, Bytes());
    peer.send(rx.localPort, {1, 2, 3});
    waitReadable(rx);
    usleep(20000);
    uint8_t buf[16];
    EXPECT_EQ(osaSockRead(&rx, buf, 3), 0);
    EXPECT_EQ(osaSockRead(&rx, buf, 3), 3);
    osaSockClose(&rx);
}

TEST(OsaUdpReceive, AFlushDiscardsEverythingWaiting)
{
    sockObject rx = udpReceiver(freeUdpPort(), 100);
    ASSERT_EQ(osaSockOpen(&rx), OSA_OK);
    UdpExporter peer;
    peer.send(rx.localPort, {1, 2, 3});
    peer.send(rx.localPort, {4, 5, 6});
    waitReadable(rx);
    usleep(20000);
    uint8_t buf[16];
    ASSERT_EQ(osaSockRead(&rx, buf, 1), 1);
    // After 1 of the first datagram's 3 bytes is read, the flush discards its other 2 and the
    // whole second datagram; the datagram sent after the flush still arrives.
    EXPECT_EQ(osaSockFlush(&rx), OSA_OK);
    EXPECT_EQ(osaSockRead(&rx, buf, sizeof(buf)), 0);
    peer.send(rx.localPort, {7});
    waitReadable(rx);
    EXPECT_EQ(osaSockRead(&rx, buf, sizeof(buf)), 1);
    EXPECT_EQ(buf[0], 7);
    osaSockClose(&rx);
}

TEST(OsaUdpReceive, DropsDatagramsFromOtherSendersWhenASourceIsSet)
{
    sockObject rx = udpReceiver(freeUdpPort(), 100);
    rx.sourceIp[0] = 127;
    rx.sourceIp[3] = 2;
    ASSERT_EQ(osaSockOpen(&rx), OSA_OK);
    UdpExporter stranger("127.0.0.1");
    UdpExporter exporter("127.0.0.2");
    stranger.send(rx.localPort, {0xBA, 0xD0});
    exporter.send(rx.localPort, {0x60, 0x0D});
    // No waitReadable here: that would return on the stranger's datagram, so the sleep lets both
    // arrive before the read.
    usleep(20000);
    uint8_t buf[16];
    EXPECT_EQ(osaSockRead(&rx, buf, sizeof(buf)), 2);
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{0x60, 0x0D}));
    EXPECT_EQ(osaSockRead(&rx, buf, sizeof(buf)), 0);
    // The refused datagram is counted and its sender kept in refusedFrom, while the read hands out
    // only the exporter's two bytes.
    EXPECT_EQ(rx.refusedCount, 1u);
    EXPECT_EQ(Bytes(rx.refusedFrom, rx.refusedFrom + 4), (Bytes{127, 0, 0, 1}));
    osaSockClose(&rx);
}

TEST(OsaTcpServer, RingHoldsOneByteLessThanItsDepthAndLosesNothing)
{
    sockObject server = tcpServer(freeTcpPort(), 100);
    ASSERT_EQ(osaSockOpen(&server), OSA_OK);
    TcpExporter peer(server.localPort);
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peekUntil(server, [&] { return server.connected != 0; }));
    Bytes sent;
    for (int i = 0; i < 250; i++)
        sent.push_back(static_cast<uint8_t>(i));
    peer.send(sent);
    // With a depth of 100 the ring takes at most 99 of the 250 bytes; the rest waits on the
    // connection until reads make room.
    usleep(50000);

    Bytes got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < end) {
        int n = osaSockPeek(&server);
        ASSERT_GE(n, 0);
        // 99 is the ring depth 100 minus one, the most a peek may report.
        ASSERT_LE(n, 99);
        uint8_t buf[37];
        // Reads of 37 bytes do not line up with the ring's size, so the copy wraps around the
        // ring's end; the final comparison shows no byte lost or repeated.
        int r = osaSockRead(&server, buf, sizeof(buf));
        ASSERT_GE(r, 0);
        got.insert(got.end(), buf, buf + r);
    }
    EXPECT_EQ(got, sent);
    osaSockClose(&server);
}

TEST(OsaTcpServer, HoldsOneConnectionAndTakesTheNextOnceThePeerLeft)
{
    sockObject server = tcpServer(freeTcpPort());
    ASSERT_EQ(osaSockOpen(&server), OSA_OK);
    // Before any connection is accepted only the listening descriptor exists, and a write has no
    // connection to go to.
    EXPECT_EQ(osaGetFileDescriptor(&server), -1);
    EXPECT_GE(osaGetListenFileDescriptor(&server), 0);
    EXPECT_EQ(osaSockWrite(&server, reinterpret_cast<const uint8_t *>("x"), 1), OSA_ERROR);

    testing::internal::CaptureStdout();
    TcpExporter first(server.localPort);
    ASSERT_TRUE(peekUntil(server, [&] { return server.connected != 0; }));
    EXPECT_EQ(server.acceptCount, 1u);

    // The held connection carries data both ways.
    first.send({1, 2, 3});
    uint8_t buf[8];
    int got = 0;
    // Each call asks only for the bytes still missing (3 - got), so partial reads add up to
    // exactly 3 without going past them.
    ASSERT_TRUE(peekUntil(server, [&] { return (got += osaSockRead(&server, buf + got, 3 - got)) == 3; }));
    EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(osaSockWrite(&server, buf, 3), 3);
    EXPECT_EQ(first.receive(3), (Bytes{1, 2, 3}));

    // The peer leaves: the connection is dropped at end of file, and the
    // next one is taken.
    first.close();
    // Waiting on connected going to 0 shows the server dropped the connection on its own when the
    // peer closed.
    ASSERT_TRUE(peekUntil(server, [&] { return server.connected == 0; }));
    EXPECT_EQ(osaGetFileDescriptor(&server), -1);
    TcpExporter next(server.localPort);
    ASSERT_TRUE(peekUntil(server, [&] { return server.connected != 0; }));
    EXPECT_EQ(server.acceptCount, 2u);
    std::string out = testing::internal::GetCapturedStdout();
    // Nothing was held when the next one came.
    EXPECT_EQ(out.find("Closing active TCP connection"), std::string::npos);
    osaSockClose(&server);
    EXPECT_TRUE(next.closedByPeer());
}

TEST(OsaTcpServer, ASecondConnectionReplacesTheFirstAndNoneOfTheFirstsBytesReachIt)
{
    sockObject server = tcpServer(freeTcpPort());
    ASSERT_EQ(osaSockOpen(&server), OSA_OK);
    TcpExporter first(server.localPort);
    ASSERT_TRUE(peekUntil(server, [&] { return server.connected != 0; }));
    // The descriptor is kept so the closing trace checked below can be matched against it.
    const int firstFd = osaGetFileDescriptor(&server);
    // Bytes of the first connection wait in the ring, unread.
    first.send({9, 8, 7});
    ASSERT_TRUE(peekUntil(server, [&] { return osaSockPeek(&server) == 3; }));

    testing::internal::CaptureStdout();
    TcpExporter second(server.localPort);
    ASSERT_TRUE(second.connected());
    second.send({1, 2});
    pollfd listening = {osaGetListenFileDescriptor(&server), POLLIN, 0};
    // Waiting on the listening descriptor ensures the second connection is pending before the
    // read, so that read is the one that meets it.
    ASSERT_EQ(poll(&listening, 1, 5000), 1);
    uint8_t buf[8];
    // The read that meets the new connection ends there: it hands out
    // neither the old bytes nor a mix of both streams.
    EXPECT_EQ(osaSockRead(&server, buf, sizeof(buf)), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(server.acceptCount, 2u);
    EXPECT_EQ(server.connected, 1u);
    // The traces are level 0, which prints even with the trace level at 0; the closing line names
    // the first connection's descriptor and the new line names the one now held.
    EXPECT_NE(out.find("T0: \nT0: Closing active TCP connection on " + std::to_string(firstFd) +
                       "\nT0: \nT0: New TCP connection on file descriptor (" +
                       std::to_string(osaGetFileDescriptor(&server)) + ") from:\nT0:   Host Address: 127.0.0.1 Port: "),
              std::string::npos)
        << out;
    EXPECT_TRUE(first.closedByPeer());

    int got = 0;
    ASSERT_TRUE(peekUntil(server, [&] { return (got += osaSockRead(&server, buf + got, 2 - got)) == 2; }));
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{1, 2}));
    // After the second's two bytes nothing remains: none of the first's 9, 8, 7 reach the new
    // stream.
    EXPECT_EQ(osaSockRead(&server, buf, sizeof(buf)), 0);
    // The new connection carries data both ways.
    EXPECT_EQ(osaSockWrite(&server, buf, 2), 2);
    EXPECT_EQ(second.receive(2), (Bytes{1, 2}));
    osaSockClose(&server);
}

TEST(OsaTcpServer, RefusesAConnectionFromAnotherSourceAtOnceAndCountsIt)
{
    sockObject server = tcpServer(freeTcpPort());
    server.sourceIp[0] = 127;
    server.sourceIp[3] = 2;
    ASSERT_EQ(osaSockOpen(&server), OSA_OK);
    testing::internal::CaptureStdout();
    TcpExporter stranger(server.localPort, "127.0.0.1");
    ASSERT_TRUE(stranger.connected());
    // The refusal shows in the counter and, below, in the stranger seeing its connection closed;
    // acceptCount stays 0 because the refused connection was never counted as taken.
    ASSERT_TRUE(peekUntil(server, [&] { return server.refusedCount == 1; }));
    EXPECT_TRUE(stranger.closedByPeer());
    EXPECT_EQ(Bytes(server.refusedFrom, server.refusedFrom + 4), (Bytes{127, 0, 0, 1}));
    EXPECT_EQ(server.acceptCount, 0u);
    EXPECT_EQ(server.connected, 0u);
    TcpExporter exporter(server.localPort, "127.0.0.2");
    ASSERT_TRUE(peekUntil(server, [&] { return server.connected != 0; }));
    // The capture is ended only to keep the trace lines out of the test log; its text is not
    // checked.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(server.acceptCount, 1u);
    EXPECT_EQ(server.refusedCount, 1u);
    osaSockClose(&server);
}

TEST(OsaTcpServer, AKeptConnectionStaysWhileANewcomerWaitsForTheOwnersWord)
{
    sockObject server = tcpServer(freeTcpPort());
    ASSERT_EQ(osaSockOpen(&server), OSA_OK);
    testing::internal::CaptureStdout();
    TcpExporter held(server.localPort);
    ASSERT_TRUE(peekUntil(server, [&] { return server.connected != 0; }));
    // Set only after the first connection is held, so that one was taken in the usual way; from
    // here, newcomers wait as candidates instead of replacing it.
    server.keepHeld = 1;
    const uint8_t *head = nullptr;
    // osaSockCandidateHead returns how many bytes the waiting candidate has sent and points head
    // at them: 0 when none waits, OSA_ERROR once the candidate has ended.
    EXPECT_EQ(osaSockCandidateHead(&server, &head), 0) << "none waits";

    // A newcomer waits; the newest waiting replaces an older one.
    TcpExporter older(server.localPort);
    older.send({0xEE});
    TcpExporter newcomer(server.localPort);
    newcomer.send({1, 2, 3});
    // Two newcomers arrive; the older is closed and its 0xEE never shows, while the newest's 3
    // bytes are the candidate head.
    ASSERT_TRUE(peekUntil(server, [&] { return osaSockCandidateHead(&server, &head) == 3; }));
    EXPECT_TRUE(older.closedByPeer());
    EXPECT_EQ(Bytes(head, head + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(server.acceptCount, 1u);
    held.send({9});
    uint8_t buf[8];
    ASSERT_TRUE(peekUntil(server, [&] { return osaSockRead(&server, buf, sizeof(buf)) == 1; }));
    EXPECT_EQ(buf[0], 9) << "the held connection carries on";

    // Taken: its head starts the stream, and the held one is closed.
    osaSockTakeCandidate(&server);
    EXPECT_EQ(server.acceptCount, 2u);
    EXPECT_TRUE(held.closedByPeer());
    newcomer.send({4});
    int got = 0;
    ASSERT_TRUE(peekUntil(server, [&] { return (got += osaSockRead(&server, buf + got, 4 - got)) == 4; }));
    EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{1, 2, 3, 4}));

    // Dropped: closed, its source given.
    TcpExporter stranger(server.localPort);
    stranger.send({7});
    ASSERT_TRUE(peekUntil(server, [&] { return osaSockCandidateHead(&server, &head) == 1; }));
    uint8_t from[4] = {0, 0, 0, 0};
    osaSockDropCandidate(&server, from);
    EXPECT_TRUE(stranger.closedByPeer());
    EXPECT_EQ(Bytes(from, from + 4), (Bytes{127, 0, 0, 1}));
    EXPECT_EQ(osaSockCandidateHead(&server, &head), 0);

    // One that leaves is seen to end.
    {
        TcpExporter leaving(server.localPort);
        leaving.send({5});
        ASSERT_TRUE(peekUntil(server, [&] { return osaSockCandidateHead(&server, &head) == 1; }));
    }
    ASSERT_TRUE(peekUntil(server, [&] { return osaSockCandidateHead(&server, &head) == OSA_ERROR; }));
    // The ended candidate is dropped with a null address because its source is not needed.
    osaSockDropCandidate(&server, nullptr);

    // With the held connection gone, a waiting one is taken by itself.
    TcpExporter next(server.localPort);
    next.send({8});
    ASSERT_TRUE(peekUntil(server, [&] { return osaSockCandidateHead(&server, &head) == 1; }));
    // newcomer became the held connection when it was taken; once it closes the server holds
    // nothing, so the waiting next is taken without a call and acceptCount reaches 3.
    newcomer.close();
    ASSERT_TRUE(peekUntil(server, [&] { return server.acceptCount == 3; }));
    EXPECT_EQ(server.connected, 1u);
    ASSERT_TRUE(peekUntil(server, [&] { return osaSockRead(&server, buf, sizeof(buf)) == 1; }));
    EXPECT_EQ(buf[0], 8);
    testing::internal::GetCapturedStdout();
    osaSockClose(&server);
    EXPECT_TRUE(next.closedByPeer());
}

TEST(OsaTcpClient, ConnectsToALoopbackServerAndReportsARefusedConnect)
{
    sockObject server = tcpServer(freeTcpPort());
    ASSERT_EQ(osaSockOpen(&server), OSA_OK);
    sockObject client = tcpClient(server.localPort);
    testing::internal::CaptureStdout();
    ASSERT_EQ(osaSockOpen(&client), OSA_OK);
    EXPECT_EQ(client.connected, 0u);
    osaStatus status;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // osaSockConnect reports OSA_IN_PROGRESS while the non-blocking connect is pending; the loop
    // is bounded at 5 s.
    while ((status = osaSockConnect(&client)) == OSA_IN_PROGRESS && std::chrono::steady_clock::now() < end)
        usleep(1000);
    EXPECT_EQ(status, OSA_OK);
    EXPECT_EQ(client.connected, 1u);
    ASSERT_TRUE(peekUntil(server, [&] { return server.connected != 0; }));

    // Nobody listens here: writable at the end of the attempt is not
    // connected.
    sockObject nowhere = tcpClient(freeTcpPort());
    ASSERT_EQ(osaSockOpen(&nowhere), OSA_OK);
    end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((status = osaSockConnect(&nowhere)) == OSA_IN_PROGRESS && std::chrono::steady_clock::now() < end)
        usleep(1000);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, OSA_SOCKET_ERROR);
    EXPECT_EQ(nowhere.open, 0u);
    EXPECT_EQ(nowhere.lastError, ECONNREFUSED);

    sockObject udp = udpReceiver(freeUdpPort(), 100);
    ASSERT_EQ(osaSockOpen(&udp), OSA_OK);
    // A UDP socket has nothing to connect, and osaSockConnect returns OSA_OK for it.
    EXPECT_EQ(osaSockConnect(&udp), OSA_OK);
    osaSockClose(&udp);
    osaSockClose(&client);
    osaSockClose(&server);
}

TEST(OsaTcpClient, APeerThatWentAwayIsAFailedSendAndADroppedConnectionNeverASignal)
{
    const uint16_t port = freeTcpPort();
    // A plain listener with backlog 1 stands in as the peer so the test decides when it accepts
    // and closes.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(listener, 1), 0);

    sockObject client = tcpClient(port);
    testing::internal::CaptureStdout();
    ASSERT_EQ(osaSockOpen(&client), OSA_OK);
    osaStatus status;
    while ((status = osaSockConnect(&client)) == OSA_IN_PROGRESS)
        usleep(1000);
    ASSERT_EQ(status, OSA_OK);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    close(peer);
    close(listener);

    // The first send may still be taken; the reset it draws makes a later
    // one fail with EPIPE, which without MSG_NOSIGNAL would end the process.
    Bytes frame(1000, 0x55);
    int result = 0;
    // The loop stops as soon as the write fails and drops the connection; the 2 ms gaps give the
    // reset time to come back.
    for (int i = 0; i < 50 && client.connected; i++) {
        result = osaSockWrite(&client, frame.data(), static_cast<uint32_t>(frame.size()));
        usleep(2000);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, OSA_ERROR);
    EXPECT_EQ(client.connected, 0u);
    EXPECT_TRUE(client.lastError == EPIPE || client.lastError == ECONNRESET) << client.lastError;
    // After the drop every write fails without touching the old connection.
    EXPECT_EQ(osaSockWrite(&client, frame.data(), 10), OSA_ERROR);
    osaSockClose(&client);
}

TEST(OsaTcpClient, ASendThePeerCannotTakeWholeFailsAndEndsTheConnection)
{
    const uint16_t port = freeTcpPort();
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(listener, 1), 0);

    sockObject client = tcpClient(port);
    testing::internal::CaptureStdout();
    ASSERT_EQ(osaSockOpen(&client), OSA_OK);
    osaStatus status;
    while ((status = osaSockConnect(&client)) == OSA_IN_PROGRESS)
        usleep(1000);
    ASSERT_EQ(status, OSA_OK);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    // The peer never reads: sooner or later a frame no longer fits whole.
    // A part of it on the wire would leave the peer inside a frame, so it
    // is a failure and the connection is given up.
    Bytes frame(65000, 0x5A);
    int result = 0;
    int sent = 0;
    while (sent < 2000 && (result = osaSockWrite(&client, frame.data(), static_cast<uint32_t>(frame.size()))) > 0) {
        EXPECT_EQ(result, static_cast<int>(frame.size()));
        sent++;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, OSA_ERROR);
    EXPECT_EQ(client.connected, 0u);
    EXPECT_EQ(client.lastError, EAGAIN);
    osaSockClose(&client);
    close(peer);
    close(listener);
}

class OsaUdpTransmitOnTheBoard : public host::test::BoardTest {};

TEST_F(OsaUdpTransmitOnTheBoard, ADestinationMacBecomesAPermanentArpEntryUntilClose)
{
    sockObject tx;
    memset(&tx, 0, sizeof(tx));
    tx.type = OSA_UDP_TX;
    tx.destIp[0] = 192;
    tx.destIp[1] = 168;
    tx.destIp[2] = 1;
    tx.destIp[3] = 77;
    tx.destPort = 9;
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(tx.destMac, mac, 6);
    ASSERT_EQ(osaSockOpen(&tx), OSA_OK);
    std::vector<host::ArpEntry> table = host::arpTable();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].address, 0xC0A8014Du);
    EXPECT_EQ(Bytes(table[0].mac, table[0].mac + 6), Bytes(mac, mac + 6));
    EXPECT_NE(table[0].flags & 4, 0);
    osaSockClose(&tx);
    // Closing the transmitter removes the entry it added, leaving the table empty again.
    EXPECT_TRUE(host::arpTable().empty());
}

} // namespace
