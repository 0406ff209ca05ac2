// Transactions apart from the device: what loading accepts, the bounds of
// what one operation reads and carries, and the walk over a read that the
// panel module would never deliver.
#include "panel/fp_transaction.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/cfg_val_byte_array.h"
#include "config/ferrow_config.h"
#include "panel/ferrow_status.h"
#include "panel/fp_transaction_data.h"
#include "panel/new_fp_if.h"
#include "platform/host/test_support/board_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The configuration with one item larger than any reply.
struct ConfigWithLargeItem : ferrow_config {
    // Builds a 2048-byte byte-array item on kLargeChannel, so a read of that channel asks for more
    // than any reply can carry; the operations below name the channel as 0x90, 0x02, low byte
    // first.
    ConfigWithLargeItem() : ferrow_config(true)
    {
        // Byte i of the pattern is i modulo 256, so a read from the start has 2 at index 2 and a
        // read at offset 0x10 has 0x12 there.
        for (size_t i = 0; i < sizeof large; i++)
            fill[i] = uint8_t(i);
        items.addTail(new cfgValByteArray<Large>(CFG_STORE_STATUS, CFG_TYPE_BYTES, &large, fill, "large", "", 0,
                                                 kLargeChannel, nullptr));
    }
    typedef uint8_t Large[2048];
    static const uint32_t kLargeChannel = 0x0290;
    Large large;
    Large fill;
};

class FpTransactionTest : public host::test::BoardTest {
protected:
    // Parses the bytes as one whole transaction, count included, against this fixture's
    // configuration and status; verbose makes the constructor print the bytes it was given.
    std::unique_ptr<fp_transaction> load(const Bytes &bytes, bool verbose = false)
    {
        return std::make_unique<fp_transaction>(&config, &status, bytes.data(), uint32_t(bytes.size()), verbose);
    }

    ConfigWithLargeItem config;
    ferrow_status status;
};

// The first two bytes are a little-endian count of the bytes after them, and only an exact match
// followed by at least an address and a sequence number is valid. Example: 0x06 0x00 with six more
// bytes passes, while 0x05 or 0x07 with the same six fails.
TEST_F(FpTransactionTest, TheCountMustDescribeExactlyTheBytesGiven)
{
    const struct {
        const char *name;
        Bytes bytes;
        bool valid;
    } cases[] = {
        {"exact", {0x06, 0x00, 0x01, 0x01, 0x05, 0x20, 0x27, 0x02}, true},
        {"count one short", {0x05, 0x00, 0x01, 0x01, 0x05, 0x20, 0x27, 0x02}, false},
        {"count one long", {0x07, 0x00, 0x01, 0x01, 0x05, 0x20, 0x27, 0x02}, false},
        {"count far past the bytes", {0xFF, 0xFF, 0x01, 0x01, 0x05, 0x20, 0x27, 0x02}, false},
        {"three bytes", {0x01, 0x00, 0x01}, false},
        {"no sequence number", {0x02, 0x00, 0x01, 0x01}, false},
        {"broadcast without a sequence number", {0x02, 0x00, 0xFF, 0x00}, false},
        {"broadcast", {0x07, 0x00, 0xFF, 0x01, 0x01, 0x05, 0x20, 0x27, 0x02}, true},
        {"addresses only", {0x04, 0x00, 0x11, 0xAA, 0xBB, 0x09}, true},
    };
    // A leading 0xFF after the count marks a broadcast and takes one byte, which is why the
    // broadcast row counts 7 for the same six-byte read.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Loading prints about rejected input; capturing stdout and dropping it keeps that text
        // out of the test output.
        testing::internal::CaptureStdout();
        const bool valid = load(c.bytes)->valid;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(valid, c.valid);
    }
    // cases[7] is the broadcast row, so reordering the table breaks these checks; after the 0xFF
    // the address byte, source address 0x01 and sequence number 0x05 are read as in any
    // transaction.
    auto broadcast = load(cases[7].bytes);
    EXPECT_EQ(broadcast->broadcast, 1);
    EXPECT_EQ(broadcast->sourceaddress[0], 0x01);
    EXPECT_EQ(broadcast->seqnumber, 0x05);
}

