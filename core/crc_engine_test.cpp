/*
 * Checks the engine against fixed check values in both widths and against reference CRCs of a
 * generated pattern, and that a run split into pieces gives the same result as one run. It also
 * checks that an engine never set up computes as width 32 whatever its memory held, that a refused
 * width leaves a prior set-up in place, and that a copy continues from the original's register.
 */
#include "core/crc_engine.h"

#include <cstring>
#include <gtest/gtest.h>
#include <new>
#include <vector>

namespace {

const uint8_t *bytes(const char *s) { return reinterpret_cast<const uint8_t *>(s); }

std::vector<uint8_t> pattern(size_t n)
{
    // Byte i is i * 37 + 11 cut to 8 bits (i = 0, 1, 2 give 11, 48, 85); 37 is odd, so any 256
    // consecutive bytes hold every value once.
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; i++)
        d[i] = static_cast<uint8_t>(i * 37 + 11);
    return d;
}

TEST(CrcEngine, GivesThePublishedCheckValues)
{
    struct Case { unsigned width; const char *data; uint32_t crc; };
    // An empty input returns the initial value right-aligned: 0xFFFFFFFF for width 32, and
    // 0xFFFF0000 >> 16 = 0xFFFF for width 16.
    const Case cases[] = {
        {32, "123456789", 0x0376E6E7u}, {32, "abc", 0x9B73448Cu}, {32, "", 0xFFFFFFFFu},
        {16, "123456789", 0x29B1u},     {16, "abc", 0x514Au},     {16, "", 0xFFFFu},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " \"" << c.data << "\"");
        crc_engine e;
        ASSERT_EQ(e.init(c.width), 0);
        EXPECT_EQ(e.compute(bytes(c.data), static_cast<int>(strlen(c.data)), true), c.crc);
    }
}

// Width 32 from the stream CRC that bzip2 writes (the same register with a
// final complement, undone here); width 16 from binascii.crc_hqx(d, 0xFFFF).
// The data is pattern(n).
TEST(CrcEngine, MatchesStandardToolsAndSplitsAnywhere)
{
    struct Case { int n; uint32_t crc32; uint32_t crc16; };
    // Lengths 1 to 3 run only the byte-at-a-time tail, 16 only four-byte steps, and 15 and 17
    // both, with a tail of 3 and 1.
    const Case cases[] = {
        {1, 0x654374D5u, 0x509Bu},    {2, 0x2C26156Cu, 0xF7A6u},    {3, 0xE46881E8u, 0x33A8u},
        {15, 0x0915D118u, 0x00B5u},   {16, 0xF9ACC82Du, 0xE395u},   {17, 0x54654060u, 0xB3D3u},
        {255, 0x56436453u, 0xF32Cu},  {256, 0xFE5ADE7Eu, 0x6E94u},  {1000, 0x5C435AD9u, 0x4B3Fu},
        {4096, 0x692A24DAu, 0x479Cu},
    };
    for (const auto &c : cases) {
        const auto d = pattern(c.n);
        for (unsigned width : {32u, 16u}) {
            SCOPED_TRACE(testing::Message() << c.n << " bytes, width " << width);
            const uint32_t expected = width == 32 ? c.crc32 : c.crc16;
            crc_engine e;
            e.init(width);
            EXPECT_EQ(e.compute(d.data(), c.n, true), expected);
            // Three pieces with the cuts anywhere, each call continuing the last.
            for (int a = 0; a <= c.n; a += 1 + c.n / 7) {
                const int b = a + (c.n - a) / 2;
                e.compute(d.data(), a, true);
                e.compute(d.data() + a, b - a, false);
                ASSERT_EQ(e.compute(d.data() + b, c.n - b, false), expected) << "cuts " << a << ", " << b;
            }
        }
    }
}

TEST(CrcEngine, DigitsOneToFourThenFiveToNineEqualTheWhole)
{
    crc_engine e;
    e.init(32);
    e.compute(bytes("1234"), 4, true);
    // "1234" is exactly one four-byte step and "56789" one step plus one tail byte, so the
    // register carried in last joins both loops.
    EXPECT_EQ(e.compute(bytes("56789"), 5, false), 0x0376E6E7u);
    // A restart forgets what came before.
    e.compute(bytes("xyz"), 3, true);
    EXPECT_EQ(e.compute(bytes("abc"), 3, true), 0x9B73448Cu);
}

TEST(CrcEngine, NeverSetUpEngineComputesAsWidth32WhereverItLives)
{
    crc_engine onStack;
    EXPECT_EQ(onStack.compute(bytes("123456789"), 9, true), 0x0376E6E7u);

    auto *fromNew = new crc_engine;
    EXPECT_EQ(fromNew->compute(bytes("123456789"), 9, true), 0x0376E6E7u);
    delete fromNew;

    // Memory that held something else before: the engine must not take the
    // old bytes for a set-up state.
    alignas(crc_engine) unsigned char raw[sizeof(crc_engine)];
    memset(raw, 0xA5, sizeof(raw));
    // Placement new runs the default member initializers, which overwrite the 0xA5 bytes, so ready
    // is null and compute sets up width 32.
    auto *reused = new (raw) crc_engine;
    EXPECT_EQ(reused->compute(bytes("abc"), 3, true), 0x9B73448Cu);
    reused->~crc_engine();
}

TEST(CrcEngine, UnknownWidthIsRefusedAndChangesNothing)
{
    crc_engine e;
    ASSERT_EQ(e.init(16), 0);
    // init assigns nothing until the width is known, so these refusals leave width 16 in place.
    EXPECT_EQ(e.init(24), -1);
    EXPECT_EQ(e.init(0), -1);
    EXPECT_EQ(e.compute(bytes("123456789"), 9, true), 0x29B1u);

    crc_engine fresh;
    EXPECT_EQ(fresh.init(24), -1);
    EXPECT_EQ(fresh.init(16), 0);
    EXPECT_EQ(fresh.compute(bytes("123456789"), 9, true), 0x29B1u);
}

TEST(CrcEngine, CopyContinuesFromTheSameRegister)
{
    crc_engine e;
    e.init(16);
    e.compute(bytes("1234"), 4, true);
    // The copy points at the same static table and takes last; computing on it does not move the
    // original's register.
    crc_engine copy = e;
    EXPECT_EQ(copy.compute(bytes("56789"), 5, false), 0x29B1u);
    EXPECT_EQ(e.compute(bytes("56789"), 5, false), 0x29B1u);
}

} // namespace
