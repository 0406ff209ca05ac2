// Exact a * b / c for 64-bit operands, the way the model turns board time
// into clock cycles and back. The 32-bit board has no 128-bit integer type,
// so the product is formed in 32-bit limbs there; both paths give the same
// result, so the model behaves identically natively and on the board.
#pragma once
#include <cstdint>

namespace board {

struct U128 {
    uint64_t hi;
    uint64_t lo;
};

inline U128 mul64(uint64_t a, uint64_t b) {
    const uint64_t aLo = a & 0xffffffffu, aHi = a >> 32;
    const uint64_t bLo = b & 0xffffffffu, bHi = b >> 32;
    const uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
    const uint64_t mid = (ll >> 32) + (lh & 0xffffffffu) + (hl & 0xffffffffu);
    U128 r;
    r.lo = (mid << 32) | (ll & 0xffffffffu);
    r.hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    return r;
}

// floor(n / d) and the remainder; the quotient must fit in 64 bits.
inline uint64_t div128(U128 n, uint64_t d, uint64_t *rem) {
    uint64_t q = 0, r = 0;
    for (int i = 127; i >= 0; --i) {
        const uint64_t bit = i >= 64 ? (n.hi >> (i - 64)) & 1u : (n.lo >> i) & 1u;
        const bool carry = (r >> 63) != 0;
        r = (r << 1) | bit;
        q <<= 1;
        if (carry || r >= d) {
            r -= d;
            q |= 1u;
        }
    }
    if (rem) *rem = r;
    return q;
}

// With a = q * c + r, a * b / c is q * b + r * b / c: q * b is whole, and
// r * b < c * b, so when c * b fits in 64 bits the wide product and its
// bit-by-bit division are never needed. Exact, and the same value modulo
// 2^64 as the wide path; the model's clocks and rates take this way on the
// board, where the limbs would cost a hundred steps a division.
inline bool splitMulDiv(uint64_t a, uint64_t b, uint64_t c, uint64_t *whole, uint64_t *part) {
    uint64_t cb;
    if (__builtin_mul_overflow(c, b, &cb)) return false;
    *whole = a / c * b;
    *part = a % c * b;
    return true;
}

inline uint64_t mulDivFloor(uint64_t a, uint64_t b, uint64_t c) {
    uint64_t p;
    if (!__builtin_mul_overflow(a, b, &p)) return p / c;
#ifdef __SIZEOF_INT128__
    return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b / c);
#else
    uint64_t whole, part;
    if (splitMulDiv(a, b, c, &whole, &part)) return whole + part / c;
    return div128(mul64(a, b), c, nullptr);
#endif
}

inline uint64_t mulDivCeil(uint64_t a, uint64_t b, uint64_t c) {
    uint64_t p;
    if (!__builtin_mul_overflow(a, b, &p)) return p / c + (p % c != 0 ? 1 : 0);
#ifdef __SIZEOF_INT128__
    const unsigned __int128 w = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(w / c + (w % c != 0 ? 1 : 0));
#else
    uint64_t whole, part;
    if (splitMulDiv(a, b, c, &whole, &part)) return whole + part / c + (part % c != 0 ? 1 : 0);
    uint64_t rem = 0;
    const uint64_t q = div128(mul64(a, b), c, &rem);
    return q + (rem != 0 ? 1 : 0);
#endif
}

}  // namespace board
