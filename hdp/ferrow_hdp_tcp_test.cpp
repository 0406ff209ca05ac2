/*
 * Drives ferrow_hdp as a TCP server against exporter and stranger peers on loopback, through the
 * HdpLink harness and TcpExporter clients from the test support. The fixture opens the listening
 * socket in SetUp, and each test runs receive passes until a reply, a packet or a state change
 * shows. The tests cover the registration grant and denial, ping replies and their sequence
 * numbers, frames split at any byte, refused frames, and newcomers held off while the exporter
 * holds the link. They also cover the exporter filter, reconnection, and how many report lines a
 * flood leaves when sim::Kernel moves board time by hand.
 */
#include "hdp/ferrow_hdp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "hdp/test_support/hdp_test_peer.h"
#include "platform/host/syslog_capture.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/kernel/sim_kernel.h"

using namespace hdptest;

namespace {

// The echo bytes a ping request carries; the replies are checked for them at offset 26, ahead of
// the length word.
const Bytes kEcho = {0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8};

// Looks for a substring in every captured syslog entry.
bool logged(const std::string &text)
{
    for (const host::SyslogEntry &line : host::syslogEntries())
        if (line.text.find(text) != std::string::npos)
            return true;
    return false;
}

// A big-endian 32-bit read from a received frame, for example be32(reply, 22) for a ping reply's
// length word.
uint32_t be32(const Bytes &b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// The link as a TCP server on a free port, and an exporter connecting to it.
class HdpOverTcp : public host::test::BoardTest {
protected:
    // Each fixture gets a free port, so tests do not meet another listener.
    HdpOverTcp() : port(freeTcpPort()), link(PROTOCOL_TCP, port) {}
    void SetUp() override
    {
        ASSERT_EQ(link.hdp.openConnections(), 0);
        ASSERT_TRUE(link.hdp.isOpen());
        EXPECT_FALSE(link.hdp.isConnected());
        EXPECT_GE(link.hdp.getListenFd(), 0);
        // Only the listening socket exists until a peer is accepted, so the data descriptor is -1.
        EXPECT_EQ(link.hdp.getDataFd(), -1);
    }

    // Runs receive passes until the server holds the exporter's connection.
    bool accepted(uint32_t acceptCount)
    {
        // Up to 2000 passes of 5 ms each, until the server has accepted the expected number of
        // connections.
        for (int i = 0; i < 2000 && link.hdp.getSocket().acceptCount < acceptCount; i++) {
            link.passWhenReadable(5);
        }
        // Both conditions are needed: the accept count alone would also count a connection that
        // has already closed.
        return link.hdp.getSocket().acceptCount >= acceptCount && link.hdp.isConnected();
    }

    // Connects, registers "E2XDataIn" and checks the grant.
    void connectAndRegister(TcpExporter &exporter, uint32_t acceptCount)
    {
        ASSERT_TRUE(exporter.connected());
        ASSERT_TRUE(accepted(acceptCount));
        exporter.send(encode(registrationRequest("E2XDataIn")));
        Bytes reply;
        // A reply may come in pieces; once any part arrives, the rest of its 1056 bytes is read.
        for (int i = 0; i < 100 && reply.empty(); i++) {
            link.passWhenReadable(10);
            reply = exporter.receive(1056, 10);
            if (!reply.empty() && reply.size() < 1056) {
                Bytes rest = exporter.receive(1056 - reply.size());
                reply.insert(reply.end(), rest.begin(), rest.end());
            }
        }
        // 1056 bytes are 26 of header, 4 of status, 1024 zeros and 2 of CRC, as the first test
        // checks; a status byte of 1 is a grant.
        ASSERT_EQ(reply.size(), 1056u);
        ASSERT_EQ(reply[26], 1);
        ASSERT_TRUE(link.hdp.isLinkEnabled());
    }

    // Sends a ping and runs passes until its reply is in (or the time is up).
    Bytes ping(TcpExporter &exporter, uint32_t length, int timeoutMs = 3000)
    {
        exporter.send(encode(pingRequest(kEcho, length)));
        return pumpForFrame(exporter, timeoutMs);
    }

    Bytes pumpForFrame(TcpExporter &exporter, int timeoutMs)
    {
        // Polls in 10 ms steps and returns an empty frame when the time is up.
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            link.passWhenReadable(5);
            if (!exporter.silent(5))
                return exporter.receiveFrame();
        }
        return Bytes();
    }

    uint16_t port;
    HdpLink link;
};

TEST_F(HdpOverTcp, AGrantedRegistrationIsAnsweredWithStatusOneAndOpensTheLinkToData)
{
    TcpExporter exporter(port);
    ASSERT_TRUE(accepted(1));
    exporter.send(encode(registrationRequest("E2XDataIn")));
    Bytes reply = pumpForFrame(exporter, 3000);
    ASSERT_EQ(reply.size(), 1056u);
    EXPECT_EQ(hex(reply.data(), 10), "41 46 00 00 04 14 00 00 90 69");
    EXPECT_EQ(hex(reply.data() + 10, 16), "10 00 00 00 10 00 00 00 10 00 00 00 00 00 04 04");
    EXPECT_EQ(hex(reply.data() + 26, 4), "01 00 00 00");
    // The 1024 bytes behind the status are all zero.
    EXPECT_EQ(Bytes(reply.begin() + 30, reply.begin() + 1054), Bytes(1024, 0));
    // The trailer is the complement of the CRC over the first 1054 bytes, high byte first.
    EXPECT_EQ(static_cast<uint16_t>((reply[1054] << 8) | reply[1055]),
              static_cast<uint16_t>(~referenceCrc16(reply.data(), 1054)));
    EXPECT_TRUE(link.hdp.isLinkEnabled());

    exporter.send(encode(dataFrame(4, 1, 100)));
    // With the link granted, the first data frame is delivered with its full 100-byte payload.
    std::vector<packet *> got = link.collect(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->getLength(), 100u);
}

TEST_F(HdpOverTcp, ADeniedRegistrationIsAnsweredWithStatusTwoAndTheConnectionDropped)
{
    TcpExporter stranger(port);
    ASSERT_TRUE(accepted(1));
    // Stdout is captured so the denial's printed report stays out of the test output.
    testing::internal::CaptureStdout();
    stranger.send(encode(registrationRequest("SomeOtherLink")));
    Bytes reply = pumpForFrame(stranger, 3000);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(reply.size(), 1056u);
    EXPECT_EQ(hex(reply.data() + 26, 4), "02 00 00 00");
    // A denial closes the connection right after its reply.
    EXPECT_TRUE(stranger.closedByPeer());
    // Once what the connection left is read, its registration is gone.
    for (int i = 0; i < 50 && link.hdp.isLinkEnabled(); i++)
        link.passWhenReadable(1);
    // The registration lasts until the link has read what the closed connection left.
    EXPECT_FALSE(link.hdp.isLinkEnabled());
    EXPECT_TRUE(logged("Denied TCP link name registration for \"SomeOtherLink\""));

    // The server listens on: the exporter connects and registers.
    TcpExporter exporter(port);
    // The exporter is the second accept, since the stranger was the first.
    connectAndRegister(exporter, 2);
}

// What a site acts on shows in the log for each event that is no flood: each
// name denied and each ping length refused, not the first one's again.
TEST_F(HdpOverTcp, EachDeniedNameAndRefusedPingLengthIsInTheLog)
{
    // Board time jumps 4 s between strangers, so the two denials fall apart in time instead of
    // forming a flood.
    sim::Kernel kernel; // board time, moved by hand
    host::clearSyslog();
    testing::internal::CaptureStdout();
    uint32_t accepts = 0;
    for (const char *name : {"Other", "E2XDataInX"}) {
        TcpExporter stranger(port);
        ASSERT_TRUE(accepted(++accepts));
        stranger.send(encode(registrationRequest(name)));
        EXPECT_EQ(pumpForFrame(stranger, 3000).size(), 1056u);
        kernel.advance(4000000000ull);
    }
    TcpExporter exporter(port);
    connectAndRegister(exporter, ++accepts);
    // 30721 is one above the largest ping answered in PingsUpTo30720Bytes; a far larger length
    // must be refused the same way.
    for (uint32_t length : {30721u, 1677721600u})
        EXPECT_TRUE(ping(exporter, length, 300).empty());
    testing::internal::GetCapturedStdout();
    for (const char *said : {"Denied TCP link name registration for \"Other\"\n",
                             "Denied TCP link name registration for \"E2XDataInX\"\n",
                             "Received ping response request of 30721 bytes(>30 KB) - not responding\n",
                             "Received ping response request of 1677721600 bytes(>30 KB) - not responding\n"}) {
        size_t found = 0;
        for (const host::SyslogEntry &line : host::syslogEntries())
            found += line.text == said;
        // Each line must appear exactly once: it is reported in full and not repeated.
        EXPECT_EQ(found, 1u) << said;
    }
}

// These tests move the board's clock by hand and never wait on a pass
// (HdpLink::passesUntil), so an interval of the reports ends where the test
// says, however slowly this machine runs.
TEST_F(HdpOverTcp, StrangersConnectingAndLeavingPrintAFewLinesAnIntervalAndAnOccasionalOneInFull)
{
    struct Case {
        const char *name;
        bool exporterHoldsTheLink;
        // The lines of one in full, and of all of a flood of 100 with the
        // counts that close their interval.
        size_t linesOfOne;
        // With 100 strangers, 3 are printed in full and the rest are counted in the lines that
        // close the interval.
        size_t linesOfAFlood;
    };
    const Case cases[] = {
        // Its coming (a blank line, two of the connection, one that it
        // waits) and the error report that closes it.
        {"while the exporter holds the link", true, 5, 3 * 5 + 4 + 1},
        // Its coming (three lines, the held one gone before it) and its
        // leaving.
        {"while no link is held", false, 4, 3 * 4 + 3 + 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t serverPort = freeTcpPort();
        HdpLink server(PROTOCOL_TCP, serverPort);
        ASSERT_EQ(server.hdp.openConnections(), 0);
        sim::Kernel kernel; // board time, moved by hand
        testing::internal::CaptureStdout();
        TcpExporter exporter(serverPort);
        ASSERT_TRUE(exporter.connected());
        // passesUntil runs passes on board time, so no wall-clock wait decides the outcome.
        ASSERT_TRUE(server.passesUntil([&] { return server.hdp.getSocket().acceptCount == 1; }));
        if (c.exporterHoldsTheLink) {
            exporter.send(encode(registrationRequest("E2XDataIn")));
            ASSERT_TRUE(server.passesUntil([&] { return server.hdp.isLinkEnabled(); }));
        } else {
            exporter.close();
            ASSERT_TRUE(server.passesUntil([&] { return !server.hdp.isConnected(); }));
        }
        // Moving on one interval closes the reports raised by the setup, so the flood starts on
        // fresh counts.
        kernel.advance(REPORT_INTERVAL_NS);
        server.passWhenReadable(0);
        testing::internal::GetCapturedStdout();

        // Each stranger connects and leaves at once; the next comes once the
        // link is done with it.
        auto stranger = [&]() {
            // The counts are taken before this stranger connects, so the wait below ends on its
            // own refusal or accept.
            const uint32_t refused = server.stats.refusedConnections;
            const uint32_t accepted = server.hdp.getSocket().acceptCount;
            {
                TcpExporter s(serverPort);
                ASSERT_TRUE(s.connected());
            }
            // While the exporter holds the link, each stranger is refused as a newcomer; otherwise
            // it becomes the connection and leaves.
            ASSERT_TRUE(server.passesUntil([&] {
                return c.exporterHoldsTheLink
                           ? server.stats.refusedConnections == refused + 1
                           : server.hdp.getSocket().acceptCount == accepted + 1 && !server.hdp.isConnected();
            }));
        };

        host::clearSyslog();
        testing::internal::CaptureStdout();
        for (int i = 0; i < 100; i++)
            stranger();
        // Closing the interval prints the counts, which are part of the lines compared below.
        kernel.advance(REPORT_INTERVAL_NS);
        server.passWhenReadable(0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(lines(out), c.linesOfAFlood) << out;
        // 4 lines: 3 reports in full, plus the count's line quoting the last one.
        EXPECT_EQ(linesWith(out, "T0: New TCP connection on file descriptor ("), 4u) << "3 in full and the count's";
        // 97 is the 100 strangers less the 3 printed in full.
        EXPECT_EQ(linesWith(out, "T0: 97 more in 10 s, the last: \n"), 1u) << out;
        if (c.exporterHoldsTheLink) {
            EXPECT_EQ(linesWith(out, "T0: Connection on "), 4u) << out;
            // The strangers never took the link: one accept, still registered, and data still
            // flowing.
            EXPECT_EQ(server.hdp.getSocket().acceptCount, 1u);
            EXPECT_TRUE(server.hdp.isLinkEnabled());
            exporter.send(encode(dataFrame(4, 1, 10)));
            EXPECT_TRUE(server.passesUntil([&] { return server.received.size() == 1; }))
                << "the exporter's link goes on";
        } else {
            EXPECT_EQ(linesWith(out, " closed by the peer\n"), 4u) << out;
        }

        // One now and then: each in full.
        kernel.advance(REPORT_INTERVAL_NS);
        // A new interval, so the spaced strangers below start with fresh counts.
        server.passWhenReadable(0);
        testing::internal::CaptureStdout();
        // Five strangers 4 s apart, each printed in full with the peer's address line.
        for (int i = 0; i < 5; i++) {
            stranger();
            kernel.advance(4000000000ull);
        }
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(lines(out), 5 * c.linesOfOne) << out;
        EXPECT_EQ(linesWith(out, "T0: New TCP connection on file descriptor ("), 5u) << out;
        EXPECT_EQ(linesWith(out, "T0:   Host Address: 127.0.0.1 Port: "), 5u) << out;
    }
}

TEST_F(HdpOverTcp, RegistrationsAndPingsRepeatedPrintAFewLinesAnIntervalAndAnOccasionalOneInFull)
{
    sim::Kernel kernel; // board time, moved by hand
    TcpExporter exporter(port);
    ASSERT_TRUE(exporter.connected());
    // Each request, answered: the exporter reads the whole reply.
    auto answered = [&](const Frame &request, size_t replyBytes) {
        exporter.send(encode(request));
        if (!link.passesUntil([&] { return exporter.waiting() >= replyBytes; }))
            return false;
        return exporter.receiveFrame().size() == replyBytes;
    };
    testing::internal::CaptureStdout();
    ASSERT_TRUE(link.passesUntil([&] { return link.hdp.getSocket().acceptCount == 1; }));
    // The first registration's reports are flushed by the interval below, so they do not count
    // toward the flood.
    ASSERT_TRUE(answered(registrationRequest("E2XDataIn"), 1056));
    kernel.advance(REPORT_INTERVAL_NS);
    link.passWhenReadable(0);
    testing::internal::GetCapturedStdout();

    testing::internal::CaptureStdout();
    // 100 registrations and 100 zero-length pings; each ping reply is 40 bytes, 28 of framing and
    // 12 of echo and length word.
    for (int i = 0; i < 100; i++) {
        ASSERT_TRUE(answered(registrationRequest("E2XDataIn"), 1056));
        ASSERT_TRUE(answered(pingRequest(kEcho, 0), 40));
    }
    kernel.advance(REPORT_INTERVAL_NS);
    link.passWhenReadable(0);
    std::string out = testing::internal::GetCapturedStdout();
    for (const char *line : {"HDR_DLMX_CTRL_REG_EXT_TCP_LINK_ID\n", "Granted link to E2XDataIn\n",
                             "HDR_DLMX_CTRL_PING_REQ_ID (0 Bytes)\n"}) {
        EXPECT_EQ(linesWith(out, line), 3u + 1u) << line << "3 in full and the count's";
        EXPECT_EQ(linesWith(out, std::string("97 more in 10 s, the last: ") + line), 1u) << line;
    }
    // 3 kinds times 4 lines each: 3 in full plus the count's line.
    EXPECT_EQ(lines(out), 3u * 4u) << out;

    kernel.advance(REPORT_INTERVAL_NS);
    link.passWhenReadable(0);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 5; i++) {
        ASSERT_TRUE(answered(registrationRequest("E2XDataIn"), 1056));
        // A ping of 7 zeros is answered with 47 bytes, 28 plus 12 plus 7.
        ASSERT_TRUE(answered(pingRequest(kEcho, 7), 47));
        kernel.advance(4000000000ull);
    }
    out = testing::internal::GetCapturedStdout();
    std::string each = "HDR_DLMX_CTRL_REG_EXT_TCP_LINK_ID\nGranted link to E2XDataIn\n"
                       "HDR_DLMX_CTRL_PING_REQ_ID (7 Bytes)\n";
    std::string all;
    for (int i = 0; i < 5; i++)
        all += each;
    // Spaced 4 s apart, every event is printed in full, so the whole output is known exactly.
    EXPECT_EQ(out, all);
}

TEST_F(HdpOverTcp, DataBeforeTheRegistrationIsDroppedAndWhatFollowsItIsKept)
{
    TcpExporter exporter(port);
    ASSERT_TRUE(accepted(1));
    testing::internal::CaptureStdout();
    // All in one burst: refused data frames must not take the registration
    // behind them down with them.
    exporter.send(concat({encode(dataFrame(4, 1, 50)), encode(dataFrame(4, 2, 50)),
                          encode(registrationRequest("E2XDataIn")), encode(dataFrame(4, 3, 50))}));
    // The two refused data frames are read to their ends, so the registration behind them is
    // answered and frame 3 is delivered.
    std::vector<packet *> got = link.collect(1);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->getSeq(), 3u);
    EXPECT_EQ(exporter.receiveFrame().size(), 1056u);
    EXPECT_TRUE(logged("Link is disabled - discarding packet type 0x00000004"));
}

// A pool packet comes back with the header of its last use: a frame refused
// once its CL is in must leave no report drawn from that stale header.
TEST_F(HdpOverTcp, ARefusedFrameIsDroppedWithoutAReportFromItsPacketsLastUse)
{
    struct Case {
        const char *name;
        bool registered;
        uint32_t type;
        const char *report;
    };
    const Case cases[] = {
        {"data before the registration", false, 4, "Link is disabled - discarding packet type 0x00000004"},
        {"a type above 63", true, 64, "invalid packet type 0x40"},
    };
    TcpExporter exporter(port);
    ASSERT_TRUE(accepted(1));
    uint32_t refused = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.registered)
            connectAndRegister(exporter, 1);
        // Exactly the size the refused frame asks of the pool, its header
        // left by an earlier, longer packet.
        packet *stale = new packet(50 + 16 + 12);
        // The stale packet is exactly 50 + 16 + 12 bytes, the size checkFrame asks for with a
        // 50-byte payload, so the pool hands it back; its 0xA5 fill and length 32615 stand in for
        // an earlier use.
        memset(stale->getData(), 0xA5, stale->getBufferSize());
        stale->setLength(32615);
        link.pool.addToFreeList(stale);
        host::clearSyslog();
        testing::internal::CaptureStdout();
        exporter.send(encode(dataFrame(c.type, 1, 50)));
        for (int i = 0; i < 200 && !logged(c.report); i++)
            link.passWhenReadable(5);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(logged(c.report));
        // No setCrc report may appear, neither printed nor logged.
        EXPECT_EQ(out.find("setCrc"), std::string::npos) << out;
        EXPECT_FALSE(logged("setCrc"));
        // Each refused frame adds one to hdpRefusedFrames.
        EXPECT_EQ(link.stats.hdpRefusedFrames, ++refused);
    }
}

