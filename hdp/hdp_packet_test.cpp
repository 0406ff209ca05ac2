/*
 * Checks the frame class from both sides with GoogleTest. The builder must reproduce fixed byte
 * fixtures and the frames of the hdptest encoder. The parser must rebuild those frames whether fed
 * one byte at a time or from a flat buffer, behind stray bytes, with MAC data, with growth or with
 * an oversized CL length. Further tests send a built frame over loopback UDP and check the DLMX
 * message builders and readers. Each test makes its own packet, so no parser state passes from one
 * test to the next.
 */
#include "hdp/hdp_packet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/crc_engine.h"
#include "hdp/dlmx.h"
#include "hdp/test_support/hdp_test_peer.h"

using namespace hdptest;

namespace {

// The two frames every HDP link must agree on, checked beforehand with
// Python's binascii.crc_hqx(frame, 0xFFFF) ^ 0xFFFF.
const Bytes kPingFrame = {0x41, 0x46, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x90, 0x69, 0x10, 0x00, 0x05, 0x03,
                          0x10, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x80, 0xEC};
// The same frame as hex text, compared directly with hex() output, so its spacing and upper-case
// digits must match that output.
const char kSixteenByteFrame[] = "41 46 00 00 00 20 00 01 90 69 10 00 05 03 10 00 00 06 00 00 00 03 00 00 00 10 "
                                 "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F EB 69";

// Payload bytes 0 to 15, used by the 44-byte fixture.
Bytes sixteenPayload()
{
    Bytes p;
    for (uint8_t i = 0; i < 16; i++)
        p.push_back(i);
    return p;
}

// Lays out a data frame with the builder as a sender does.
void buildDataFrame(hdp_packet &f, uint16_t aflSeq, uint16_t clSeq, uint32_t clId, const Bytes &payload)
{
    // reset comes before prepare so the builder starts from an empty frame. setCrc(0) and
    // setComplete come before finalize, because finalize of an incomplete frame writes a zero
    // trailer instead of the check, as a test below shows.
    f.reset();
    f.prepare(static_cast<uint16_t>(payload.size()), 0);
    f.setAflSequence(aflSeq);
    f.setAflAr(0x90);
    f.setAflPt(0x69);
    f.setTalVersion(0x10);
    f.setTalMacType(0);
    f.setTalMacLen(0);
    f.setTalSrc(5);
    f.setTalDst(3);
    f.setClVersion(0x10);
    f.setClRsr(0);
    f.setClSequence(clSeq);
    f.setClId(clId);
    if (!payload.empty())
        memcpy(f.getPayload(), payload.data(), payload.size());
    f.setCrc(0);
    f.setComplete();
    f.finalize();
}

// A frame spans its AFL length plus 12 bytes: 16 + 12 = 28 for the ping fixture and 32 + 12 = 44
// for the sixteen-byte one.
Bytes frameBytes(const hdp_packet &f) { return Bytes(f.getBuffer(), f.getBuffer() + f.getAflLength() + 12); }

// Feeds bytes one at a time, as the smallest reads a socket can give.
int feedByteByByte(hdp_packet &f, const Bytes &bytes)
{
    for (uint8_t b : bytes) {
        uint8_t *where = nullptr;
        int count = 0;
        // Each byte goes through a fresh request, so a state that asks for several bytes is served
        // in one-byte partial reads.
        if (f.reqHdpData(&where, &count) < 0 || count < 1)
            return -1;
        *where = b;
        if (f.newHdpData(1) < 0)
            return -1;
    }
    return 0;
}

// The engine's raw CRC-16 of the nine-digit check string is 0x29B1, and the form stored in a
// trailer is its complement, 0xD64E. referenceCrc16 from the test peer must give the same raw
// value.
TEST(HdpCrc, TrailerOfTheCheckStringIsTheComplementOfTheCcittCheckValue)
{
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    crc_engine crc;
    crc.init(16);
    EXPECT_EQ(crc.compute(check, 9, true), 0x29B1u);
    EXPECT_EQ(static_cast<uint16_t>(~crc.compute(check, 9, true)), 0xD64E);
    EXPECT_EQ(referenceCrc16(check, 9), 0x29B1);
}

TEST(HdpFrameBuilder, LaysOutThePingFixtureExactly)
{
    hdp_packet f(64);
    buildDataFrame(f, 0, 5, 3, Bytes());
    // Only 28 bytes are compared, which is the whole frame when the payload is empty.
    EXPECT_EQ(hex(f.getBuffer(), 28), hex(kPingFrame.data(), kPingFrame.size()));
    EXPECT_EQ(f.getAflLength(), 16u);
    EXPECT_EQ(f.getCrc(), 0x80EC);
}

TEST(HdpFrameBuilder, LaysOutTheSixteenBytePayloadFixtureExactly)
{
    hdp_packet f(64);
    buildDataFrame(f, 1, 6, 3, sixteenPayload());
    Bytes out = frameBytes(f);
    ASSERT_EQ(out.size(), 44u);
    EXPECT_EQ(hex(out.data(), out.size()), kSixteenByteFrame);
    EXPECT_EQ(f.getCrc(), 0xEB69);
    // The encoder's frame with no payload is also 28 bytes, the fixed overhead of headers and
    // trailer.
    EXPECT_EQ(encode(dataFrame(3, 6, 0)).size(), 28u);
}

TEST(HdpFrameBuilder, GrowsForALargePayloadAndAgreesWithAnIndependentEncoder)
{
    hdp_packet f(64);
    Frame ref = dataFrame(4, 300, 1000);
    buildDataFrame(f, ref.aflSeq, ref.clSeq, ref.clId, ref.payload);
    // prepare must grow the 64-byte buffer to hold the 1000-byte payload plus the 28 bytes around
    // it.
    EXPECT_GE(f.getCapacity(), 1028u);
    Bytes expected = encode(ref);
    Bytes out = frameBytes(f);
    EXPECT_EQ(out, expected);
}

TEST(HdpFrameBuilder, FinalizeOfAnIncompleteFrameWritesAZeroTrailer)
{
    hdp_packet f(64);
    f.reset();
    f.prepare(4, 0);
    // A non-zero check set before finalize shows that finalize writes 0 when setComplete was not
    // called.
    f.setCrc(0x1234);
    testing::internal::CaptureStdout();
    f.finalize();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("HDP packet not complete\n"), std::string::npos);
    EXPECT_EQ(f.getCrc(), 0);
}

