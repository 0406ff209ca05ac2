/*
 * Models the on-chip GPIO block as four words of state (output, direction, open-drain and the
 * outside level), from which each pin's level is worked out when asked, plus the CPC0_CR chip
 * control word. Bus and DCR accesses from the board, and setRegisters and setInput from tests,
 * change that state. Each change except one to CPC0_CR compares the levels before and after, then
 * calls every pin listener for each pin that moved. Bus and DCR writes are also added to the
 * writes() history.
 */
#include "platform/kernel/sim_gpio4xx.h"

#include "platform/kernel/model_history.h"

namespace sim {

Gpio4xx::Gpio4xx(Board &board) : board_(board)
{
    board_.mapRegisters(kBase, kSize, Endian::Big, this, "GPIO");
    board_.mapDcr(kCpc0CrDcr, 1, this);
}

uint32_t Gpio4xx::levels() const
{
    // Driven pins follow GPIO_OR; an open-drain pin only pulls low.
    const uint32_t driven = tcr_ & ~(odr_ & or_);
    return (or_ & driven) | (outside_ & ~driven);
}

uint32_t Gpio4xx::inputs() const { return levels(); }

bool Gpio4xx::pinLevel(int pin) const { return pin >= 0 && pin < 32 && (levels() & bit(pin)); }

bool Gpio4xx::isGpio(int pin) const
{
    if (pin >= 1 && pin <= 9)
        return (cpc0Cr_ & 0x08000000u) == 0;
    // Pins 10-23 use bits 0x04000000 (pin 10) down to 0x00002000 (pin 23). Every other pin number,
    // out of range ones included, counts as GPIO.
    if (pin >= 10 && pin <= 23)
        return (cpc0Cr_ & (0x80000000u >> (pin - 5))) != 0;
    return true;
}

void Gpio4xx::setRegisters(uint32_t orValue, uint32_t tcrValue, uint32_t odrValue)
{
    // Unlike write, this does not add to writes().
    const uint32_t before = levels();
    or_ = orValue;
    tcr_ = tcrValue;
    odr_ = odrValue;
    notifyChanges(before);
}

void Gpio4xx::setInput(int pin, bool level)
{
    if (pin < 0 || pin >= 32)
        return;
    const uint32_t before = levels();
    if (level)
        outside_ |= bit(pin);
    else
        outside_ &= ~bit(pin);
    notifyChanges(before);
}

void Gpio4xx::addPinListener(std::function<void(int, bool)> fn) { listeners_.push_back(std::move(fn)); }

void Gpio4xx::notifyChanges(uint32_t before)
{
    const uint32_t after = levels();
    const uint32_t changed = before ^ after;
    if (!changed)
        return;
    // Listeners are called pin by pin, starting at pin 0 (the most significant bit), with every
    // listener for one pin called before the next pin.
    for (int pin = 0; pin < 32; ++pin)
        if (changed & bit(pin))
            for (auto &fn : listeners_)
                fn(pin, (after & bit(pin)) != 0);
}

uint32_t Gpio4xx::read(uint32_t off, unsigned width)
{
    uint32_t v = 0;
    switch (off & ~3u) {
    case OR: v = or_; break;
    case TCR: v = tcr_; break;
    case ODR: v = odr_; break;
    case IR: v = levels(); break;
    default: v = 0; break;
    }
    if (width == 4)
        return v;
    // Narrow reads take their bytes out of the big-endian word.
    const unsigned shift = 8 * (4 - width - (off & 3));
    return (v >> shift) & (0xffffffffu >> (32 - 8 * width));
}

void Gpio4xx::write(uint32_t off, unsigned width, uint32_t value)
{
    if (width != 4) {
        // A narrow write is merged into the current word, so the other bytes keep their values.
        // For IR the merged value is only recorded.
        uint32_t word = read(off & ~3u, 4);
        const unsigned shift = 8 * (4 - width - (off & 3));
        const uint32_t mask = (0xffffffffu >> (32 - 8 * width)) << shift;
        value = (word & ~mask) | ((value << shift) & mask);
        off &= ~3u;
    }
    const uint32_t before = levels();
    switch (off) {
    case OR: or_ = value; break;
    case TCR: tcr_ = value; break;
    case ODR: odr_ = value; break;
    default: break;   // GPIO_IR and the rest are read only here
    }
    // Recorded even for IR and unknown offsets, with the word offset and the merged value.
    keepRecent(writes_, {board_.now(), off, value});
    notifyChanges(before);
}

uint32_t Gpio4xx::readDcr(uint32_t dcrn) { return dcrn == kCpc0CrDcr ? cpc0Cr_ : 0; }

void Gpio4xx::writeDcr(uint32_t dcrn, uint32_t value)
{
    if (dcrn != kCpc0CrDcr)
        return;
    // No notifyChanges here, because levels() does not depend on CPC0_CR.
    cpc0Cr_ = value;
    keepRecent(writes_, {board_.now(), 0x1000 + dcrn, value});
}

} // namespace sim