// The dump writes eight bytes a line: a full line ends at its newline, while the last, partial
// line keeps a trailing space before its newline.
TEST_F(FpTransactionTest, LoadingVerboselyDumpsTheBytes)
{
    testing::internal::CaptureStdout();
    load({0x0A, 0x00, 0x01, 0x01, 0x05, 0x23, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00}, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Loaded datastream:\n0x0A 0x00 0x01 0x01 0x05 0x23 0x00 0x02\n0x01 0x00 0x00 0x00 \n");
}

// Operations go here straight to fp_transaction_data, without count or addresses. A plain read
// (0x20) yields FP_CHANNEL_DATA_MAX bytes of the 2048-byte image; an offset read (0x21) carries
// channel, offset 0x0010 and a maximum, where 0xFFFF is cut to FP_CHANNEL_DATA_MAX and 3 is kept.
TEST_F(FpTransactionTest, AReadIsBoundedByTheReplyBuffer)
{
    struct Case {
        const char *name;
        Bytes operation;
        uint32_t read;
        uint8_t replyOptype;
    };
    const Case cases[] = {
        {"read", {0x20, 0x90, 0x02}, FP_CHANNEL_DATA_MAX, FP_OPTYPE_READ_REPLY},
        {"read at an offset, the largest maximum", {0x21, 0x90, 0x02, 0x10, 0x00, 0xFF, 0xFF}, FP_CHANNEL_DATA_MAX,
         FP_OPTYPE_READ_OFFSET_REPLY},
        {"read at an offset, a small maximum", {0x21, 0x90, 0x02, 0x10, 0x00, 0x03, 0x00}, 3,
         FP_OPTYPE_READ_OFFSET_REPLY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fp_transaction_data data(&config, &status, c.operation.data(), uint32_t(c.operation.size()));
        ASSERT_TRUE(data.validtransactiondata);
        ASSERT_TRUE(data.execute());
        EXPECT_EQ(data.channeldatasize, c.read);
        EXPECT_EQ(data.optype, c.replyOptype);
        // The third image byte shows where the read began: 2 from offset 0, 0x12 from offset 0x10.
        EXPECT_EQ(data.channeldata[2], c.operation[0] == 0x20 ? 2 : 0x12);
    }

    // Its reply does not fit into a packet to the panel.
    auto t = load({0x06, 0x00, 0x01, 0x01, 0x05, 0x20, 0x90, 0x02});
    // The read is processed, but serialize returns 0 into a 300-byte buffer, because a reply with
    // FP_CHANNEL_DATA_MAX image bytes does not fit there.
    ASSERT_TRUE(t->process());
    uint8_t buffer[300];
    EXPECT_EQ(t->serialize(buffer, sizeof buffer, false), 0u);
}

// A write (0x23) holds three operation bytes plus at most FP_CHANNEL_DATA_MAX data bytes; one byte
// more makes it invalid and leaves channeldatasize at 0 instead of truncating the data.
TEST_F(FpTransactionTest, MoreDataThanAnOperationHoldsIsRefused)
{
    Bytes write = {0x23, 0x90, 0x02};
    write.resize(3 + FP_CHANNEL_DATA_MAX, 0x77);
    fp_transaction_data fits(&config, &status, write.data(), uint32_t(write.size()));
    EXPECT_TRUE(fits.validtransactiondata);
    EXPECT_EQ(fits.channeldatasize, FP_CHANNEL_DATA_MAX);
    write.push_back(0x77);
    fp_transaction_data over(&config, &status, write.data(), uint32_t(write.size()));
    EXPECT_FALSE(over.validtransactiondata);
    EXPECT_EQ(over.channeldatasize, 0u);
}

// The reply to this read is 12 bytes: the 2-byte count, address byte, address, sequence, optype,
// two channel bytes and a 4-byte image. A buffer one byte short gives 0, not part of the reply.
TEST_F(FpTransactionTest, SerialisingNeedsRoomForTheWhole)
{
    auto t = load({0x06, 0x00, 0x01, 0x01, 0x05, 0x20, 0x27, 0x02});
    ASSERT_TRUE(t->process());
    uint8_t buffer[12];
    EXPECT_EQ(t->serialize(buffer, 11, false), 0u);
    EXPECT_EQ(t->serialize(buffer, 12, false), 12u);
}

// The walk over a read, as the module would never deliver it.
struct Walker : new_fp_if {
    using new_fp_if::handleTransactions;
    using new_fp_if::new_fp_if;
};

// Walker reaches handleTransactions without opening the device, since broadcasts need no answer.
// The first write sets channel 0x0200, traceLevel, to 5; the second claims 0x40 = 64 bytes but
// only 11 follow, so the walk stops there and fifoInitThreshold keeps 5 instead of the 9 it
// carries.
TEST_F(FpTransactionTest, ACountPastTheReadEndsTheWalk)
{
    Walker walker(&config, "/dev/fp_if");
    // Broadcast writes: performed, never answered, so no device is needed.
    const Bytes setTrace = {0x0B, 0x00, 0xFF, 0x01, 0x01, 0x01, 0x23, 0x00, 0x02, 5, 0, 0, 0};
    const Bytes truncated = {0x40, 0x00, 0xFF, 0x01, 0x01, 0x02, 0x23, 0x01, 0x02, 9, 0, 0, 0};
    Bytes read = setTrace;
    read.insert(read.end(), truncated.begin(), truncated.end());
    walker.handleTransactions(read.data(), uint32_t(read.size()));
    EXPECT_EQ(config.traceLevel, 5);
    EXPECT_EQ(config.fifoInitThreshold, 5) << "the transaction cut short is not performed";

    // A complete write of 6 to traceLevel, then a count of 3 with a single byte after it; the
    // complete write is performed and the leftover bytes end the walk.
    Bytes tail = {0x0B, 0x00, 0xFF, 0x01, 0x01, 0x03, 0x23, 0x00, 0x02, 6, 0, 0, 0, 0x03, 0x00, 0xFF};
    walker.handleTransactions(tail.data(), uint32_t(tail.size()));
    EXPECT_EQ(config.traceLevel, 6) << "three bytes left over are no transaction";
}

} // namespace