TEST_F(HdpOverTcp, EveryFrameArrivesWhereverTheStreamIsSplit)
{
    TcpExporter exporter(port);
    connectAndRegister(exporter, 1);
    // A 33-byte payload, a frame with 3 bytes of MAC data, and an empty payload cover the TAL and
    // RX_PAYLOAD edges.
    std::vector<Frame> frames = {dataFrame(4, 1, 33), dataFrame(12, 9, 4), dataFrame(3, 2, 0)};
    frames[1].macLength = 3;
    std::vector<Bytes> encoded;
    for (const Frame &f : frames)
        encoded.push_back(encode(f));
    const Bytes stream = concat(encoded);

    auto checkAll = [&](const std::vector<packet *> &got) {
        ASSERT_EQ(got.size(), frames.size());
        for (size_t i = 0; i < frames.size(); i++) {
            EXPECT_EQ(got[i]->getType(), frames[i].clId);
            // The payload sits behind the 16-byte header, and its CRC check must pass.
            EXPECT_EQ(Bytes(got[i]->getData() + 16, got[i]->getData() + 16 + got[i]->getLength()),
                      frames[i].payload);
            EXPECT_EQ(got[i]->checkCrc(), 0);
        }
    };

    // At every byte: the first part is read alone before the rest comes.
    for (size_t split = 1; split < stream.size(); split++) {
        // The stream is split at every byte from 1 to its end: one pass on the head, then the
        // rest.
        SCOPED_TRACE(testing::Message() << "split at " << split);
        exporter.send(Bytes(stream.begin(), stream.begin() + static_cast<long>(split)));
        std::vector<packet *> got;
        if (packet *p = link.passWhenReadable(1000))
            got.push_back(p);
        exporter.send(Bytes(stream.begin() + static_cast<long>(split), stream.end()));
        std::vector<packet *> rest = link.collect(frames.size() - got.size());
        got.insert(got.end(), rest.begin(), rest.end());
        checkAll(got);
    }

    // One byte at a time, each read on its own.
    std::vector<packet *> got;
    for (uint8_t b : stream) {
        // One byte at a time, one pass per byte: every state must resume across each read.
        exporter.send(Bytes{b});
        if (packet *p = link.passWhenReadable(1000))
            got.push_back(p);
    }
    checkAll(got);

    // Random segment sizes.
    std::mt19937 random(15);
    // The seed of 15 makes the segment sizes repeatable; segments are 1 to 40 bytes, three streams
    // per round.
    for (int round = 0; round < 20; round++) {
        Bytes many = concat({stream, stream, stream});
        size_t at = 0;
        while (at < many.size()) {
            size_t n = 1 + random() % 40;
            if (n > many.size() - at)
                n = many.size() - at;
            exporter.send(Bytes(many.begin() + static_cast<long>(at), many.begin() + static_cast<long>(at + n)));
            at += n;
        }
        std::vector<packet *> all = link.collect(3 * frames.size());
        ASSERT_EQ(all.size(), 3 * frames.size());
        for (int k = 0; k < 3; k++)
            checkAll(std::vector<packet *>(all.begin() + k * 3, all.begin() + k * 3 + 3));
    }
    // No split at any point may be taken for a CRC error.
    EXPECT_EQ(link.stats.crcErrors, 0u);
}

