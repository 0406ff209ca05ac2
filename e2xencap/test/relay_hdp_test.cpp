// The relay's onward HDP link: one frame per packet by UDP, and by TCP as a
// DLMX client that registers, answers pings and finds its server again
// after it went away. The server here is a peer of our own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2xencap/test/dlmx_server_peer.h"
#include "e2xencap/test/relay_rig.h"
#include "hdp/test_support/hdp_test_peer.h"
#include "platform/host/syslog_capture.h"

namespace relaytest {
namespace {

using Frame = HdpFrame;

// Fixture on top of RelayTest's relay, config and virtual kernel. Each test points the relay's
// onward link at hdpPort and feeds it data packets through send(), then reads the link state and
// what the receiving side got.
class RelayHdp : public RelayTest {
protected:
    // One free loopback port per fixture, used by both the bound UDP socket and the DlmxServer
    // peer.
    uint16_t hdpPort = host::test::freeLoopbackPorts(1)[0];
    // Rises by one per send(), so every packet has its own number. clSeq carries only the low 16
    // bits, so 0x12342 is expected as 0x2342.
    uint32_t nextSeq = 0x12340;

    void useLink(protocol_enum protocol)
    {
        cfg.transportProtocol = protocol;
        cfg.hdpTxIp = ip(127, 0, 0, 1);
        cfg.hdpTxPort = hdpPort;
    }
    // Hands a VRL data packet straight to the relay's sending path and returns its bytes. Tests
    // compare frame payloads with these bytes minus the 16-byte VRL header.
    Bytes send(unsigned payload = 40)
    {
        const Bytes b = vrlBytes(VRL_FM_DATA, nextSeq++, payload);
        relay.sendE2XPacket(makePacket(b));
        return b;
    }
    // Packets handed over until the link is up or the server hears of it.
    void pumpUntilRegistered(DlmxServer &server, int limit = 40)
    {
        // Stops once the server has counted a frame of class 0x10000000, or after limit rounds.
        // Each round drives the relay with one packet, advances 1 ms and lets the server read.
        // Callers assert the count afterwards, so running out of rounds shows up as a failure
        // there.
        for (int i = 0; i < limit && server.count(0x10000000) == 0; i++) {
            send();
            kernel.advance(kMs);
            server.service();
        }
    }
};

// Four packets are sent but only two frames arrive, and they match sent[2] and sent[3]. The link
// reports UP by the end of the four sends.
TEST_F(RelayHdp, OverUdpEachPacketIsOneFrameFromTheThirdOn)
{
    useLink(PROTOCOL_UDP);
    int rx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(hdpPort);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr *>(&local), sizeof(local)), 0);
    std::vector<Bytes> sent;
    for (int i = 0; i < 4; i++)
        sent.push_back(send(100 + static_cast<unsigned>(i)));
    EXPECT_EQ(relay.getHdpLinkState(), HDP_LINK_UP);
    std::vector<Frame> frames;
    uint8_t buffer[70000];
    // Non-blocking reads until the socket is empty; each datagram must decode to exactly one frame
    // with no bytes left over.
    for (ssize_t n; (n = recv(rx, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0;) {
        Bytes one(buffer, buffer + n);
        std::vector<Frame> f = takeFrames(one);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_TRUE(one.empty()) << "one frame a datagram";
        frames.push_back(f[0]);
    }
    ASSERT_EQ(frames.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        const Bytes &vrl = sent[i + 2];
        // aflSeq counts this link's frames from 0, independent of the VRL number.
        EXPECT_EQ(frames[i].aflSeq, i);
        EXPECT_EQ(frames[i].ar, 0x90);
        EXPECT_EQ(frames[i].src, 5);
        EXPECT_EQ(frames[i].dst, 3);
        EXPECT_EQ(frames[i].clSeq, static_cast<uint16_t>(vrlSeq(vrl)));
        EXPECT_EQ(frames[i].clId, VRL_FM_DATA);
        EXPECT_EQ(frames[i].payload, Bytes(vrl.begin() + 16, vrl.end()));
        EXPECT_TRUE(frames[i].crcValid);
    }

    // A payload the 16-bit frame length cannot carry is dropped, not cut.
    host::clearSyslog();
    // 70000 exceeds 65535, the largest 16-bit length. Nothing is queued, so the non-blocking recv
    // returns -1, and the drop shows only in the syslog.
    send(70000);
    EXPECT_LT(recv(rx, buffer, sizeof(buffer), MSG_DONTWAIT), 0);
    bool reported = false;
    for (const host::SyslogEntry &e : host::syslogEntries())
        reported = reported || e.text.find("does not fit an HDP frame") != std::string::npos;
    EXPECT_TRUE(reported);
    close(rx);
}

// useLink is not called, so there is no destination. The first send leaves the link OPEN, later
// sends find it in WAIT, and only after a full second does a send open it again.
TEST_F(RelayHdp, WithoutADestinationTheLinkTriesOnceASecond)
{
    cfg.transportProtocol = PROTOCOL_UDP;
    send();
    EXPECT_EQ(relay.getHdpLinkState(), HDP_LINK_OPEN);
    send();
    EXPECT_EQ(relay.getHdpLinkState(), HDP_LINK_WAIT);
    send();
    EXPECT_EQ(relay.getHdpLinkState(), HDP_LINK_WAIT);
    kernel.advance(1000 * kMs);
    send();
    EXPECT_EQ(relay.getHdpLinkState(), HDP_LINK_OPEN);
}

TEST_F(RelayHdp, OverTcpItRegistersAnswersPingsAndComesBackAfterTheServerLeft)
{
    useLink(PROTOCOL_TCP);
    DlmxServer server(hdpPort);
    pumpUntilRegistered(server);
    ASSERT_EQ(server.count(0x10000000), 1u);
    // The payload is 32 bytes and holds a terminating zero byte, so building a string from its
    // start stops right after E2XDataIn.
    const Frame &reg = server.frames[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(reg.payload.data())), "E2XDataIn");
    EXPECT_EQ(reg.payload.size(), 32u);
    EXPECT_EQ(reg.src, 0);
    EXPECT_TRUE(reg.crcValid);
    EXPECT_EQ(relay.getHdpLinkState(), HDP_LINK_REGISTERING);

    // Status 1 grants; the refusal test below shows status 2, or a reply too short, ending the
    // link instead.
    ASSERT_TRUE(server.reply(1));
    const Bytes first = send();
    server.service();
    EXPECT_EQ(relay.getHdpLinkState(), HDP_LINK_UP);
    // Two frames in all: the registration and the data packet of the send that saw the grant.
    ASSERT_EQ(server.frames.size(), 2u) << "the packet of the granting call is sent";
    EXPECT_EQ(server.frames[1].payload, Bytes(first.begin() + 16, first.end()));
    EXPECT_EQ(server.frames[1].clSeq, static_cast<uint16_t>(vrlSeq(first)));

    // A ping asks for 100 zero bytes behind the echo; one for more than
    // 30720 gets no answer.
    const Bytes echo = {1, 2, 3, 4, 5, 6, 7, 8};
    // The answer's payload is 8 + 4 + 100 = 112 bytes: the echo, the requested count as a
    // little-endian word (100, 0, 0, 0), then 100 zero bytes.
    ASSERT_TRUE(server.send(hdptest::pingRequest(echo, 100, false)));
    send();
    server.service();
    ASSERT_EQ(server.count(0x11000001), 1u);
    for (const Frame &f : server.frames) {
        if (f.clId != 0x11000001)
            continue;
        ASSERT_EQ(f.payload.size(), 112u);
        EXPECT_EQ(Bytes(f.payload.begin(), f.payload.begin() + 8), echo);
        EXPECT_EQ(Bytes(f.payload.begin() + 8, f.payload.begin() + 12), (Bytes{100, 0, 0, 0}));
        EXPECT_EQ(Bytes(f.payload.begin() + 12, f.payload.end()), Bytes(100, 0));
        EXPECT_TRUE(f.crcValid);
    }
    // 30721 is one above the largest answered request, so the answer count must stay at 1 after
    // this ping, the 0x10000003 frame and the short ping.
    ASSERT_TRUE(server.send(hdptest::pingRequest(echo, 30721, false)));
    hdptest::Frame other;
    other.src = other.dst = 0;
    other.clId = 0x10000003;
    other.payload = Bytes(4, 0);
    ASSERT_TRUE(server.send(other));
    // A ping request too short to hold its length word is not answered.
    hdptest::Frame shortPing = other;
    shortPing.clId = 0x11000000;
    ASSERT_TRUE(server.send(shortPing));
    send();
    server.service();
    EXPECT_EQ(server.count(0x11000001), 1u);
    EXPECT_EQ(relay.getHdpLinkState(), HDP_LINK_UP);

    // The server goes away: the relay notices, waits and tries once a
    // second until the server is back, then registers again.
    server.goAway();
    send();
    EXPECT_EQ(relay.getHdpLinkState(), HDP_LINK_WAIT);
    // Three one-second retries of four sends each, while nobody listens; none may bring the link
    // up.
    for (int i = 0; i < 3; i++) {
        kernel.advance(1000 * kMs);
        for (int j = 0; j < 4; j++)
            send();
        EXPECT_NE(relay.getHdpLinkState(), HDP_LINK_UP);
    }
    server.listenAgain();
    // Cleared so frames[0] and frames[1] are the new link's registration and first data frame.
    server.frames.clear();
    kernel.advance(1000 * kMs);
    pumpUntilRegistered(server);
    ASSERT_EQ(server.count(0x10000000), 1u);
    ASSERT_TRUE(server.reply(1));
    const Bytes again = send();
    server.service();
    EXPECT_EQ(relay.getHdpLinkState(), HDP_LINK_UP);
    ASSERT_EQ(server.frames.size(), 2u);
    EXPECT_EQ(server.frames[1].payload, Bytes(again.begin() + 16, again.end()));
    EXPECT_EQ(server.frames[1].aflSeq, 1) << "a new link numbers its frames afresh";
}

struct RefusalCase {
    const char *name;
    // Second field: reply payload length in bytes; its first byte carries the status.
    int answer; // -1: never; otherwise the status
    size_t payload;
};

TEST_F(RelayHdp, ARefusedShortOrMissingRegistrationClosesTheLink)
{
    // Status 2 in a 1028-byte reply with text at offset 4; status 1 in a 2-byte reply, which still
    // counts as having no status; and no reply, with eight one-second steps of sending.
    const RefusalCase cases[] = {
        {"denied", 2, 1028},
        {"reply without a status", 1, 2},
        {"never answered", -1, 0},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case on the same port; the previous case's server went away at the
        // end of the loop.
        DlmxServer server(hdpPort);
        useLink(PROTOCOL_TCP);
        // One second first, the retry interval seen above, so a link left waiting by the previous
        // case may open again.
        kernel.advance(1000 * kMs);
        pumpUntilRegistered(server);
        ASSERT_EQ(server.count(0x10000000), 1u);
        if (c.answer >= 0) {
            hdptest::Frame f;
            f.src = f.dst = 0;
            f.clId = 0x10000000;
            f.payload.assign(c.payload, 0);
            f.payload[0] = static_cast<uint8_t>(c.answer);
            if (c.payload > 8)
                memcpy(&f.payload[4], "busy", 4);
            ASSERT_TRUE(server.send(f));
            send();
        } else {
            for (int i = 0; i < 8; i++) {
                kernel.advance(1000 * kMs);
                send();
            }
        }
        EXPECT_NE(relay.getHdpLinkState(), HDP_LINK_UP);
        EXPECT_NE(relay.getHdpLinkState(), HDP_LINK_REGISTERING);
        bool closed = false;
        // service() returning false is taken as the relay having closed the connection; up to ten
        // reads are allowed for that to show.
        for (int i = 0; i < 10 && !closed; i++)
            closed = !server.service();
        EXPECT_TRUE(closed);
        server.goAway();
    }
}

} // namespace
} // namespace relaytest
