/*
 * Models the processor's DMA controller behind DCR access. Setting a channel's enable bit starts a
 * transfer. Modes 2 and 3 schedule one board event after the byte count divided by the copy rate,
 * and copy everything in that event. Other modes go through pump, which feeds the attached
 * peripheral until it stops taking data, and request() resumes it later. finish clears the enable
 * bit, sets the channel's bits in the shared status_ word, records a Transfer and recomputes the
 * interrupt line.
 */
#include "platform/kernel/sim_dma4xx.h"
#include "platform/kernel/model_history.h"

#include <cstring>
#include <vector>

namespace sim {

namespace {
constexpr uint32_t CE = 0x80000000u;
constexpr uint32_t CIE = 0x40000000u;
constexpr uint32_t TD = 0x20000000u;
constexpr uint32_t DAI = 0x02000000u;
constexpr uint32_t SAI = 0x01000000u;
// Channel 0 takes the highest bit of each group: csBit(2) is 0x20000000, tsBit(1) is 0x04000000,
// errBit(3) is 0x00100000 and busyBit(0) is 0x800.
uint32_t csBit(unsigned ch) { return 0x80000000u >> ch; }
uint32_t tsBit(unsigned ch) { return 0x08000000u >> ch; }
uint32_t errBit(unsigned ch) { return 0x00800000u >> ch; }
uint32_t busyBit(unsigned ch) { return 0x00000800u >> ch; }
// The transfer mode is control bits 21-22, so a control value of 0x00400000 gives mode 2.
unsigned tmOf(uint32_t cr) { return (cr >> 21) & 3; }
} // namespace

// Besides the register copies, startNs, startSa, startDa and moved snapshot the transfer for its
// record, and done holds the pending completion event's id, or 0 when there is none.
struct Dma4xx::Channel {
    uint32_t cr = 0;
    uint32_t ct = 0;
    uint32_t da = 0;
    uint32_t sa = 0;
    uint32_t sg = 0;
    DmaPeripheral *peripheral = nullptr;
    bool running = false;
    bool errorNext = false;
    Board::EventId done = 0;
    uint64_t startNs = 0;
    uint32_t startSa = 0;
    uint32_t startDa = 0;
    uint32_t moved = 0;
};

Dma4xx::Dma4xx(Board &board) : board_(board), channels_(kChannels)
{
    copyRate_ = 100000000;   // 100 MB/s memory to memory
    // 0x28 DCRs from 0x100 cover the channel registers and also 0x120-0x127, so this single
    // mapping receives the status, 0x123, 0x125 and 0x126 accesses too.
    board_.mapDcr(kDcrBase, 0x28, this);
}

Dma4xx::~Dma4xx() = default;

void Dma4xx::attach(unsigned ch, DmaPeripheral *peripheral)
{
    if (ch < kChannels)
        channels_[ch].peripheral = peripheral;
}

void Dma4xx::injectError(unsigned ch)
{
    if (ch < kChannels)
        channels_[ch].errorNext = true;
}

uint32_t Dma4xx::control(unsigned ch) const { return ch < kChannels ? channels_[ch].cr : 0; }
uint32_t Dma4xx::count(unsigned ch) const { return ch < kChannels ? channels_[ch].ct : 0; }
uint32_t Dma4xx::source(unsigned ch) const { return ch < kChannels ? channels_[ch].sa : 0; }
uint32_t Dma4xx::destination(unsigned ch) const { return ch < kChannels ? channels_[ch].da : 0; }
bool Dma4xx::busy(unsigned ch) const { return ch < kChannels && channels_[ch].running; }

uint32_t Dma4xx::status() const
{
    // Busy bits are never stored in status_; they are derived from running on each read, so a
    // write-1-to-clear cannot remove them.
    uint32_t s = status_;
    for (unsigned ch = 0; ch < kChannels; ++ch)
        if (channels_[ch].running)
            s |= busyBit(ch);
    return s;
}

// Bits 26-27 select 1, 2, 4 or 8 bytes; a field value of 2 gives 4.
unsigned Dma4xx::width(unsigned ch) const { return 1u << ((channels_[ch].cr >> 26) & 3); }

uint32_t Dma4xx::readDcr(uint32_t dcrn)
{
    if (dcrn == kStatusDcr)
        return status();
    if (dcrn == 0x123)
        return sgCommand_;
    if (dcrn == 0x125)
        return sleep_;
    if (dcrn == 0x126)
        return polarity_;
    // A dcrn below kDcrBase wraps to a huge offset and fails the range check; off / 8 picks the
    // channel, and offsets 5-7 read as 0.
    const uint32_t off = dcrn - kDcrBase;
    if (off >= 8 * kChannels)
        return 0;
    const Channel &c = channels_[off / 8];
    switch (off % 8) {
    case 0: return c.cr;
    case 1: return c.ct;
    case 2: return c.da;
    case 3: return c.sa;
    case 4: return c.sg;
    default: return 0;
    }
}

void Dma4xx::writeDcr(uint32_t dcrn, uint32_t value)
{
    if (dcrn == kStatusDcr) {
        // Clearing bits can drop a level, so every channel's line is recomputed.
        status_ &= ~value;   // write 1 to clear
        for (unsigned ch = 0; ch < kChannels; ++ch)
            updateLine(ch);
        return;
    }
    if (dcrn == 0x123) { sgCommand_ = value; return; }
    if (dcrn == 0x125) { sleep_ = value; return; }
    if (dcrn == 0x126) { polarity_ = value; return; }
    const uint32_t off = dcrn - kDcrBase;
    if (off >= 8 * kChannels)
        return;
    const unsigned ch = off / 8;
    Channel &c = channels_[ch];
    switch (off % 8) {
    case 0: {
        // Only a 0-to-1 edge of CE starts a transfer, and the new value is stored first so start
        // reads its mode and width.
        const bool wasOn = (c.cr & CE) != 0;
        c.cr = value;
        const bool on = (c.cr & CE) != 0;
        if (on && !wasOn)
            start(ch);
        else if (!on && wasOn && c.running) {
            // Stopped before its end: the count keeps what was left.
            if (c.done)
                board_.cancel(c.done);
            c.done = 0;
            c.running = false;
            // The stop is recorded as a success with the bytes moved so far; in modes 2 and 3 that
            // is 0, since their copy happens only in the cancelled event.
            sim::keepRecent(transfers_, {ch, c.startNs, board_.now(), c.startSa, c.startDa, c.moved, false});
        }
        updateLine(ch);
        break;
    }
    // Only 16 bits are kept: writing 0x12345 leaves 0x2345.
    case 1: c.ct = value & 0xffff; break;
    case 2: c.da = value; break;
    case 3: c.sa = value; break;
    case 4: c.sg = value; break;
    default: break;
    }
}

void Dma4xx::start(unsigned ch)
{
    Channel &c = channels_[ch];
    c.running = true;
    c.startNs = board_.now();
    c.startSa = c.sa;
    c.startDa = c.da;
    c.moved = 0;
    const unsigned tm = tmOf(c.cr);
    if (tm == 2 || tm == 3) {
        // For example, 1000 transfers of 4 bytes at 100 MB/s take 4000 * 1e9 / 1e8 = 40000 ns.
        const uint64_t bytes = static_cast<uint64_t>(c.ct) * width(ch);
        const uint64_t ns = copyRate_ ? bytes * 1000000000ull / copyRate_ : 0;
        c.done = board_.scheduleIn(ns, [this, ch] {
            Channel &cc = channels_[ch];
            cc.done = 0;
            const unsigned w = width(ch);
            // Count and addresses are read when the event fires, so values written during the wait
            // take effect.
            const uint32_t bytesLeft = cc.ct * w;
            bool ok = !cc.errorNext;
            cc.errorNext = false;
            if (ok) {
                uint8_t *from = (cc.cr & SAI) ? board_.busMemory(cc.sa, bytesLeft) : nullptr;
                uint8_t *to = (cc.cr & DAI) ? board_.busMemory(cc.da, bytesLeft) : nullptr;
                std::vector<uint8_t> buf;
                if (from && to) {
                    // Memory to memory moves like memory.
                    memmove(to, from, bytesLeft);
                } else if ((cc.cr & SAI) && (cc.cr & DAI)) {
                    // Both addresses increment but a range lies outside plain memory, so the copy
                    // goes through the bus.
                    buf.resize(bytesLeft);
                    ok = board_.busReadBlock(cc.sa, buf.data(), bytesLeft) &&
                         board_.busWriteBlock(cc.da, buf.data(), bytesLeft);
                } else {
                    // A fixed address on one side: each transfer is read and written separately at
                    // width w, reusing that address.
                    buf.resize(w);
                    for (uint32_t i = 0; i < cc.ct && ok; ++i) {
                        const uint32_t s = cc.sa + ((cc.cr & SAI) ? i * w : 0);
                        const uint32_t d = cc.da + ((cc.cr & DAI) ? i * w : 0);
                        ok = board_.busReadBlock(s, buf.data(), w) && board_.busWriteBlock(d, buf.data(), w);
                    }
                }
            }
            // On failure the registers stay unchanged and moved stays 0.
            if (ok) {
                cc.moved = bytesLeft;
                if (cc.cr & SAI)
                    cc.sa += bytesLeft;
                if (cc.cr & DAI)
                    cc.da += bytesLeft;
                cc.ct = 0;
            }
            finish(ch, !ok);
        });
        return;
    }
    pump(ch);
}

void Dma4xx::request(unsigned ch)
{
    if (ch < kChannels && channels_[ch].running && tmOf(channels_[ch].cr) == 0)
        pump(ch);
}

void Dma4xx::pump(unsigned ch)
{
    Channel &c = channels_[ch];
    const unsigned w = width(ch);
    if (c.errorNext) {
        c.errorNext = false;
        finish(ch, true);
        return;
    }
    while (c.running && c.ct > 0 && c.peripheral) {
        const uint32_t bytes = c.ct * w;
        uint32_t taken = 0;
        // TD set means peripheral to memory; a short answer is rounded down to whole transfers, so
        // 7 bytes at width 4 count as 4.
        if (c.cr & TD) {
            std::vector<uint8_t> buf(bytes);
            taken = c.peripheral->provide(buf.data(), bytes, w) / w * w;
            if (taken && !board_.busWriteBlock(c.da, buf.data(), taken)) {
                finish(ch, true);
                return;
            }
            if (c.cr & DAI)
                c.da += taken;
        } else {
            std::vector<uint8_t> tmp;
            // A direct pointer when the source is in memory, otherwise a copy read over the bus.
            const uint8_t *src = board_.busMemory(c.sa, bytes);
            if (!src) {
                tmp.resize(bytes);
                if (!board_.busReadBlock(c.sa, tmp.data(), bytes)) {
                    finish(ch, true);
                    return;
                }
                src = tmp.data();
            }
            taken = c.peripheral->accept(src, bytes, w) / w * w;
            if (taken > bytes)
                taken = bytes;
            if (c.cr & SAI)
                c.sa += taken;
        }
        // The peripheral took nothing: the channel stays running until request() pumps again.
        if (taken == 0)
            return;
        c.ct -= taken / w;
        c.moved += taken;
    }
    if (c.running && c.ct == 0)
        finish(ch, false);
}

void Dma4xx::finish(unsigned ch, bool error)
{
    Channel &c = channels_[ch];
    c.running = false;
    c.cr &= ~CE;
    status_ |= error ? errBit(ch) : (csBit(ch) | tsBit(ch));
    // Mode 0 with TD clear is memory to peripheral, recorded with destination 0.
    sim::keepRecent(transfers_, {ch, c.startNs, board_.now(), c.startSa, (tmOf(c.cr) == 0 && !(c.cr & TD)) ? 0 : c.startDa,
                          c.moved, error});
    updateLine(ch);
}

void Dma4xx::updateLine(unsigned ch)
{
    const Channel &c = channels_[ch];
    // finish clears CE but not CIE, so the line can rise when a transfer ends.
    const bool level = (c.cr & CIE) && (status_ & (csBit(ch) | tsBit(ch) | errBit(ch)));
    board_.setLine(irqOf(ch), level);
}

} // namespace sim
