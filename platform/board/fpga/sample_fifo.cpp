/*
 * A sample FIFO of 4-byte samples that also keeps bounded records of samples entering and leaving
 * it. push() takes bytes in 2-byte units, holding an odd unit until its partner arrives. Reads are
 * paced by ticks at fixed VCXO phase steps: play() removes samples at the next ticks, and
 * underrunTicks() counts ticks that found no sample. Samples that entered at the same time share
 * one run, as do samples that left on one continuous clock, and each record's time is recomputed
 * from its run. releaseStore() frees stored samples that neither the FIFO nor any record still
 * needs. SampleRecords views either record list by index.
 */
#include "sample_fifo.h"

#include <algorithm>

#include "muldiv.h"
#include "platform/kernel/model_history.h"

namespace board {

// One read tick every kTickMilliCyclesNum * divisor / kTickMilliCyclesDen
// VCXO millicycles.
static const uint64_t kTickMilliCyclesNum = 160000000ull;
// The tick period is kept as a fraction so tick phases stay exact. With divisor 1 it is 13437 +
// 5641/11907 millicycles, so tick 1 falls at 13438 after the start.
static const uint64_t kTickMilliCyclesDen = 11907ull;
// Runs before the oldest kept sample are dropped in batches of at least this many.
static const size_t kStaleRuns = 1024;

// Capacity is counted in 2-byte units because push() accepts half samples. A record limit of 0 is
// taken as 1.
SampleFifo::SampleFifo(size_t capacitySamples, size_t recordLimit)
    : capacityUnits_(2 * capacitySamples), recordLimit_(recordLimit ? recordLimit : 1) {}

// Simulates adding n records to the window [start, end). The window fills up to the limit, and
// once full its older half is dropped before each further record. With limit 4, start 0, end 0 and
// n 6, the window becomes [0,4), then [2,5), then [2,6), and 2 is returned.
uint64_t SampleFifo::trimmedStart(uint64_t start, uint64_t end, uint64_t n) const {
    while (n > 0) {
        const uint64_t size = end - start;
        if (size >= recordLimit_) {
            start += size / 2;
            ++end;
            --n;
            continue;
        }
        const uint64_t k = std::min(n, recordLimit_ - size);
        end += k;
        n -= k;
    }
    return start;
}

uint32_t SampleFifo::push(const uint8_t *bytes, uint32_t n, uint64_t tNs) {
    // An odd trailing byte is ignored. The return value counts accepted bytes, 2 per unit.
    const uint64_t units = std::min<uint64_t>(n / 2, roomUnits());
    if (units == 0) return 0;
    const uint64_t first = tail_;
    uint64_t left = units;
    const uint8_t *p = bytes;
    // A unit held over from the previous push completes its sample with this push's first unit.
    if (halfSamplePending_) {
        const uint8_t sample[4] = {pendingFirst_[0], pendingFirst_[1], p[0], p[1]};
        store_.append(sample, 1);
        if (enteredObserver_) enteredObserver_(sample, 1);
        halfSamplePending_ = false;
        p += 2;
        --left;
        ++tail_;
    }
    // The remaining units pair into whole samples. append counts samples, so p moves 4 bytes per
    // sample.
    const uint64_t whole = left / 2;
    store_.append(p, static_cast<size_t>(whole));
    if (enteredObserver_ && whole) enteredObserver_(p, static_cast<size_t>(whole));
    tail_ += whole;
    p += 4 * whole;
    // An odd unit left over is counted as accepted but does not enter tail_ until its partner
    // arrives.
    if (left % 2) {
        pendingFirst_[0] = p[0];
        pendingFirst_[1] = p[1];
        halfSamplePending_ = true;
    }
    if (tail_ > first) {
        // Pushes at the same time share one run, which starts at the serial of that run's first
        // sample.
        if (enteredRuns_.empty() || enteredRuns_.back().timeNs != tNs) enteredRuns_.push_back({first, tNs});
        // The end passed here is the tail before this push.
        enteredStart_ = trimmedStart(enteredStart_, first, tail_ - first);
        releaseStore();
    }
    return static_cast<uint32_t>(2 * units);
}

void SampleFifo::clear() {
    // The FIFO is emptied by moving head to tail. The entered and left records are kept.
    head_ = tail_;
    halfSamplePending_ = false;
    releaseStore();
}

void SampleFifo::reset() {
    clear();
    reading_ = false;
    divisor_ = 1;
    readStartPhase_ = 0;
    ticksDone_ = 0;
    inUnderrun_ = false;
}

void SampleFifo::startReading(uint64_t phase, unsigned divisor) {
    reading_ = true;
    // A divisor of 0 is taken as 1.
    divisor_ = divisor ? divisor : 1;
    readStartPhase_ = phase;
    ticksDone_ = 0;
    inUnderrun_ = false;
}

uint64_t SampleFifo::tickPhase(uint64_t ahead) const {
    // Phase of tick number ticksDone_ + ahead, rounded up to a whole millicycle.
    return readStartPhase_ + mulDivCeil(ticksDone_ + ahead, kTickMilliCyclesNum * divisor_, kTickMilliCyclesDen);
}

uint64_t SampleFifo::ticksDueBy(uint64_t phase) const {
    if (!reading_ || phase < readStartPhase_) return 0;
    // The + 1 counts tick 0, which falls on readStartPhase. With divisor 1, a phase 13437 past the
    // start gives 1 tick and 13438 gives 2.
    const uint64_t upTo = mulDivFloor(phase - readStartPhase_, kTickMilliCyclesDen, kTickMilliCyclesNum * divisor_) + 1;
    return upTo > ticksDone_ ? upTo - ticksDone_ : 0;
}

uint64_t SampleFifo::tickTime(const LeftRun &run, uint64_t tick) const {
    const uint64_t phase =
        run.readStartPhase + mulDivCeil(tick, kTickMilliCyclesNum * run.divisor, kTickMilliCyclesDen);
    const uint64_t t = run.vcxo.timeAtPhase(phase);
    // A tick is never timed before notBeforeNs.
    return t > run.notBeforeNs ? t : run.notBeforeNs;
}

void SampleFifo::play(uint64_t n, const Oscillator &vcxo, uint64_t notBeforeNs) {
    if (n == 0) return;
    // The run records where the block sits in the left sequence, its first serial, its first tick,
    // and the clock that times it.
    const LeftRun run{leftEnd_, head_, n, ticksDone_, readStartPhase_, divisor_, notBeforeNs, vcxo};
    bool merged = false;
    if (!leftRuns_.empty()) {
        LeftRun &last = leftRuns_.back();
        // The same clock going on, and no tick of the new block held back to
        // notBeforeNs: one run times them all.
        if (last.index + last.count == run.index && last.serial + last.count == run.serial &&
            last.tick + last.count == run.tick && last.readStartPhase == run.readStartPhase &&
            last.divisor == run.divisor && last.vcxo.sameAs(vcxo) &&
            run.vcxo.timeAtPhase(run.readStartPhase + mulDivCeil(run.tick, kTickMilliCyclesNum * run.divisor,
                                                                 kTickMilliCyclesDen)) >= notBeforeNs) {
            last.count += n;
            merged = true;
        }
    }
    if (!merged) leftRuns_.push_back(run);
    // This must run before leftEnd_ advances, because it takes the old end.
    leftStart_ = trimmedStart(leftStart_, leftEnd_, n);
    leftEnd_ += n;
    head_ += n;
    ticksDone_ += n;
    // A played sample ends any run of underrun ticks.
    inUnderrun_ = false;
    releaseStore();
}

void SampleFifo::underrunTicks(uint64_t tNs, uint64_t n) {
    if (n == 0) return;
    // Consecutive underrun ticks form one run; a played sample ends it.
    if (!inUnderrun_) {
        // A new underrun run starts at tNs with no ticks yet; the lines below add this call's
        // ticks to it.
        sim::keepRecent(underruns_, UnderrunRun{tNs, 0});
        ++underrunRunsTotal_;
    }
    inUnderrun_ = true;
    underruns_.back().ticks += n;
    underrunTicksTotal_ += n;
    // Ticks without a sample still count, so later ticks keep their place on the clock.
    ticksDone_ += n;
}

// The samples neither record nor the FIFO holds any more go back to the
// store, and runs wholly before the records' starts go in batches.
void SampleFifo::releaseStore() {
    // keep is the lowest serial still needed: the FIFO's contents start at head_, and the entered
    // records start at enteredStart_.
    uint64_t keep = std::min(head_, enteredStart_);
    auto enteredRun = std::upper_bound(enteredRuns_.begin(), enteredRuns_.end(), enteredStart_,
                                       [](uint64_t s, const EnteredRun &r) { return s < r.serial; });
    // Stale runs are erased only when there are more than kStaleRuns of them and they make up over
    // half the list. The run just before enteredRun is kept because it times enteredStart_.
    if (enteredRun - enteredRuns_.begin() > static_cast<long>(kStaleRuns) &&
        static_cast<size_t>(enteredRun - enteredRuns_.begin()) > enteredRuns_.size() / 2)
        enteredRuns_.erase(enteredRuns_.begin(), enteredRun - 1);
    if (leftStart_ < leftEnd_) {
        auto leftRun = std::upper_bound(leftRuns_.begin(), leftRuns_.end(), leftStart_,
                                        [](uint64_t i, const LeftRun &r) { return i < r.index; }) - 1;
        // The serial of the oldest left record is its run's serial plus its offset within that
        // run.
        keep = std::min(keep, leftRun->serial + (leftStart_ - leftRun->index));
        if (leftRun - leftRuns_.begin() > static_cast<long>(kStaleRuns) &&
            static_cast<size_t>(leftRun - leftRuns_.begin()) > leftRuns_.size() / 2)
            leftRuns_.erase(leftRuns_.begin(), leftRun);
    }
    store_.dropBefore(keep);
}

void SampleFifo::enteredAt(size_t i, SampleRecord *r) const {
    const uint64_t serial = enteredStart_ + i;
    auto run = std::upper_bound(enteredRuns_.begin(), enteredRuns_.end(), serial,
                                [](uint64_t s, const EnteredRun &e) { return s < e.serial; }) - 1;
    uint8_t b[SampleStore::kSampleBytes];
    store_.get(serial, b);
    r->timeNs = run->timeNs;
    // Each pair of bytes forms a 16-bit value with the first byte high.
    r->first = static_cast<uint16_t>((b[0] << 8) | b[1]);
    r->second = static_cast<uint16_t>((b[2] << 8) | b[3]);
}

void SampleFifo::leftAt(size_t i, SampleRecord *r) const {
    const uint64_t index = leftStart_ + i;
    auto run = std::upper_bound(leftRuns_.begin(), leftRuns_.end(), index,
                                [](uint64_t x, const LeftRun &l) { return x < l.index; }) - 1;
    // The offset within the run gives both the sample's serial and its tick number.
    const uint64_t k = index - run->index;
    uint8_t b[SampleStore::kSampleBytes];
    store_.get(run->serial + k, b);
    r->timeNs = tickTime(*run, run->tick + k);
    r->first = static_cast<uint16_t>((b[0] << 8) | b[1]);
    r->second = static_cast<uint16_t>((b[2] << 8) | b[3]);
}

size_t SampleRecords::size() const {
    // Entered records span enteredStart_ to tail_; left records span leftStart_ to leftEnd_.
    return static_cast<size_t>(entered_ ? fifo_.tail_ - fifo_.enteredStart_ : fifo_.leftEnd_ - fifo_.leftStart_);
}

SampleRecord SampleRecords::operator[](size_t i) const {
    SampleRecord r{0, 0, 0};
    if (entered_)
        fifo_.enteredAt(i, &r);
    else
        fifo_.leftAt(i, &r);
    return r;
}

}  // namespace board