TEST_F(HdpOverTcp, PingsUpTo30720BytesAreAnsweredWithConsecutiveSequenceNumbers)
{
    TcpExporter exporter(port);
    connectAndRegister(exporter, 1);

    Bytes reply = ping(exporter, 100);
    // 140 bytes: 28 of framing around a 112-byte payload, which is 12 of echo and length word plus
    // 100 zeros.
    ASSERT_EQ(reply.size(), 28u + 112u);
    EXPECT_EQ(be32(reply, 18), 0x11000001u);
    EXPECT_EQ(be32(reply, 22), 112u);
    // The echo comes back followed by the requested length, 100.
    EXPECT_EQ(hex(reply.data() + 26, 12), "E1 E2 E3 E4 E5 E6 E7 E8 00 00 00 64");
    EXPECT_EQ(Bytes(reply.begin() + 38, reply.end() - 2), Bytes(100, 0));
    const uint16_t firstSeq = static_cast<uint16_t>((reply[6] << 8) | reply[7]);
    EXPECT_EQ(firstSeq, 1); // the registration reply was 0

    reply = ping(exporter, 30720);
    ASSERT_EQ(reply.size(), 28u + 30732u);
    // Consecutive replies on one registration count up by one.
    EXPECT_EQ((reply[6] << 8) | reply[7], firstSeq + 1);
    EXPECT_EQ(static_cast<uint16_t>((reply[reply.size() - 2] << 8) | reply[reply.size() - 1]),
              static_cast<uint16_t>(~referenceCrc16(reply.data(), reply.size() - 2)));

    testing::internal::CaptureStdout();
    // An over-long ping gets no reply within 300 ms.
    EXPECT_TRUE(ping(exporter, 30721, 300).empty());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(logged("Received ping response request of 30721 bytes(>30 KB) - not responding"));

    // A new registration starts the sequence again.
    exporter.send(encode(registrationRequest("E2XDataIn")));
    reply = pumpForFrame(exporter, 3000);
    ASSERT_EQ(reply.size(), 1056u);
    // A new registration restarts the numbering at 0, and the next ping reply gets 1.
    EXPECT_EQ((reply[6] << 8) | reply[7], 0);
    reply = ping(exporter, 0);
    ASSERT_EQ(reply.size(), 40u);
    EXPECT_EQ((reply[6] << 8) | reply[7], 1);
}

