/*
 * Checks the exact dump lines for full and partial lines, the printable range, and empty input.
 */
#include "core/hex_dump.h"
#include "core/trace.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

// The address as the dump prints it, so the expected text does not depend on where the array lies.
std::string addr(const void *p)
{
    char buf[16];
    snprintf(buf, sizeof(buf), "%08lx", traceAddr(p));
    return buf;
}

TEST(HexDump, SeventeenBytesMakeTwoLinesAndOnlyGraphicBytesShow)
{
    // The printable range is 0x21 to 0x7E: space, DEL, controls and high bytes
    // all show as '.'.
    const uint8_t data[17] = {0x21, 0x7E, 0x7F, 0x00, 0x20, 0x80, 0xFF, 0x41, 0x62,
                              0x30, 0x39, 0x2E, 0x7C, 0x0A, 0x0D, 0x09, 0x20};
    testing::internal::CaptureStdout();
    hexDump(data, sizeof(data));
    // The second line's one byte gives " 20", padded to 48 by 45 spaces, and "." padded to 16 by
    // 15.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              addr(data) + ":  21 7e 7f 00 20 80 ff 41 62 30 39 2e 7c 0a 0d 09 | !~.....Ab09.|...\n" +
                  addr(data + 16) + ":  20" + std::string(45, ' ') + " | ." + std::string(15, ' ') + "\n");
}

TEST(HexDump, ExactLinesAndEmptyInput)
{
    uint8_t data[32];
    for (unsigned i = 0; i < sizeof(data); i++)
        data[i] = static_cast<uint8_t>('a' + i % 26);
    testing::internal::CaptureStdout();
    hexDump(data, 32);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              addr(data) + ":  61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70 | abcdefghijklmnop\n" +
                  addr(data + 16) + ":  71 72 73 74 75 76 77 78 79 7a 61 62 63 64 65 66 | qrstuvwxyzabcdef\n");

    testing::internal::CaptureStdout();
    hexDump(data, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              addr(data) + ": " + std::string(48, ' ') + " | " + std::string(16, ' ') + "\n");
}

} // namespace
