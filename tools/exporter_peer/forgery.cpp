/*
 * Plans, period by period, the segments a forger sends beside an E2X stream, and the frame numbers
 * it forges before HDP data frames. Forgery::due is called once a period. Its first call at or
 * after atNs fixes startHead from the stream's next number, and the call in period kPairAt fixes
 * pairHead. at(k) then builds that period's segments from those heads. HdpForgery::due is called
 * before each data frame and hands out up to perFrame numbers at a time, counting from dataSeq +
 * ahead as fixed on its first sending, until count are out. All numbers are 16-bit and wrap.
 */
#include "tools/exporter_peer/forgery.h"

#include <cstring>

namespace exporter {

namespace {

// The half sweep goes out this many times, kHalfEveryPeriods periods apart.
const uint32_t kHalfRepeats = 3;
const uint32_t kHalfEveryPeriods = 22; // 2.04 s
const uint32_t kHalfCount = 1000;
// The period, counted from the start, in which pair, ladder and run take pairHead and send their
// first far numbers.
const uint32_t kPairAt = 2;
// The ladder adds one rung a period for this many periods after kPairAt, each rung 511 numbers
// past the one before.
const uint32_t kLadderRungs = 54;
// The run spreads kRunLength numbers over kRunPeriods periods, 555 or 556 a period, because 30000
// / 54 is not whole.
const uint32_t kRunLength = 30000;
const uint32_t kRunPeriods = 54;

// Forged segments differ only in their number; the payload is always 100 bytes of 0x5A.
Segment forged(uint16_t s)
{
    Segment seg;
    seg.type = SEG_SINGLE;
    seg.seq = s;
    seg.payload = Bytes(100, 0x5A);
    return seg;
}

} // namespace

// Names match exactly and are case-sensitive. FORGE_NONE has no name, and *forgery is left
// untouched when the name is unknown.
bool parseForgery(const char *text, ForgeryCase *forgery)
{
    const struct {
        const char *name;
        ForgeryCase forgery;
    } names[] = {{"half", FORGE_HALF}, {"pair", FORGE_PAIR}, {"ladder", FORGE_LADDER}, {"run", FORGE_RUN}};
    for (const auto &n : names)
        if (!strcmp(text, n.name)) {
            *forgery = n.forgery;
            return true;
        }
    return false;
}

Forgery::Forgery(ForgeryCase forgery, uint64_t atNs) : forgery(forgery), atNs(atNs) {}

std::vector<Segment> Forgery::due(uint64_t boardNs, uint16_t nextSeq)
{
    // Only the start waits for atNs: once period is past 0, board time is no longer checked.
    if (forgery == FORGE_NONE || (period == 0 && boardNs < atNs))
        return {};
    // The head is the stream's last number; a nextSeq of 0 gives 65535.
    const uint16_t head = static_cast<uint16_t>(nextSeq - 1);
    if (period == 0)
        startHead = head;
    // pairHead includes the stream's own segments from the periods since the start; at four a
    // period it is startHead + 8.
    if (period == kPairAt)
        pairHead = head;
    std::vector<Segment> out = at(period++);
    sentCount += out.size();
    return out;
}

std::vector<Segment> Forgery::at(uint32_t k)
{
    std::vector<Segment> out;
    if (forgery == FORGE_HALF) {
        // With k counted from the start, the sweep goes out only in periods 0, 22 and 44.
        if (k % kHalfEveryPeriods == 0 && k / kHalfEveryPeriods < kHalfRepeats)
            for (uint32_t i = 0; i < kHalfCount; i++)
                out.push_back(forged(static_cast<uint16_t>(startHead + 32774 - i)));
        return out;
    }
    // Pair, ladder and run all send startHead + 100 in their first period.
    if (k == 0)
        out.push_back(forged(static_cast<uint16_t>(startHead + 100)));
    if (forgery == FORGE_RUN) {
        if (k >= kPairAt && k < kPairAt + kRunPeriods) {
            // Each period takes the slice [first, last) of the run. For k = 2 the slice is 0 to
            // 555; for k = 55 it is 29444 to 30000. The product stays well inside 32 bits.
            const uint32_t first = (k - kPairAt) * kRunLength / kRunPeriods;
            const uint32_t last = (k - kPairAt + 1) * kRunLength / kRunPeriods;
            for (uint32_t i = first; i < last; i++)
                out.push_back(forged(static_cast<uint16_t>(pairHead + 5000 + i)));
        }
        return out;
    }
    if (k == kPairAt) {
        out.push_back(forged(static_cast<uint16_t>(pairHead + 5000)));
        out.push_back(forged(static_cast<uint16_t>(pairHead + 5001)));
    }
    // For k = 3 the rung is pairHead + 5512; for k = 56 it is pairHead + 32595.
    if (forgery == FORGE_LADDER && k > kPairAt && k <= kPairAt + kLadderRungs)
        out.push_back(forged(static_cast<uint16_t>(pairHead + 5001 + 511 * (k - kPairAt))));
    return out;
}

HdpForgery HdpForgery::pair(uint16_t ahead, uint64_t atNs)
{
    // The numbers start at ahead - 1, so the two frames, sent together before one data frame, are
    // r + ahead - 1 and r + ahead.
    return HdpForgery(2, 2, static_cast<uint16_t>(ahead - 1), atNs);
}

HdpForgery HdpForgery::run(uint32_t count, uint16_t ahead, uint64_t atNs) { return HdpForgery(count, 1, ahead, atNs); }

std::vector<uint16_t> HdpForgery::due(uint64_t boardNs, uint16_t dataSeq)
{
    // atNs is checked on every call, so the frames go out only at or after that board time.
    if (sentCount >= count || boardNs < atNs)
        return {};
    // Only the first number comes from dataSeq; later numbers follow on from next, whatever
    // dataSeq the stream reaches meanwhile.
    if (sentCount == 0)
        next = static_cast<uint16_t>(dataSeq + ahead);
    std::vector<uint16_t> out;
    for (uint32_t i = 0; i < perFrame && sentCount < count; i++, sentCount++)
        out.push_back(next++);
    return out;
}

} // namespace exporter
