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