TEST(HdpFrameParser, ParsesTheFixturesByteByByte)
{
    hdp_packet f(64);
    ASSERT_EQ(feedByteByByte(f, kPingFrame), 0);
    ASSERT_TRUE(f.isComplete());
    EXPECT_TRUE(f.isCrcValid());
    EXPECT_EQ(f.getAflLength(), 16u);
    EXPECT_EQ(f.getAflAr(), 0x90);
    EXPECT_EQ(f.getAflPt(), 0x69);
    EXPECT_EQ(f.getTalSrc(), 5);
    EXPECT_EQ(f.getTalDst(), 3);
    EXPECT_EQ(f.getClSequence(), 5);
    EXPECT_EQ(f.getClId(), 3u);
    EXPECT_EQ(f.getClLength(), 0);
    EXPECT_EQ(f.getCrc(), 0x80EC);

    // The next frame follows in the same buffer.
    Frame fr;
    fr.aflSeq = 1;
    fr.clSeq = 6;
    fr.clId = 3;
    fr.payload = sixteenPayload();
    Bytes second = encode(fr);
    EXPECT_EQ(hex(second.data(), second.size()), kSixteenByteFrame);
    ASSERT_EQ(feedByteByByte(f, second), 0);
    ASSERT_TRUE(f.isComplete());
    EXPECT_TRUE(f.isCrcValid());
    EXPECT_EQ(f.getAflSequence(), 1);
    EXPECT_EQ(Bytes(f.getPayload(), f.getPayload() + 16), sixteenPayload());
}

