// The exporter's HDP frames against the CRC's published check value and
// against the HDP link's own test encoder, written apart from this one.
#include "tools/exporter_peer/hdp_frames.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hdp/test_support/hdp_test_peer.h"

namespace {

TEST(HdpFrames, CrcMatchesThePublishedCheckValue)
{
    const char *check = "123456789";
    // The CRC of the nine ASCII digits, without any complement, must equal 0x29B1.
    EXPECT_EQ(exporter::crc16Ccitt(reinterpret_cast<const uint8_t *>(check), strlen(check)), 0x29B1);
}

TEST(HdpFrames, DataFramesAreTheBytesTheLinksEncoderMakes)
{
    struct Case {
        uint32_t type;
        uint16_t seq;
        uint16_t aflSeq;
        size_t length;
    };
    // Types 4, 12 and 5 are the stream's data, clock and control packets. The cases cover a
    // 3000-byte payload, an empty payload with both numbers at 65535, and a 36-byte payload.
    const Case cases[] = {{4, 1, 0, 3000}, {12, 65535, 65535, 0}, {5, 300, 7, 36}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        hdptest::Frame f = hdptest::dataFrame(c.type, c.seq, c.length);
        f.aflSeq = c.aflSeq;
        // Both encoders take the same payload and AFL sequence, so any difference lies in the
        // encoding alone.
        const exporter::Bytes mine = exporter::hdpFrame(c.type, c.seq, c.aflSeq, f.payload);
        // Bytes are compared as hex text, so a mismatch shows where the frames differ.
        EXPECT_EQ(hdptest::hex(mine.data(), mine.size()), hdptest::hex(hdptest::encode(f).data(), hdptest::encode(f).size()));
    }
}

TEST(HdpFrames, RegistrationIsTheLinksRequest)
{
    hdptest::Frame f = hdptest::registrationRequest("E2XDataIn");
    f.aflSeq = 3;
    // The same name and AFL sequence 3 go into both encoders, and the results must match byte for
    // byte.
    const exporter::Bytes mine = exporter::hdpRegistration("E2XDataIn", 3);
    const hdptest::Bytes theirs = hdptest::encode(f);
    EXPECT_EQ(hdptest::hex(mine.data(), mine.size()), hdptest::hex(theirs.data(), theirs.size()));
}

} // namespace
