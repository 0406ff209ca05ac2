#include "core/byte_order.h"

#include <gtest/gtest.h>

// The same bytes must give the same words on the board (big-endian) and on
// this machine: no host order may leak in.
TEST(ByteOrder, WordsFromFixedBytes)
{
    const uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(loadLe16(bytes), 0x3412u);
    EXPECT_EQ(loadBe16(bytes), 0x1234u);
    EXPECT_EQ(loadLe32(bytes), 0x78563412u);
    EXPECT_EQ(loadBe32(bytes), 0x12345678u);
}

TEST(ByteOrder, StoresAreTheInverseOfLoads)
{
    uint8_t b[4] = {};
    storeLe32(b, 0xA1B2C3D4u);
    EXPECT_EQ(b[0], 0xD4);
    EXPECT_EQ(b[3], 0xA1);
    EXPECT_EQ(loadLe32(b), 0xA1B2C3D4u);
    storeBe32(b, 0xA1B2C3D4u);
    EXPECT_EQ(b[0], 0xA1);
    EXPECT_EQ(loadBe32(b), 0xA1B2C3D4u);
    storeLe16(b, 0xBEEF);
    EXPECT_EQ(b[0], 0xEF);
    storeBe16(b, 0xBEEF);
    EXPECT_EQ(b[0], 0xBE);
    EXPECT_EQ(loadBe16(b), 0xBEEFu);
}
