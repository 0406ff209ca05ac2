// The model's exact scaling, checked against products and quotients worked
// out with arbitrary-precision integers, on both the limb path (the board's)
// and whatever path the host takes.
#include "muldiv.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char *name;
    uint64_t a, b, c, floor, ceil;
};

const Case cases[] = {
    {"fits in 64 bits", 1000, 10, 3, 3333, 3334},
    {"exact quotient", 0x8000000000000000ull, 2, 0x8000000000000000ull, 2, 2},
    {"product needs 128 bits", 10000000000000ull, 1000000000ull, 10000000007ull, 0xe8d4a50d44ull, 0xe8d4a50d45ull},
    {"large odd operands", 123456789012345ull, 987654321ull, 1000000007ull, 0x6ee5a71d2543ull, 0x6ee5a71d2544ull},
    {"all ones", 0xffffffffffffffffull, 0xfffffffffffffffeull, 0xffffffffffffffffull, 0xfffffffffffffffeull,
     0xfffffffffffffffeull},
};

TEST(MulDiv, MatchesArbitraryPrecision) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(board::mulDivFloor(c.a, c.b, c.c), c.floor);
        EXPECT_EQ(board::mulDivCeil(c.a, c.b, c.c), c.ceil);
        uint64_t rem = 0;
        EXPECT_EQ(board::div128(board::mul64(c.a, c.b), c.c, &rem), c.floor);
        EXPECT_EQ(rem != 0, c.floor != c.ceil);
    }
}

}  // namespace

// The short way (quotient and remainder of a first) must give what the wide
// product gives, for the rates the model scales by: VCXO and reference
// frequencies over a nanosecond, either way round, and the read clock's
// tick period, with counts from a first tick to years of board time.
TEST(MulDiv, SplitAgreesWithWideProduct) {
    const uint64_t rates[][2] = {
        {10000000000ull, 1000000000ull},          // 10 MHz in mHz per 1e9
        {1000000000ull, 10000000000ull},
        {10000049999ull, 1000000000ull},          // a VCXO pulled and off by its own error
        {1000000000ull, 9999950001ull},
        {9999950000ull / 50, 1000000000ull / 50},  // a reduced ratio
        {160000000ull, 11907ull},                  // the FM read tick in millicycles
        {160000000ull * 16, 11907ull},             // AM, interpolation 1
        {11907ull, 160000000ull * 8},
        {4294967291ull, 4294967279ull},            // large primes, product near 2^64
    };
    const uint64_t counts[] = {0,           1,          11906,         11907,         744187,
                               1000000007,  0xffffffff, 31557600000ull, 0x123456789abcull,
                               1ull << 52,  (1ull << 62) + 12345};
    for (const auto &r : rates) {
        for (uint64_t a : counts) {
            const uint64_t b = r[0], c = r[1];
            uint64_t whole = 0, part = 0;
            ASSERT_TRUE(board::splitMulDiv(a, b, c, &whole, &part)) << b << " " << c;
            uint64_t rem = 0;
            const board::U128 wide = board::mul64(a, b);
            if (wide.hi >= c) continue;  // the quotient would not fit in 64 bits
            const uint64_t floor = board::div128(wide, c, &rem);
            SCOPED_TRACE(testing::Message() << a << " * " << b << " / " << c);
            EXPECT_EQ(whole + part / c, floor);
            EXPECT_EQ(whole + part / c + (part % c != 0 ? 1 : 0), floor + (rem != 0 ? 1 : 0));
            EXPECT_EQ(board::mulDivFloor(a, b, c), floor);
            EXPECT_EQ(board::mulDivCeil(a, b, c), floor + (rem != 0 ? 1 : 0));
        }
    }
}
