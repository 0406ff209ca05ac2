#include "sample_fifo.h"

#include "muldiv.h"

namespace board {

// One read tick every kTickMilliCyclesNum * divisor / kTickMilliCyclesDen
// VCXO millicycles.
static const uint64_t kTickMilliCyclesNum = 160000000ull;
static const uint64_t kTickMilliCyclesDen = 11907ull;

void SampleFifo::record(std::vector<SampleRecord> &to, const SampleRecord &r) {
    if (to.size() >= recordLimit_) to.erase(to.begin(), to.begin() + static_cast<long>(to.size() / 2));
    to.push_back(r);
}

bool SampleFifo::push(uint16_t unit, uint64_t tNs) {
    if (units_.size() >= capacityUnits_) return false;
    units_.push_back(unit);
    if (halfSamplePending_) {
        record(entered_, SampleRecord{tNs, pendingFirst_, unit});
        halfSamplePending_ = false;
    } else {
        pendingFirst_ = unit;
        halfSamplePending_ = true;
    }
    return true;
}

void SampleFifo::clear() {
    units_.clear();
    halfSamplePending_ = false;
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
    divisor_ = divisor ? divisor : 1;
    readStartPhase_ = phase;
    ticksDone_ = 0;
    inUnderrun_ = false;
}

uint64_t SampleFifo::tickPhase(uint64_t ahead) const {
    return readStartPhase_ + mulDivCeil(ticksDone_ + ahead, kTickMilliCyclesNum * divisor_, kTickMilliCyclesDen);
}

uint64_t SampleFifo::ticksDueBy(uint64_t phase) const {
    if (!reading_ || phase < readStartPhase_) return 0;
    const uint64_t upTo = mulDivFloor(phase - readStartPhase_, kTickMilliCyclesDen, kTickMilliCyclesNum * divisor_) + 1;
    return upTo > ticksDone_ ? upTo - ticksDone_ : 0;
}

void SampleFifo::tick(uint64_t tNs) {
    if (units_.size() < 2) {
        underrunTicks(tNs, 1);
        return;
    }
    ++ticksDone_;
    SampleRecord r;
    r.timeNs = tNs;
    r.first = units_.front();
    units_.pop_front();
    r.second = units_.front();
    units_.pop_front();
    record(left_, r);
    inUnderrun_ = false;
}

void SampleFifo::underrunTicks(uint64_t tNs, uint64_t n) {
    if (n == 0) return;
    // Consecutive underrun ticks form one run; a played sample ends it.
    if (!inUnderrun_) underruns_.push_back(UnderrunRun{tNs, 0});
    inUnderrun_ = true;
    underruns_.back().ticks += n;
    ticksDone_ += n;
}

}  // namespace board
