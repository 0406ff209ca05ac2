// The FPGA's sample FIFO: 16-bit units go in from DMA channel 0 while there is
// room, and one sample (two units) leaves at every tick of the read clock
// while reading is on. The read clock is derived from the VCXO: one sample
// every 160000 * divisor / 11907 VCXO cycles (744187.5 samples a second at
// 10 MHz with divisor 1, so one 69120-sample packet per 928798.19 cycles,
// exactly the period of the VCXO edges of the clock dividers' FM setting).
// A tick that finds the FIFO empty is an underrun and plays nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace board {

struct SampleRecord {
    uint64_t timeNs;
    uint16_t first;   // the unit that came first from memory
    uint16_t second;
};

struct UnderrunRun {
    uint64_t startNs;
    uint64_t ticks;
};

class SampleFifo {
public:
    // recordLimit bounds each record: beyond it the older half is dropped,
    // so a long run of the engine keeps the recent samples only.
    explicit SampleFifo(size_t capacitySamples, size_t recordLimit = size_t(1) << 22)
        : capacityUnits_(2 * capacitySamples), recordLimit_(recordLimit ? recordLimit : 1) {}

    size_t count() const { return units_.size() / 2; }
    size_t capacity() const { return capacityUnits_ / 2; }
    size_t roomUnits() const { return capacityUnits_ - units_.size(); }
    // False when there is no room; the unit is then not taken.
    bool push(uint16_t unit, uint64_t tNs);
    void clear();
    // Empty and not reading; the records stay.
    void reset();

    void startReading(uint64_t phase, unsigned divisor);
    void stopReading() { reading_ = false; }
    bool reading() const { return reading_; }
    unsigned divisor() const { return divisor_; }
    // VCXO phase (millicycles) of the next read tick.
    uint64_t nextTickPhase() const { return tickPhase(0); }
    // VCXO phase of the read tick this many after the next one.
    uint64_t tickPhase(uint64_t ahead) const;
    // Read ticks due up to and including this phase, from the next one on.
    uint64_t ticksDueBy(uint64_t phase) const;
    // One read tick at board time t: a sample leaves, or an underrun.
    void tick(uint64_t tNs);
    void underrunTicks(uint64_t tNs, uint64_t n);

    // Samples in the order they entered / left, each with its board time.
    const std::vector<SampleRecord> &entered() const { return entered_; }
    const std::vector<SampleRecord> &left() const { return left_; }
    const std::vector<UnderrunRun> &underruns() const { return underruns_; }

private:
    void record(std::vector<SampleRecord> &to, const SampleRecord &r);

    size_t capacityUnits_;
    size_t recordLimit_;
    std::deque<uint16_t> units_;
    bool halfSamplePending_ = false;
    uint16_t pendingFirst_ = 0;
    bool reading_ = false;
    unsigned divisor_ = 1;
    uint64_t readStartPhase_ = 0;
    uint64_t ticksDone_ = 0;
    bool inUnderrun_ = false;
    std::vector<SampleRecord> entered_;
    std::vector<SampleRecord> left_;
    std::vector<UnderrunRun> underruns_;
};

}  // namespace board