TEST_F(HdpOverTcp, MalformedDlmxMessagesAreDroppedUnanswered)
{
    TcpExporter exporter(port);
    connectAndRegister(exporter, 1);
    testing::internal::CaptureStdout();

    Frame shortPing = pingRequest(kEcho, 5);
    // Cut to 10 bytes, short of the 12 that the echo and length word need.
    shortPing.payload.resize(10);
    exporter.send(encode(shortPing));
    Frame lying = pingRequest(kEcho, 5);
    lying.forceAflLength = true;
    // The AFL length disagrees with the frame's real MAC and CL lengths, so the message is dropped
    // unanswered.
    lying.aflLength = 4 + 12 + 12 + 100;
    exporter.send(encode(lying));
    exporter.send(encode(dataFrame(4, 7, 10)));
    std::vector<packet *> got = link.collect(1);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(got.size(), 1u);
    // Both malformed messages were read to their ends, so the data frame behind them arrives.
    EXPECT_EQ(got[0]->getSeq(), 7u);
    // Neither malformed request drew a reply.
    EXPECT_TRUE(exporter.silent(100));
    // The link is as it was: a good ping is answered.
    EXPECT_EQ(ping(exporter, 4).size(), 28u + 16u);
}

TEST_F(HdpOverTcp, ARestartedExporterTakesTheLinkWithItsRegistrationAndNothingOfTheOldStream)
{
    TcpExporter first(port);
    connectAndRegister(first, 1);
    // One frame delivered, and the head of the next one taken by the parser.
    const Bytes cut = encode(dataFrame(4, 99, 40));
    // The first 36 bytes of frame 99 leave the parser in the middle of a frame.
    const Bytes head(cut.begin(), cut.begin() + 36);
    const Bytes tail(cut.begin() + 36, cut.end());
    first.send(concat({encode(dataFrame(4, 1, 40)), head}));
    std::vector<packet *> got = link.collect(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->getSeq(), 1u);
    for (int i = 0; i < 5; i++)
        link.passWhenReadable(5);

    // The restarted exporter: until its registration is in, the held
    // connection stays.
    testing::internal::CaptureStdout();
    TcpExporter second(port);
    ASSERT_TRUE(second.connected());
    for (int i = 0; i < 20; i++)
        link.passWhenReadable(5);
    // Until the newcomer registers, it is not yet the link's connection.
    EXPECT_EQ(link.hdp.getSocket().acceptCount, 1u);
    EXPECT_TRUE(link.hdp.isLinkEnabled());

    // Its registration takes the link. The rest of the old frame would
    // complete it if the old stream or its parser had survived.
    second.send(concat({encode(registrationRequest("E2XDataIn")), tail, encode(dataFrame(4, 2, 40))}));
    // The old frame's tail follows the registration; a parser that kept the old frame would join
    // the two.
    Bytes reply = pumpForFrame(second, 3000);
    got = link.collect(1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Closing active TCP connection on "), std::string::npos);
    EXPECT_TRUE(first.closedByPeer());
    EXPECT_EQ(link.hdp.getSocket().acceptCount, 2u);
    ASSERT_EQ(reply.size(), 1056u);
    EXPECT_EQ(reply[26], 1);
    // The reply's sequence is 0: numbering restarts on the new connection.
    EXPECT_EQ((reply[6] << 8) | reply[7], 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->getSeq(), 2u);
    EXPECT_EQ(Bytes(got[0]->getData() + 16, got[0]->getData() + 16 + got[0]->getLength()),
              dataFrame(4, 2, 40).payload);
    EXPECT_EQ(link.stats.crcErrors, 0u);
    // No refusal is counted: the registration let the newcomer take the link.
    EXPECT_EQ(link.stats.refusedConnections, 0u);
}

TEST_F(HdpOverTcp, ANewcomerThatDoesNotRegisterIsClosedAndTheExportersLinkGoesOn)
{
    Frame badCheck = registrationRequest("E2XDataIn");
    badCheck.corruptTrailer = true;
    const Bytes registration = encode(registrationRequest("E2XDataIn"));
    struct Case {
        const char *name;
        Bytes says;
        bool leaves; // else the link closes it
    };
    // The first four send something other than a grantable registration and are closed by the
    // link; the last two leave on their own.
    const Case cases[] = {
        {"noise", {0x00, 0x13, 0x99, 0x41, 0x46}, false},
        {"a data frame", encode(dataFrame(4, 50, 10)), false},
        {"a registration for another link", encode(registrationRequest("SomeOtherLink")), false},
        {"a registration failing its check", encode(badCheck), false},
        {"half a registration", Bytes(registration.begin(), registration.begin() + 20), true},
        {"nothing", {}, true},
    };
    TcpExporter exporter(port);
    connectAndRegister(exporter, 1);
    host::clearSyslog();
    uint16_t seq = 1;
    uint32_t refused = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        {
            TcpExporter stranger(port);
            ASSERT_TRUE(stranger.connected());
            stranger.send(c.says);
            // A peer that leaves gets only 10 passes; one the link must close gets up to 200.
            for (int i = 0; i < (c.leaves ? 10 : 200) && link.stats.refusedConnections == refused; i++)
                link.passWhenReadable(5);
            if (!c.leaves) {
                EXPECT_TRUE(stranger.closedByPeer());
            }
        }
        for (int i = 0; i < 200 && link.stats.refusedConnections == refused; i++)
            link.passWhenReadable(5);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(link.stats.refusedConnections, ++refused);
        // Every newcomer was refused: still one accept, and the exporter's link still runs.
        EXPECT_EQ(link.hdp.getSocket().acceptCount, 1u);
        EXPECT_TRUE(link.hdp.isLinkEnabled());
        exporter.send(encode(dataFrame(4, seq, 10)));
        std::vector<packet *> got = link.collect(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0]->getSeq(), seq);
        seq++;
    }
    // The first few in full, the rest counted.
    size_t reports = 0;
    for (const host::SyslogEntry &line : host::syslogEntries())
        reports += line.text == "Closed TCP connection from 127.0.0.1: no link registration while the link is held\n";
    // Six refusals within an interval: only the first REPORTS_IN_FULL are logged in full.
    EXPECT_EQ(reports, REPORTS_IN_FULL);
}

