// The two protocols' packet checks against published check values and the
// packets the panel and the engine exchange.
#include <fp_new_protocol.h>

extern "C" {
#include "checksum.h"
#include "crc16.h"
}

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Holds a CRC table built from NEW_PROTOCOL_CRC_POLYNOMIAL and the start register derived from
// NEW_PROTOCOL_CRC_REGISTER_START; of() runs crc16 over a whole byte vector from that start.
struct Crc {
    unsigned short table[CRC16_TABLE_ENTRIES];
    unsigned short initial;
    Crc()
    {
        generatecrc16table(table, NEW_PROTOCOL_CRC_POLYNOMIAL);
        initial = setcrc16initialregistervalue(table, NEW_PROTOCOL_CRC_REGISTER_START);
    }
    unsigned short of(const Bytes &b) const { return crc16(table, initial, b.data(), unsigned(b.size())); }
};

Bytes ascii(const std::string &s) { return Bytes(s.begin(), s.end()); }

TEST(ProtocolCheck, StartRegisterIsFfffAfterTwoZeroBytes)
{
    Crc crc;
    EXPECT_EQ(crc.initial, NEW_PROTOCOL_CRC_INITIAL_VALUE);
    // Running two zero bytes from 0xffff gives 0x1d0f, the value the empty-body case below expects
    // as the CRC of nothing.
    EXPECT_EQ(crc16(crc.table, 0xffff, Bytes{0, 0}.data(), 2), 0x1d0f);
}

TEST(ProtocolCheck, ChecksAndExamples)
{
    enum Kind { SUM, CRC };
    struct Case {
        const char *name;
        Kind kind;
        Bytes body;
        uint16_t check;
    };
    // The sum cases show the checksum is the 16-bit byte sum negated: the acknowledgement sums to
    // 8, giving 0x10000 - 8 = 0xfff8, and the empty body gives 0.
    const Case cases[] = {
        // Published check value of CRC-16/AUG-CCITT, also binascii.crc_hqx(b"123456789", 0x1D0F).
        {"CRC check value of \"123456789\"", CRC, ascii("123456789"), 0xe5cc},
        {"CRC of the empty reply", CRC, {0x01, 0x00, 0x00}, 0x263c},
        {"CRC of a request for the engine", CRC, {0x0e, 0x04, 0x00, 0x02, 0x00, 0xaa, 0xbb}, 0x2536},
        {"CRC of a broadcast", CRC, {0x00, 0x07, 0x00, 0x05, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05}, 0xcefd},
        {"CRC of nothing is the start value", CRC, {}, 0x1d0f},
        {"status reply, everything 0", SUM, {0x01, 0x06, 0x03, 0x03, 0x00, 0x00, 0x00}, 0xfff3},
        {"status reply with modes and alarms", SUM, {0x01, 0x06, 0x03, 0x03, 0x05, 0xfa, 0x81}, 0xfe73},
        {"acknowledgement to node 1", SUM, {0x01, 0x06, 0x01, 0x00}, 0xfff8},
        {"sum wraps past 16 bits", SUM, Bytes(300, 0xff), uint16_t(0x10000 - (300 * 0xff) % 0x10000)},
        {"checksum of nothing is 0", SUM, {}, 0x0000},
    };
    Crc crc;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes packet = c.body;
        if (c.kind == CRC) {
            EXPECT_EQ(crc.of(c.body), c.check);
        } else {
            EXPECT_EQ(fp_checksum(c.body.data(), unsigned(c.body.size())), c.check);
        }
        // Either way the check goes out high byte first and a receiver's
        // run over the whole packet comes to 0.
        packet.push_back(uint8_t(c.check >> 8));
        packet.push_back(uint8_t(c.check));
        if (c.kind == CRC) {
            // A CRC run over a body followed by its own CRC comes out 0.
            EXPECT_EQ(crc.of(packet), 0);
        } else {
            const uint16_t sum = fp_byte_sum(packet.data(), unsigned(packet.size() - 2));
            // The body's byte sum plus the check read as one 16-bit word wraps to 0: 8 + 0xfff8 =
            // 0x10000.
            EXPECT_EQ(uint16_t(sum + ((packet[packet.size() - 2] << 8) | packet.back())), 0);
        }
    }
}

TEST(ProtocolCheck, CrcCatchesEverySingleBitError)
{
    Crc crc;
    // Seven body bytes followed by their CRC 0x2536, high byte first, from the engine request case
    // above.
    Bytes packet = {0x0e, 0x04, 0x00, 0x02, 0x00, 0xaa, 0xbb, 0x25, 0x36};
    for (size_t i = 0; i < packet.size() * 8; ++i) {
        Bytes bad = packet;
        // Bit i flips bit i % 8 of byte i / 8, so all 72 single-bit errors of the 9-byte packet
        // are tried.
        bad[i / 8] ^= uint8_t(1u << (i % 8));
        EXPECT_NE(crc.of(bad), 0) << "bit " << i;
    }
}

}  // namespace