TEST(HdpFrameParser, AsksForEachHeaderWholeAndForTheTrailerRightAfterAnEmptyPayload)
{
    hdp_packet f(64);
    Bytes bytes = kPingFrame;
    std::vector<int> asked;
    size_t at = 0;
    while (!f.isComplete()) {
        uint8_t *where = nullptr;
        int count = 0;
        ASSERT_EQ(f.reqHdpData(&where, &count), 0);
        asked.push_back(count);
        memcpy(where, bytes.data() + at, static_cast<size_t>(count));
        at += static_cast<size_t>(count);
        ASSERT_EQ(f.newHdpData(static_cast<unsigned>(count)), 0);
    }
    // The sync bytes come one at a time, then the rest of the AFL (8), the TAL (4) and the CL
    // (12). Because the payload is empty, the parser goes straight to the 2-byte trailer.
    EXPECT_EQ(asked, (std::vector<int>{1, 1, 8, 4, 12, 2}));
    EXPECT_EQ(at, bytes.size());
}

TEST(HdpFrameParser, FindsTheFrameBehindStrayBytes)
{
    struct Case {
        const char *name;
        Bytes prefix;
    };
    // Each prefix leaves the sync states in a different way, including the repeated-first-byte
    // path in GET_SYNC1. The frame behind it must still parse whole and pass its check.
    const Case cases[] = {
        {"one stray byte", {0x00}},
        {"a lone A", {0x41}},
        {"two A bytes", {0x41, 0x41}},
        {"A then a wrong byte", {0x41, 0x00}},
        {"noise", {0x46, 0x46, 0x41, 0x13, 0x41}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hdp_packet f(64);
        Bytes stream = c.prefix;
        stream.insert(stream.end(), kPingFrame.begin(), kPingFrame.end());
        ASSERT_EQ(feedByteByByte(f, stream), 0);
        EXPECT_TRUE(f.isComplete());
        EXPECT_TRUE(f.isCrcValid());
        EXPECT_EQ(f.getClSequence(), 5);
    }
}

TEST(HdpFrameParser, GrowsToExactlyTheFrameWhenThePayloadDoesNotFit)
{
    hdp_packet f(64);
    Frame big = dataFrame(4, 9, 200);
    ASSERT_EQ(f.populateFromBuffer(encode(big).data(), static_cast<unsigned>(encode(big).size())), 0);
    ASSERT_TRUE(f.isComplete());
    // Growth is to exactly the frame size, 200 + 28 = 228, not to a rounded capacity.
    EXPECT_EQ(f.getCapacity(), 228u);
    EXPECT_EQ(f.getFrameSize(), 228u);
    EXPECT_TRUE(f.isCrcValid());
    EXPECT_EQ(Bytes(f.getPayload(), f.getPayload() + 200), big.payload);
}

TEST(HdpFrameParser, SkipsMacDataAndKeepsTheCheck)
{
    // Six MAC bytes send the parser through GET_TAL2. The payload must still sit right after the
    // CL, and the check must cover the MAC data.
    Frame withMac = dataFrame(5, 77, 10);
    withMac.macLength = 6;
    Bytes bytes = encode(withMac);
    hdp_packet f(64);
    ASSERT_EQ(feedByteByByte(f, bytes), 0);
    ASSERT_TRUE(f.isComplete());
    EXPECT_EQ(f.getTalMacLen(), 6);
    EXPECT_EQ(f.getClSequence(), 77);
    EXPECT_TRUE(f.isCrcValid());
    EXPECT_EQ(Bytes(f.getPayload(), f.getPayload() + 10), withMac.payload);
}

TEST(HdpFrameParser, VerifiesTheTrailerOnlyWhenArBit7IsSet)
{
    struct Case {
        const char *name;
        uint8_t ar;
        bool corrupt;
        bool valid;
    };
    // 0x90 has bit 7 set and 0x10 does not; without that bit a wrong trailer still counts as
    // valid.
    const Case cases[] = {
        {"check present and right", 0x90, false, true},
        {"check present and wrong", 0x90, true, false},
        {"no check, wrong trailer", 0x10, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Frame fr = dataFrame(4, 1, 20);
        fr.ar = c.ar;
        fr.corruptTrailer = c.corrupt;
        Bytes bytes = encode(fr);
        hdp_packet f(64);
        ASSERT_EQ(f.populateFromBuffer(bytes.data(), static_cast<unsigned>(bytes.size())), 0);
        EXPECT_EQ(f.isCrcValid(), c.valid);
    }
}

TEST(HdpFrameParser, UsesTheLow16BitsOfTheClLength)
{
    Frame fr = dataFrame(4, 1, 5);
    fr.forceClLength = true;
    // The low 16 bits of 65536 + 5 are 5, so the parser expects a 5-byte payload and the frame
    // completes.
    fr.clLength = 65536 + 5;
    Bytes bytes = encode(fr);
    hdp_packet f(64);
    ASSERT_EQ(f.populateFromBuffer(bytes.data(), static_cast<unsigned>(bytes.size())), 0);
    EXPECT_TRUE(f.isComplete());
    EXPECT_EQ(f.getClLength(), 5);
}

TEST(HdpFrameParser, RefusesMoreBytesThanItAskedFor)
{
    hdp_packet f(64);
    uint8_t *where = nullptr;
    int count = 0;
    ASSERT_EQ(f.reqHdpData(&where, &count), 0);
    ASSERT_EQ(count, 1);
    *where = 0x41;
    testing::internal::CaptureStdout();
    // The byte written is not accounted for, so the state stays GET_SYNC0 and the 1-byte request
    // is still open.
    EXPECT_EQ(f.newHdpData(2), -5);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Only requested 1 bytes, providing 2 bytes"), std::string::npos);
    EXPECT_EQ(f.getState(), GET_SYNC0);
}

TEST(HdpFramePrint, ShowsTheHeadersAsFarAsTheyAreInAndTheCheck)
{
    hdp_packet f(64);
    // Twelve bytes leave the parser in GET_TAL1, so the AFL is printed while the TAL and the check
    // still read TBD.
    Bytes partial(kPingFrame.begin(), kPingFrame.begin() + 12);
    ASSERT_EQ(feedByteByByte(f, partial), 0);
    testing::internal::CaptureStdout();
    f.print(64);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("LEN-   16 SEQ-    0 AR - 0x90 PT - 0x69\n"), std::string::npos) << out;
    EXPECT_NE(out.find("TAL(0x"), std::string::npos);
    EXPECT_NE(out.find("VER-  TBD MTP-  TBD"), std::string::npos) << out;
    EXPECT_NE(out.find("CRC:  V    TBD\n"), std::string::npos);

    ASSERT_EQ(feedByteByByte(f, Bytes(kPingFrame.begin() + 12, kPingFrame.end())), 0);
    testing::internal::CaptureStdout();
    f.print(64);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("SRC-       5 DST-    3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("SEQ-    5 MSG-       3 LEN-    0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("CRC:  V 0x80ec\n"), std::string::npos) << out;
    // 0x7f13 is 0x80ec ^ 0xFFFF: the dump shows the raw CRC next to the stored complement.
    EXPECT_NE(out.find("Computed CRC of 0x00007f13\n"), std::string::npos) << out;
}

TEST(HdpFrameSend, OneDatagramHoldsOneWholeFrame)
{
    const uint16_t port = freeUdpPort();
    int rx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);

    sockObject tx;
    // The socket object is zeroed first, so every field this test does not set starts at 0.
    memset(&tx, 0, sizeof(tx));
    tx.type = OSA_UDP_TX;
    tx.destIp[0] = 127;
    tx.destIp[3] = 1;
    tx.destPort = port;
    tx.ringDepth = 60000;
    ASSERT_EQ(osaSockOpen(&tx), OSA_OK);
    hdp_packet f(64);
    buildDataFrame(f, 1, 6, 3, sixteenPayload());
    EXPECT_EQ(f.send(&tx), 0);

    pollfd p = {rx, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    uint8_t got[100];
    ssize_t n = recv(rx, got, sizeof(got), 0);
    // A datagram of exactly 44 bytes shows that send wrote the whole frame in one datagram.
    ASSERT_EQ(n, 44);
    EXPECT_EQ(hex(got, 44), kSixteenByteFrame);
    osaSockClose(&tx);
    close(rx);
}

TEST(DlmxMessages, ReplyFramesCarryTheirFixedFieldsAndACheckedTrailer)
{
    hdp_packet f(0x8000);
    dlmxBuildRegistrationReply(&f, 0, DLMX_LINK_GRANTED);
    Bytes reply = frameBytes(f);
    // The 1056 bytes are 26 header bytes, 4 fixed bytes, 1024 zero bytes and a 2-byte trailer. The
    // trailer is stored high byte first and holds the complement of the CRC over the 1054 bytes
    // before it.
    ASSERT_EQ(reply.size(), 1056u);
    EXPECT_EQ(hex(reply.data(), 26), "41 46 00 00 04 14 00 00 90 69 10 00 00 00 10 00 00 00 10 00 00 00 00 00 04 04");
    EXPECT_EQ(hex(reply.data() + 26, 4), "01 00 00 00");
    EXPECT_EQ(Bytes(reply.begin() + 30, reply.end() - 2), Bytes(1024, 0));
    EXPECT_EQ(static_cast<uint16_t>((reply[1054] << 8) | reply[1055]),
              static_cast<uint16_t>(~referenceCrc16(reply.data(), 1054)));

    const Bytes request = encode(pingRequest({1, 2, 3, 4, 5, 6, 7, 8}, 100));
    // The ping reply echoes the request's first 12 payload bytes, which start at offset 26 after
    // the headers. It then carries as many zero bytes as the last argument gives, 100, for a
    // 112-byte payload.
    dlmxBuildPingReply(&f, 7, request.data() + 26, 100);
    Bytes ping = frameBytes(f);
    ASSERT_EQ(ping.size(), 28u + 112u);
    EXPECT_EQ(hex(ping.data() + 6, 2), "00 07");
    EXPECT_EQ(hex(ping.data() + 18, 4), "11 00 00 01");
    EXPECT_EQ(hex(ping.data() + 26, 12), "01 02 03 04 05 06 07 08 00 00 00 64");
    EXPECT_EQ(Bytes(ping.begin() + 38, ping.end() - 2), Bytes(100, 0));

    dlmxBuildRegistrationRequest(&f, 3, DLMX_LINK_NAME);
    Bytes reg = frameBytes(f);
    // The registration request must equal the test peer's encoding of the same frame with AFL
    // sequence 3.
    Frame expected = registrationRequest("E2XDataIn");
    expected.aflSeq = 3;
    EXPECT_EQ(reg, encode(expected));
}

TEST(DlmxMessages, LinkNameStopsAtTheTerminatorThe31stCharacterOrThePayloadsEnd)
{
    struct Case {
        const char *name;
        Bytes payload;
        std::string expected;
    };
    Bytes unterminated(32, 'x');
    Bytes shortName = {'E', '2', 'X'};
    Bytes trailing = {'E', '2', 'X', 'D', 'a', 't', 'a', 'I', 'n', 0, 'j', 'u', 'n', 'k'};
    const Case cases[] = {
        {"terminated, bytes behind ignored", trailing, "E2XDataIn"},
        {"no terminator in 32 bytes", unterminated, std::string(31, 'x')},
        {"payload ends before a terminator", shortName, "E2X"},
        {"empty payload", Bytes(), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An unterminated 32-byte payload gives 31 characters, leaving room in the field for the
        // terminator.
        char name[DLMX_LINK_NAME_FIELD];
        dlmxLinkName(c.payload.data(), static_cast<uint32_t>(c.payload.size()), name);
        EXPECT_EQ(std::string(name), c.expected);
    }
}

TEST(DlmxMessages, PingLengthIsReadInNetworkOrderByTheServerAndLittleEndianByTheClient)
{
    const uint8_t request[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x64};
    // With true, the four length bytes at offsets 8 to 11 are read high byte first; with false,
    // low byte first. So the same bytes give either 100 or 0x64000000.
    EXPECT_EQ(dlmxPingLength(request, true), 100u);
    EXPECT_EQ(dlmxPingLength(request, false), 0x64000000u);
    const uint8_t lsbFirst[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0x64, 0x00, 0x00, 0x00};
    EXPECT_EQ(dlmxPingLength(lsbFirst, false), 100u);
    EXPECT_EQ(dlmxPingLength(lsbFirst, true), 0x64000000u);
}

} // namespace

namespace {

TEST(DlmxMessages, ARegistrationClaimIsGrantableOnlyWholeAndRight)
{
    // Each variant changes one thing in a grantable request. MAC data of 31 bytes, and a wrong
    // trailer with AR bit 7 clear, are still grantable. A wrong checked trailer, another name, a
    // 33-byte name field, a disagreeing AFL length, a ping or a data frame are refused.
    Frame withMac = registrationRequest("E2XDataIn");
    withMac.macLength = 31;
    Frame unchecked = registrationRequest("E2XDataIn");
    unchecked.ar = 0x10;
    unchecked.corruptTrailer = true;
    Frame badCheck = registrationRequest("E2XDataIn");
    badCheck.corruptTrailer = true;
    Frame longer = registrationRequest("E2XDataIn");
    longer.payload.resize(33);
    Frame aflLies = registrationRequest("E2XDataIn");
    aflLies.forceAflLength = true;
    aflLies.aflLength = 100;
    struct Case {
        const char *name;
        Bytes bytes;
        dlmxClaim whole;
    };
    const Case cases[] = {
        {"the request", encode(registrationRequest("E2XDataIn")), DLMX_CLAIM_GRANTABLE},
        {"with the longest MAC data", encode(withMac), DLMX_CLAIM_GRANTABLE},
        {"a wrong trailer where AR asks for none", encode(unchecked), DLMX_CLAIM_GRANTABLE},
        {"a wrong trailer", encode(badCheck), DLMX_CLAIM_REFUSED},
        {"another link", encode(registrationRequest("E2XDataIn2")), DLMX_CLAIM_REFUSED},
        {"a name field longer than a name's", encode(longer), DLMX_CLAIM_REFUSED},
        {"an AFL length that disagrees", encode(aflLies), DLMX_CLAIM_REFUSED},
        {"a ping", encode(pingRequest(Bytes(8, 1), 4)), DLMX_CLAIM_REFUSED},
        {"a data frame", encode(dataFrame(4, 1, 32)), DLMX_CLAIM_REFUSED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.bytes.size(), DLMX_REGISTRATION_MAX_FRAME);
        EXPECT_EQ(dlmxRegistrationClaim(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.whole);
        // Every shorter part of a grantable request waits for the rest.
        for (uint32_t n = 0; c.whole == DLMX_CLAIM_GRANTABLE && n < c.bytes.size(); n++)
            EXPECT_EQ(dlmxRegistrationClaim(c.bytes.data(), n), DLMX_CLAIM_INCOMPLETE) << n;
    }
    // Refused as soon as the bytes tell.
    const uint8_t noise[] = {0x41, 0x13};
    // One byte that could open a frame is not enough to decide, and the second byte settles it.
    EXPECT_EQ(dlmxRegistrationClaim(noise, 1), DLMX_CLAIM_INCOMPLETE);
    EXPECT_EQ(dlmxRegistrationClaim(noise, 2), DLMX_CLAIM_REFUSED);
}

} // namespace