TEST_F(HdpOverTcp, ASilentNewcomerGivesWayToTheNextOne)
{
    TcpExporter exporter(port);
    connectAndRegister(exporter, 1);
    testing::internal::CaptureStdout();
    TcpExporter silent(port);
    // The silent newcomer is still waiting when the next one arrives.
    for (int i = 0; i < 10; i++)
        link.passWhenReadable(5);
    TcpExporter restarted(port);
    for (int i = 0; i < 10; i++)
        link.passWhenReadable(5);
    // The next newcomer displaces the silent one, while the exporter keeps the link.
    EXPECT_TRUE(silent.closedByPeer());
    EXPECT_TRUE(link.hdp.isLinkEnabled()) << "the exporter still holds the link";
    restarted.send(encode(registrationRequest("E2XDataIn")));
    Bytes reply = pumpForFrame(restarted, 3000);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(reply.size(), 1056u);
    EXPECT_EQ(reply[26], 1);
    // The registered newcomer takes the link and the old exporter's connection is closed.
    EXPECT_TRUE(exporter.closedByPeer());
    restarted.send(encode(dataFrame(4, 7, 10)));
    std::vector<packet *> got = link.collect(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->getSeq(), 7u);
}

TEST_F(HdpOverTcp, WithTheFilterOnOnlyTheExporterMayConnect)
{
    link.config.enableRxFilter = 1;
    link.config.exporterIp = {127, 0, 0, 2};
    ASSERT_EQ(link.hdp.openConnections(), 0);
    host::clearSyslog();
    testing::internal::CaptureStdout();
    for (int attempt = 1; attempt <= 3; attempt++) {
        TcpExporter stranger(port, "127.0.0.1");
        ASSERT_TRUE(stranger.connected());
        // Up to 200 passes per attempt, until this attempt is counted as refused.
        for (int i = 0; i < 200 && link.stats.refusedConnections < static_cast<uint32_t>(attempt); i++)
            link.passWhenReadable(5);
        EXPECT_TRUE(stranger.closedByPeer());
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(link.stats.refusedConnections, 3u);
    // Refused peers never count as accepts.
    EXPECT_EQ(link.hdp.getSocket().acceptCount, 0u);
    std::vector<host::SyslogEntry> log = host::syslogEntries();
    // Six entries for three refusals, each refusal's text in every second entry: none is counted
    // away.
    ASSERT_EQ(log.size(), 6u) << "each reported in full";
    for (size_t i = 1; i < log.size(); i += 2)
        EXPECT_EQ(log[i].text, "Refused TCP connection from 127.0.0.1: not the exporter\n");

    TcpExporter exporter(port, "127.0.0.2");
    // The exporter's own address is accepted and registers as the first connection.
    connectAndRegister(exporter, 1);
    exporter.send(encode(dataFrame(4, 1, 10)));
    EXPECT_EQ(link.collect(1).size(), 1u);
}

TEST_F(HdpOverTcp, AReconnectingExporterRegistersAgainAndLosesNothingItSentBeforeLeaving)
{
    {
        TcpExporter first(port);
        connectAndRegister(first, 1);
        // The last frames go out with the connection's end; half a frame
        // behind them can never complete.
        Bytes half = encode(dataFrame(4, 99, 40));
        // 20 bytes of a frame: a head that can never complete once the connection ends.
        half.resize(20);
        first.send(concat({encode(dataFrame(4, 1, 40)), encode(dataFrame(4, 2, 40)), half}));
    }
    std::vector<packet *> got = link.collect(2);
    ASSERT_EQ(got.size(), 2u);
    // Both whole frames sent before the close are delivered in order.
    EXPECT_EQ(got[0]->getSeq(), 1u);
    EXPECT_EQ(got[1]->getSeq(), 2u);
    // Once what the connection left is read, the connection and its
    // registration are gone.
    for (int i = 0; i < 50 && (link.hdp.isConnected() || link.hdp.isLinkEnabled()); i++)
        link.passWhenReadable(5);
    // The connection's end takes the registration and the unfinished frame with it.
    EXPECT_FALSE(link.hdp.isConnected());
    EXPECT_FALSE(link.hdp.isLinkEnabled());

    // The new connection starts unregistered with a fresh parser.
    TcpExporter second(port);
    ASSERT_TRUE(second.connected());
    ASSERT_TRUE(accepted(2));
    testing::internal::CaptureStdout();
    second.send(encode(dataFrame(4, 3, 40)));
    // On the new connection, data sent before the registration is not delivered within 300 ms.
    EXPECT_TRUE(link.collect(1, 300).empty());
    testing::internal::GetCapturedStdout();
    second.send(encode(registrationRequest("E2XDataIn")));
    Bytes reply = pumpForFrame(second, 3000);
    ASSERT_EQ(reply.size(), 1056u);
    // The new connection's first reply is numbered 0.
    EXPECT_EQ((reply[6] << 8) | reply[7], 0);
    second.send(encode(dataFrame(4, 4, 40)));
    got = link.collect(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->getSeq(), 4u);
    EXPECT_EQ(link.stats.crcErrors, 0u);
}

TEST_F(HdpOverTcp, AnExporterThatVanishesWhileItsPingIsAnsweredDoesNotEndTheProcess)
{
    TcpExporter exporter(port);
    connectAndRegister(exporter, 1);
    // Largest replies, the peer gone before they are sent: the sends fail
    // with EPIPE or a reset and the connection is dropped.
    for (int i = 0; i < 5; i++)
        exporter.send(encode(pingRequest(kEcho, 30720)));
    // Five 30720-byte pings are left unread and the peer closes, so the replies are sent to a
    // closed connection.
    exporter.close();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 200 && link.hdp.isConnected(); i++)
        link.passWhenReadable(5);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(link.hdp.isConnected());
    // The dropped connection leaves no data descriptor.
    EXPECT_EQ(link.hdp.getDataFd(), -1);
    // Once what the connection left is read, its registration is gone.
    for (int i = 0; i < 50 && link.hdp.isLinkEnabled(); i++)
        link.passWhenReadable(1);
    EXPECT_FALSE(link.hdp.isLinkEnabled());
    TcpExporter next(port);
    // The server still accepts the next exporter and grants its registration.
    connectAndRegister(next, 2);
}

} // namespace
