// The processor's on-chip GPIO controller (32 pins at 0xef600700, pin n
// is bit 0x80000000 >> n) and chip control register CPC0_CR (DCR 0xb1),
// which gives pins to GPIO use or to their other function.
//
// A pin's level: driven from GPIO_OR while its GPIO_TCR bit is set (an
// open-drain pin, GPIO_ODR bit set, drives only low and otherwise reads
// its outside level), else the level the outside world puts on it
// (setInput). GPIO_IR reads the levels.
#pragma once

#include "platform/kernel/sim_board.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

class Gpio4xx : public RegisterBlock, public DcrDevice {
public:
    static constexpr uint32_t kBase = 0xef600700u;
    static constexpr uint32_t kSize = 0x100;
    static constexpr uint32_t kCpc0CrDcr = 0xb1;
    enum Register : uint32_t { OR = 0x00, TCR = 0x04, ODR = 0x18, IR = 0x1c };
    static constexpr uint32_t bit(int pin) { return 0x80000000u >> pin; }

    explicit Gpio4xx(Board &board);

    uint32_t outputs() const { return or_; }
    uint32_t tristate() const { return tcr_; }
    uint32_t openDrain() const { return odr_; }
    uint32_t inputs() const;           // GPIO_IR as read now
    uint32_t cpc0Cr() const { return cpc0Cr_; }

    // State the boot firmware left.
    void setCpc0Cr(uint32_t value) { cpc0Cr_ = value; }
    void setRegisters(uint32_t orValue, uint32_t tcrValue, uint32_t odrValue);

    // The level the outside world drives on a pin.
    void setInput(int pin, bool level);
    bool pinLevel(int pin) const;
    // Pin n (1-23) serves as GPIO by CPC0_CR (pins 1-9: trace port off).
    bool isGpio(int pin) const;

    // Called with the pin and its new level whenever a level changes.
    void addPinListener(std::function<void(int pin, bool level)> fn);

    // The register writes in order, the recent ones (model_history.h), for
    // tests.
    struct Write {
        uint64_t timeNs;
        uint32_t reg;           // offset, or 0x1000 + DCR number for CPC0_CR
        uint32_t value;
    };
    const std::vector<Write> &writes() const { return writes_; }

    uint32_t read(uint32_t off, unsigned width) override;
    void write(uint32_t off, unsigned width, uint32_t value) override;
    uint32_t readDcr(uint32_t dcrn) override;
    void writeDcr(uint32_t dcrn, uint32_t value) override;

private:
    uint32_t levels() const;
    void notifyChanges(uint32_t before);

    Board &board_;
    uint32_t or_ = 0;
    uint32_t tcr_ = 0;
    uint32_t odr_ = 0;
    uint32_t outside_ = 0;
    uint32_t cpc0Cr_ = 0;
    std::vector<std::function<void(int, bool)>> listeners_;
    std::vector<Write> writes_;
};

} // namespace sim
