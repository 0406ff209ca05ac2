// The FPGA's sample FIFO: 16-bit units go in from DMA channel 0 while there is
// room, and one sample (two units) leaves at every tick of the read clock
// while reading is on. The read clock is derived from the VCXO: one sample
// every 160000 * divisor / 11907 VCXO cycles (744187.5 samples a second at
// 10 MHz with divisor 1, so one 69120-sample packet per 928798.19 cycles,
// exactly the period of the VCXO edges of the clock dividers' FM setting).
// A tick that finds the FIFO empty is an underrun and plays nothing.
//
// Samples move in blocks: the model works out how many ticks fell in a
// stretch of time and plays that many at once. The records keep what
// entered and what left as runs (a block of samples with the time it
// entered, or the clock that timed its ticks), and give each sample with
// its board time when asked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "oscillator.h"
#include "sample_store.h"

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

class SampleFifo;

// The samples that entered or left the FIFO, oldest first, each with the
// board time it entered or left. Indexed and iterated like a vector of
// SampleRecord (elements come by value).
class SampleRecords {
public:
    size_t size() const;
    bool empty() const { return size() == 0; }
    SampleRecord operator[](size_t i) const;
    SampleRecord front() const { return (*this)[0]; }
    SampleRecord back() const { return (*this)[size() - 1]; }

    class iterator {
    public:
        iterator(const SampleRecords *r, size_t i) : r_(r), i_(i) {}
        SampleRecord operator*() const { return (*r_)[i_]; }
        iterator &operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const iterator &o) const { return i_ == o.i_; }
        bool operator!=(const iterator &o) const { return i_ != o.i_; }

    private:
        const SampleRecords *r_;
        size_t i_;
    };
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, size()); }

private:
    friend class SampleFifo;
    SampleRecords(const SampleFifo &fifo, bool entered) : fifo_(fifo), entered_(entered) {}
    const SampleFifo &fifo_;
    bool entered_;
};

class SampleFifo {
public:
    // recordLimit bounds each record: beyond it the older half is dropped,
    // so a long run of the engine keeps the recent samples only.
    explicit SampleFifo(size_t capacitySamples, size_t recordLimit = size_t(1) << 22);
    SampleFifo(const SampleFifo &) = delete;
    SampleFifo &operator=(const SampleFifo &) = delete;

    size_t count() const { return static_cast<size_t>(tail_ - head_); }
    size_t capacity() const { return capacityUnits_ / 2; }
    size_t roomUnits() const { return capacityUnits_ - 2 * count() - (halfSamplePending_ ? 1 : 0); }
    // Takes whole 16-bit units (two bytes each, in memory order) while there
    // is room, all entering at board time t; returns the bytes taken.
    uint32_t push(const uint8_t *bytes, uint32_t n, uint64_t tNs);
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
    // The next n read ticks (n <= count()) each play a sample. vcxo times
    // the ticks; none counts as earlier than notBeforeNs.
    void play(uint64_t n, const Oscillator &vcxo, uint64_t notBeforeNs);
    // The next n read ticks find the FIFO empty, the first at board time t.
    void underrunTicks(uint64_t tNs, uint64_t n);

    // Samples in the order they entered / left, each with its board time.
    const SampleRecords &entered() const { return enteredView_; }
    const SampleRecords &left() const { return leftView_; }
    // Told of every whole sample as it enters (4 bytes each, as pushed), for
    // a tally that wants more than the bounded records keep.
    void observeEntered(std::function<void(const uint8_t *samples, size_t count)> observer) {
        enteredObserver_ = std::move(observer);
    }

    // The recent underrun runs, and how many runs and ticks there were in all.
    const std::vector<UnderrunRun> &underruns() const { return underruns_; }
    uint64_t underrunRunsTotal() const { return underrunRunsTotal_; }
    uint64_t underrunTicksTotal() const { return underrunTicksTotal_; }

private:
    friend class SampleRecords;

    // A block of samples that entered at one time.
    struct EnteredRun {
        uint64_t serial;
        uint64_t timeNs;
    };
    // Consecutive samples played by consecutive read ticks of one clock.
    struct LeftRun {
        uint64_t index;       // in the left record's numbering
        uint64_t serial;
        uint64_t count;
        uint64_t tick;        // read tick number of the first
        uint64_t readStartPhase;
        unsigned divisor;
        uint64_t notBeforeNs;
        Oscillator vcxo;
    };

    // Where a record of this size and limit starts after n more entries, as
    // when each entry dropped the older half of a full record first.
    uint64_t trimmedStart(uint64_t start, uint64_t end, uint64_t n) const;
    uint64_t tickTime(const LeftRun &run, uint64_t tick) const;
    void enteredAt(size_t i, SampleRecord *r) const;
    void leftAt(size_t i, SampleRecord *r) const;
    void releaseStore();

    size_t capacityUnits_;
    uint64_t recordLimit_;
    SampleStore store_;
    uint64_t head_ = 0;   // serial of the oldest sample in the FIFO
    uint64_t tail_ = 0;   // serial of the next sample to enter
    bool halfSamplePending_ = false;
    uint8_t pendingFirst_[2] = {0, 0};
    bool reading_ = false;
    unsigned divisor_ = 1;
    uint64_t readStartPhase_ = 0;
    uint64_t ticksDone_ = 0;
    bool inUnderrun_ = false;

    uint64_t enteredStart_ = 0;   // serial of the oldest sample the record keeps
    std::vector<EnteredRun> enteredRuns_;
    uint64_t leftStart_ = 0;      // index of the oldest sample the record keeps
    uint64_t leftEnd_ = 0;
    std::vector<LeftRun> leftRuns_;
    std::vector<UnderrunRun> underruns_;
    std::function<void(const uint8_t *, size_t)> enteredObserver_;
    uint64_t underrunRunsTotal_ = 0;
    uint64_t underrunTicksTotal_ = 0;
    SampleRecords enteredView_{*this, true};
    SampleRecords leftView_{*this, false};
};

}  // namespace board
