/*
 * Converts board time to WDT Count ticks and back, and keeps each timer's next expiry both as a
 * tick and as the board time it falls on. Enabling a timer or writing its compare arms it for the
 * next tick where the count's low 16 bits equal the compare. The caller uses nextExpiry to learn
 * when to call expireDue, which records each due enabled timer and moves its expiry one wrap
 * later.
 */
#include "watchdogs.h"
#include "platform/kernel/model_history.h"

#include "muldiv.h"

namespace board {

static const uint16_t kEnableBits = 0x000f;
static const uint16_t kModeBits = 0x00f0;
static const uint16_t kExpiredBits = 0x0f00;

// Rounded down: the tick the count has reached by board time t.
uint64_t Watchdogs::tickAt(uint64_t tNs) const { return mulDivFloor(tNs, hz_, 1000000000ull); }

// Rounded up, so this is the earliest nanosecond at which tickAt gives this tick, and an expiry is
// never seen before its tick.
uint64_t Watchdogs::timeOfTick(uint64_t tick) const { return mulDivCeil(tick, 1000000000ull, hz_); }

void Watchdogs::arm(uint64_t tNs, unsigned n) {
    const uint64_t now = tickAt(tNs);
    // Compare minus count, modulo 65536. If the count already equals the compare, the next match
    // is a whole wrap away. For example, count 0x1FFF0 with compare 0x0010 gives ahead 0x20 and
    // expiry tick 0x20010.
    uint64_t ahead = static_cast<uint16_t>(compare_[n] - static_cast<uint16_t>(now));
    if (ahead == 0) ahead = 0x10000;
    setExpiry(n, now + ahead);
}

void Watchdogs::setExpiry(unsigned n, uint64_t tick) {
    expiryTick_[n] = tick;
    expiryNs_[n] = timeOfTick(tick);
}

void Watchdogs::reset() {
    control_ = 0;
    for (unsigned n = 0; n < 4; ++n) {
        compare_[n] = 0;
        setExpiry(n, 0);
    }
}

void Watchdogs::writeControl(uint64_t tNs, uint16_t v) {
    const uint16_t before = control_;
    // The expired bits are the FPGA's; a write cannot change them.
    control_ = static_cast<uint16_t>((v & (kEnableBits | kModeBits)) | (before & kExpiredBits));
    for (unsigned n = 0; n < 4; ++n) {
        // Timer n's enable bit is 0x08 >> n, its mode bit 0x80 >> n and its expired bit 0x800 >>
        // n. Only a 0-to-1 enable arms the timer, so rewriting an already enabled timer keeps its
        // expiry.
        const uint16_t en = static_cast<uint16_t>(0x08u >> n);
        if ((control_ & en) && !(before & en)) arm(tNs, n);
    }
}

void Watchdogs::writeCompare(uint64_t tNs, unsigned n, uint16_t v) {
    compare_[n] = v;
    if (!stuck_) control_ = static_cast<uint16_t>(control_ & ~(0x800u >> n));
    arm(tNs, n);
}

bool Watchdogs::nextExpiry(uint64_t *tNs) const {
    bool any = false;
    for (unsigned n = 0; n < 4; ++n) {
        if (!enabled(n)) continue;
        const uint64_t t = expiryNs_[n];
        if (!any || t < *tNs) *tNs = t;
        any = true;
    }
    return any;
}

bool Watchdogs::expireDue(uint64_t tNs) {
    bool expired = false;
    for (unsigned n = 0; n < 4; ++n) {
        if (!enabled(n) || expiryNs_[n] > tNs) continue;
        control_ = static_cast<uint16_t>(control_ | (0x800u >> n));
        sim::keepRecent(resets_, BoardReset{expiryNs_[n], n, (control_ & (0x80u >> n)) != 0});
        // One expiry per timer per call; the next one is a full wrap later.
        setExpiry(n, expiryTick_[n] + 0x10000);
        expired = true;
    }
    return expired;
}

}  // namespace board
