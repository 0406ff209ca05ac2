/*
 * Models the FPGA lazily on the board clock: nothing runs between accesses, and each access first
 * calls advanceTo. That plays every due event in time order (count start, release, divider and
 * reference edges, PPS, watchdog expiry, FIFO ticks worth a look) and drains the FIFO's read ticks
 * in blocks between them. One clock event stays armed at the next due time; reschedule finds it
 * afresh, while advanceAndReschedule reuses what advanceTo found when nothing changed after its
 * last look. Interrupt level and DMA request leave the model only through the callbacks, and only
 * on change.
 */
#include "fpga_model.h"
#include "platform/kernel/model_history.h"

#include "muldiv.h"

namespace board {

using namespace fpga;

static const uint64_t kNsPerPfdCount = 20;  // 50 MHz
static const uint64_t kNsPerSecond = 1000000000ull;

// ext10_ runs at nominal plus its error at nominal/1e9 mHz a ppb: a nominal of 10^10 mHz gives 10
// mHz a ppb, so an error of 50 ppb adds 500 mHz.
FpgaModel::FpgaModel(sim::Board &board, const FpgaParams &params)
    : clock_(board),
      params_(params),
      vcxo_(vcxoMilliHz(params.vcxoCentre)),
      ext10_(params.vcxoNominalMilliHz + static_cast<int64_t>(params.vcxoNominalMilliHz / 1000000000) * params.ext10ErrorPpb),
      fifo_(params.fifoSamples, params.sampleRecordLimit),
      watchdogs_(params.wdtTicksPerSecond) {
    now_ = clock_.now();
    reset();
}

void FpgaModel::reset() {
    // Time up to now plays out with the old state first, so the reset takes effect at this
    // instant.
    advanceTo(clock_.now());
    for (uint16_t &r : regs_) r = 0;
    regs_[REVISION_ID / 2] = params_.revision;
    regs_[CPLD_REVISION / 2] = params_.cpldRevision;
    regs_[DAC / 2] = params_.vcxoCentre;
    status_ = 0;
    countSnapshot_ = 0;
    vcxoLatch_ = 0;
    refLatch_ = 0;
    vcxo_.setFrequency(now_, vcxoMilliHz(params_.vcxoCentre));
    vcxoDivider_ = FractionalDivider();
    refDivider_ = FractionalDivider();
    fifo_.reset();
    watchdogs_.reset();
    startPending_ = false;
    releasePending_ = false;
    released_ = false;
    ppsRunning_ = false;
    wasUnderrun_ = false;
    dmaRequest_ = false;
    // With status and mask zeroed the interrupt line drops, and the DMA request is decided afresh
    // from the reset FIFO.
    updateIrq();
    updateDmaRequest(now_);
    reschedule();
}

void FpgaModel::sync() {
    advanceTo(clock_.now());
    updateIrq();
    reschedule();
}

void FpgaModel::inject(uint16_t statusBits) {
    advanceTo(clock_.now());
    raise(statusBits);
    reschedule();
}

void FpgaModel::advanceAndReschedule() {
    advanceTo(clock_.now());
    // advanceTo left no usable answer (something changed after its last look, or it returned
    // early), so look again in full.
    if (!nextKnown_) {
        reschedule();
        return;
    }
    nextKnown_ = false;
    if (!nextAny_) {
        if (event_) clock_.cancel(event_);
        event_ = 0;
        return;
    }
    const uint64_t t = nextAt_;
    if (event_ && eventAt_ == t) return;
    if (event_) clock_.cancel(event_);
    eventAt_ = t;
    event_ = clock_.at(t, [this] {
        // The event is spent once it fires, so event_ is cleared before the reschedule inside
        // could cancel it.
        event_ = 0;
        advanceAndReschedule();
    });
}

void FpgaModel::reschedule() {
    nextKnown_ = false;
    uint64_t t = 0;
    if (!nextEventTime(&t)) {
        if (event_) clock_.cancel(event_);
        event_ = 0;
        return;
    }
    if (event_ && eventAt_ == t) return;
    if (event_) clock_.cancel(event_);
    eventAt_ = t;
    event_ = clock_.at(t, [this] {
        event_ = 0;
        advanceAndReschedule();
    });
}

bool FpgaModel::validOffset(const char *what, uint32_t offset) {
    // Only even offsets below REG_BLOCK_END name a register; a read elsewhere returns 0 and a
    // write changes nothing.
    if (offset < REG_BLOCK_END && !(offset & 1)) return true;
    clock_.board().guestError("FPGA: %s at offset 0x%x, %s", what, offset,
                              (offset & 1) ? "not on a 16-bit register" : "past the last register");
    return false;
}

uint64_t FpgaModel::vcxoMilliHz(uint16_t dac) const {
    // ppb = (dac - centre) * pull / 32768 + error; 1 ppb of 10 MHz is 10 mHz.
    const int64_t perPpb = static_cast<int64_t>(params_.vcxoNominalMilliHz / kNsPerSecond);
    // Example: dac 16384 above centre with a pull of 100 gives 1638400, times 10 mHz over 32768 is
    // 500 mHz, so 50 ppb above nominal. The error is scaled by 32768 to share the division.
    const int64_t ppbTimes32768 = (static_cast<int64_t>(dac) - params_.vcxoCentre) * params_.vcxoPullPpb +
                                  static_cast<int64_t>(params_.vcxoErrorPpb) * 32768;
    return static_cast<uint64_t>(static_cast<int64_t>(params_.vcxoNominalMilliHz) + ppbTimes32768 * perPpb / 32768);
}

uint32_t FpgaModel::pfdCount(uint64_t tNs) const {
    // The cast wraps the counter at 2^32; at 20 ns a count, 1.234 s of board time adds 61700000.
    return static_cast<uint32_t>(params_.pfdAtZero + tNs / kNsPerPfdCount);
}

// The board time at which the PFD counter shows this value: within the next
// half wrap it is in the future; otherwise it counts as now.
uint64_t FpgaModel::instantOf(uint32_t pfdValue, uint64_t nowNs) const {
    // The signed difference makes the wrap harmless: a value up to 2^31 counts ahead lies in the
    // future on a count boundary, e.g. 50 counts ahead at 1000 ns gives (50 + 50) * 20 = 2000 ns.
    // A value behind or equal is now.
    const int32_t ahead = static_cast<int32_t>(pfdValue - pfdCount(nowNs));
    if (ahead <= 0) return nowNs;
    return (nowNs / kNsPerPfdCount + static_cast<uint64_t>(ahead)) * kNsPerPfdCount;
}

unsigned FpgaModel::readDivisor() const {
    switch (regs_[FIFO_CONTROL / 2] & 0x5c) {
    case 0x50: return 16;  // AM, interpolation 1
    case 0x4c: return 8;   // AM, interpolation 2
    case 0x48: return 4;   // AM, interpolation 4
    default: return 1;     // FM
    }
}

void FpgaModel::raise(uint16_t bits) {
    status_ = static_cast<uint16_t>(status_ | bits);
    updateIrq();
}

void FpgaModel::updateIrq() {
    // With no irqRouted callback the pin counts as routed; irqChanged is called on a change of
    // level only.
    const bool routed = irqRouted ? irqRouted() : true;
    const bool level = (status_ & regs_[INT_MASK / 2]) != 0 && routed;
    if (level != irqLevel_) {
        irqLevel_ = level;
        if (irqChanged) irqChanged(level);
    }
}

void FpgaModel::refreshIrq() { updateIrq(); }

void FpgaModel::updateReading(uint64_t tNs) {
    // Reading runs while the READ bit is set or once a release has come; a change of divisor
    // restarts it at the VCXO's phase now.
    const bool on = (regs_[FIFO_CONTROL / 2] & FIFO_CTRL_READ) != 0 || released_;
    if (on && (!fifo_.reading() || fifo_.divisor() != readDivisor()))
        fifo_.startReading(vcxo_.phaseAt(tNs), readDivisor());
    else if (!on && fifo_.reading())
        fifo_.stopReading();
}

bool FpgaModel::updateDmaRequest(uint64_t tNs) {
    // Hysteresis: the request rises once room reaches dmaRequestRoomUnits and holds while any room
    // is left, so with 64 it rises at 64 and falls only at 0. Room of twice the capacity forces it
    // on.
    bool want = dmaRequest_ ? fifo_.roomUnits() > 0 : fifo_.roomUnits() >= params_.dmaRequestRoomUnits;
    if (fifo_.roomUnits() >= fifo_.capacity() * 2) want = true;
    if (want == dmaRequest_) return false;
    dmaRequest_ = want;
    (void)tNs;
    // Returns whether it changed; dmaRequested is called on the rise only.
    if (want && dmaRequested) dmaRequested();
    return true;
}

size_t FpgaModel::fifoRoomUnits() {
    // The room is read only after the model stands at board time, and the event is re-armed.
    advanceAndReschedule();
    return fifo_.roomUnits();
}

uint32_t FpgaModel::fifoPush(const uint8_t *bytes, uint32_t count) {
    const uint64_t now = clock_.now();
    advanceTo(now);
    // A crossing is below before the push and at or above after it: low threshold 100 and a count
    // going from 90 to 110 raises the bit, 110 to 130 does not.
    const size_t before = fifo_.count();
    const uint32_t taken = fifo_.push(bytes, count, now);
    const size_t after = fifo_.count();
    // Level bits rise on the crossing only.
    if (before < regs_[LOW_THRESHOLD / 2] && after >= regs_[LOW_THRESHOLD / 2]) raise(INT_FIFO_LEVEL_LOW);
    if (before < regs_[HIGH_THRESHOLD / 2] && after >= regs_[HIGH_THRESHOLD / 2]) raise(INT_FIFO_LEVEL_HIGH);
    updateDmaRequest(now);
    // Pushed from inside an advance (DMA answering the request of a tick):
    // whoever runs the advance reschedules once it is done.
    if (!advancing_) reschedule();
    return taken;
}

void FpgaModel::setReferences(uint16_t presence) {
    advanceTo(clock_.now());
    // A presence equal to the last one raises nothing.
    presence &= CLOCK_PRESENCE;
    if (presence != presence_) {
        presence_ = presence;
        raise(INT_CLOCK_CHANGE);
    }
    reschedule();
}

void FpgaModel::strobe(uint64_t tNs) {
    // A strobe restarts the measurement: the dividers take it, the count bits clear, and the start
    // is armed at the PFD start value; the release is armed too unless FIFO_CONTROL holds it.
    sim::keepRecent(strobes_, tNs);
    vcxoDivider_.strobe();
    refDivider_.strobe();
    ppsRunning_ = false;
    status_ = static_cast<uint16_t>(status_ & ~(INT_VCXO_COUNT | INT_REF_COUNT));
    const uint32_t start = (uint32_t(regs_[PFD_START_HIGH / 2]) << 16) | regs_[PFD_START_LOW / 2];
    startAt_ = instantOf(start, tNs);
    startPending_ = true;
    if (!(regs_[FIFO_CONTROL / 2] & FIFO_CTRL_HOLD)) {
        const uint32_t release = (uint32_t(regs_[PFD_RELEASE_HIGH / 2]) << 16) | regs_[PFD_RELEASE_LOW / 2];
        releaseAt_ = instantOf(release, tNs);
        releasePending_ = true;
    }
    updateIrq();
}

void FpgaModel::startDividers(uint64_t tNs) {
    vcxoDivider_.start(vcxo_.phaseAt(tNs));
    // Of the low three bits of CLOCK_CONTROL, only 0 and 2 give reference edges.
    switch (regs_[CLOCK_CONTROL / 2] & 0x7) {
    case 0:  // GPS 10 MHz through the reference divider
        refDivider_.start(ext10_.phaseAt(tNs));
        break;
    case 2:  // 1 PPS edges as they come
        ppsRunning_ = true;
        nextPpsNs_ = ppsEdgeFrom(tNs);
        break;
    default:  // Ethernet clock packets, or no reference: no reference edges
        break;
    }
}

uint64_t FpgaModel::ppsEdgeFrom(uint64_t tNs) const {
    // First edge at or after t: phase 0.25 s and t 1.3 s give k 2 and 2.25 s; t 1.25 s gives 1.25
    // s itself; t at or before the phase gives the phase.
    const uint64_t phase = params_.ppsPhaseNs % kNsPerSecond;
    const uint64_t k = tNs > phase ? (tNs - phase + kNsPerSecond - 1) / kNsPerSecond : 0;
    return phase + k * kNsPerSecond;
}

FpgaModel::ClockEdges FpgaModel::clockEdges() {
    advanceTo(clock_.now());
    ClockEdges e;
    e.vcxo = vcxoDivider_.active();
    e.ref = refDivider_.active();
    e.vcxoRuns = vcxoDivider_.running();
    e.refRuns = refDivider_.running();
    e.pps = ppsRunning_;
    return e;
}

void FpgaModel::restoreClockEdges(const ClockEdges &saved) {
    advanceTo(clock_.now());
    // The saved dividers resume against the oscillators' phase now, a pending start is dropped,
    // and PPS resumes at its first edge strictly after now.
    vcxoDivider_.resume(saved.vcxo, saved.vcxoRuns, vcxo_.phaseAt(now_));
    refDivider_.resume(saved.ref, saved.refRuns, ext10_.phaseAt(now_));
    startPending_ = false;
    ppsRunning_ = saved.pps;
    if (ppsRunning_) nextPpsNs_ = ppsEdgeFrom(now_ + 1);
    reschedule();
}

bool FpgaModel::fifoTickInteresting(uint64_t *tNs) const {
    if (!fifo_.reading()) return false;
    // The tick that takes the count below the empty threshold (or, with
    // threshold 0, first finds the FIFO empty), and the tick that frees
    // enough room to ask for data. Ticks of an underrun already reported
    // change nothing: they are counted in blocks by the next advance, never
    // one event each (744 thousand a second would stall the board).
    const uint64_t count = fifo_.count();
    const uint64_t threshold = regs_[EMPTY_THRESHOLD / 2];
    uint64_t ahead = UINT64_MAX;
    // ahead counts ticks from the next one: count 10 and threshold 4 give 6, the tick after which
    // 3 are left. With threshold 0, a count of c gives the tick that first finds the FIFO empty.
    if (count >= threshold && count > 0) ahead = count - threshold;  // 0: the next tick
    else if (count == 0 && threshold == 0 && !wasUnderrun_) ahead = 0;
    if (!dmaRequest_) {
        const uint64_t room = fifo_.roomUnits();
        const uint64_t want = params_.dmaRequestRoomUnits;
        // Each tick frees two units: room 10 short of 64 needs 54 units, 27 ticks, so index 26.
        const uint64_t need = want > room ? (want - room + 1) / 2 - 1 : 0;
        if (need < ahead) ahead = need;
    }
    if (ahead == UINT64_MAX) return false;
    const uint64_t t = vcxo_.timeAtPhase(fifo_.tickPhase(ahead));
    *tNs = t > now_ ? t : now_;
    return true;
}

FpgaModel::Due FpgaModel::nextDue(uint64_t *tNs) const {
    Due what = Due::None;
    uint64_t best = 0;
    auto consider = [&](Due d, uint64_t t) {
        // A due time already past is taken as now; on a tie the earlier candidate in this order
        // wins, as only a strictly earlier time replaces it.
        if (t < now_) t = now_;
        if (what == Due::None || t < best) {
            what = d;
            best = t;
        }
    };
    uint64_t phase = 0, t = 0;
    if (startPending_) consider(Due::Start, startAt_);
    if (releasePending_) consider(Due::Release, releaseAt_);
    if (vcxoDivider_.nextEdgePhase(&phase)) consider(Due::VcxoEdge, vcxo_.timeAtPhase(phase));
    if (refDivider_.nextEdgePhase(&phase)) consider(Due::RefEdge, ext10_.timeAtPhase(phase));
    if (ppsRunning_) consider(Due::PpsEdge, nextPpsNs_);
    if (watchdogs_.nextExpiry(&t)) consider(Due::Watchdog, t);
    if (fifoTickInteresting(&t)) consider(Due::FifoTick, t);
    *tNs = best;
    return what;
}

bool FpgaModel::nextEventTime(uint64_t *tNs) const { return nextDue(tNs) != Due::None; }

// Plays every read tick due by board time t in one block: the FIFO drains at
// a known rate, so only the ticks where something changes need a look.
bool FpgaModel::drainTo(uint64_t tNs) {
    // Example: 10 ticks due with 4 samples held plays 4 and counts 6 underrun ticks in one call,
    // stamped at the first of them.
    uint64_t due = fifo_.ticksDueBy(vcxo_.phaseAt(tNs));
    if (due == 0) return false;
    const uint64_t threshold = regs_[EMPTY_THRESHOLD / 2];
    const uint64_t count = fifo_.count();
    const uint64_t played = due < count ? due : count;
    if (played > 0) {
        // The tick that takes the fill below the empty threshold raises it.
        if (threshold > 0 && count >= threshold && count - played < threshold) raise(INT_FIFO_EMPTY);
        fifo_.play(played, vcxo_, now_);
        wasUnderrun_ = false;
        due -= played;
    }
    if (due > 0) {
        // Empty: every tick left is an underrun; with threshold 0 the first
        // one raises the empty bit.
        uint64_t t = vcxo_.timeAtPhase(fifo_.nextTickPhase());
        if (t < now_) t = now_;
        if (threshold == 0 && !wasUnderrun_) raise(INT_FIFO_EMPTY);
        fifo_.underrunTicks(t, due);
        wasUnderrun_ = true;
    }
    return true;
}

void FpgaModel::runDue(Due what, uint64_t tNs) {
    switch (what) {
    case Due::Start:
        startPending_ = false;
        startDividers(tNs);
        break;
    case Due::Release:
        releasePending_ = false;
        released_ = true;
        updateReading(tNs);
        break;
    case Due::VcxoEdge:
        vcxoDivider_.edgeTaken();
        vcxoLatch_ = pfdCount(tNs);
        sim::keepRecent(countEvents_, CountEvent{tNs, 0, vcxoLatch_});
        raise(INT_VCXO_COUNT);
        break;
    case Due::RefEdge:
        refDivider_.edgeTaken();
        if (!(presence_ & 0x100)) break;  // no 10 MHz, no edge
        refLatch_ = pfdCount(tNs);
        sim::keepRecent(countEvents_, CountEvent{tNs, 1, refLatch_});
        raise(INT_REF_COUNT);
        break;
    case Due::PpsEdge:
        // The next edge moves on a second even while PPS is absent, so the edges keep their phase.
        nextPpsNs_ += kNsPerSecond;
        if (!(presence_ & 0x200)) break;
        refLatch_ = pfdCount(tNs);
        sim::keepRecent(countEvents_, CountEvent{tNs, 1, refLatch_});
        raise(INT_REF_COUNT);
        break;
    case Due::Watchdog:
        if (watchdogs_.expireDue(tNs)) raise(INT_WATCHDOG);
        break;
    // A FIFO tick does nothing here: the drainTo up to its time in advanceTo has already played
    // it.
    case Due::FifoTick:
    case Due::None:
        break;
    }
    updateDmaRequest(tNs);
}

void FpgaModel::advanceTo(uint64_t nowNs) {
    nextKnown_ = false;
    // Re-entry (a DMA push answering a request from inside this loop) and times before now_ only
    // drop the cached next time.
    if (advancing_ || nowNs < now_) return;
    advancing_ = true;
    uint64_t t = 0;
    Due what = Due::None;
    for (;;) {
        what = nextDue(&t);
        if (what == Due::None || t > nowNs) break;
        // The FIFO drains to the event's instant before now_ moves and the event runs, so the
        // event sees the fill of that instant.
        drainTo(t);
        now_ = t;
        runDue(what, t);
    }
    // The look that ended the loop still holds if the rest changes nothing:
    // every candidate was later than nowNs, so moving now_ up to it clamps
    // none of them.
    bool changed = drainTo(nowNs);
    now_ = nowNs;
    advancing_ = false;
    // updateDmaRequest stands before || so it always runs.
    changed = updateDmaRequest(nowNs) || changed;
    if (!changed) {
        // Nothing changed after the last look, so its answer, what and t, is kept for
        // advanceAndReschedule.
        nextKnown_ = true;
        nextAny_ = what != Due::None;
        nextAt_ = t;
    }
}

// The test points drive pins only: nothing of the model depends on them, so
// an access to them needs neither the clocks brought up to date nor the next
// event looked for again (a panel module sets and clears one for every byte
// it receives).
uint16_t FpgaModel::read16(uint32_t offset) {
    if (offset == TESTPOINTS) return regs_[TESTPOINTS / 2];
    const uint64_t nowNs = clock_.now();
    advanceAndReschedule();
    if (!validOffset("read", offset)) return 0;
    switch (offset) {
    case INT_STATUS: return status_;
    case FIFO_COUNT: return static_cast<uint16_t>(fifo_.count() > 0xffff ? 0xffff : fifo_.count());
    case CLOCK_CONTROL:
        // Presence bits read what setReferences gave, not what was written; the strobe bit reads
        // 0.
        return static_cast<uint16_t>((regs_[CLOCK_CONTROL / 2] & ~(CLOCK_PRESENCE | CLOCK_STROBE)) | presence_);
    case COUNT_HIGH: return static_cast<uint16_t>(countSnapshot_ >> 16);
    case COUNT_LOW: return static_cast<uint16_t>(countSnapshot_ & 0xffff);
    case WDT_CONTROL: return watchdogs_.control();
    case WDT_COUNT: return watchdogs_.count(nowNs);
    case WDT_COMPARE0:
    case WDT_COMPARE0 + 2:
    case WDT_COMPARE0 + 4:
    // The four compare registers lie 2 bytes apart, so (offset - WDT_COMPARE0) / 2 runs 0 to 3.
    case WDT_COMPARE3: return watchdogs_.compare((offset - WDT_COMPARE0) / 2);
    default: return regs_[offset / 2];
    }
}

void FpgaModel::write16(uint32_t offset, uint16_t value) {
    const uint64_t nowNs = clock_.now();
    if (offset == TESTPOINTS) {
        sim::keepRecent(writes_, RegWrite{nowNs, offset, value});
        regs_[TESTPOINTS / 2] = value;
        return;
    }
    advanceTo(nowNs);
    if (!validOffset("write", offset)) {
        reschedule();
        return;
    }
    sim::keepRecent(writes_, RegWrite{nowNs, offset, value});
    switch (offset) {
    case REVISION_ID:
    case CPLD_REVISION:
    case FIFO_COUNT:
    case COUNT_HIGH:
    case COUNT_LOW:
    case WDT_COUNT:
        break;  // read-only
    case INT_STATUS:
        // Writing 1 clears a status bit: status 0x0005 written with 0x0001 leaves 0x0004.
        status_ = static_cast<uint16_t>(status_ & ~value);
        break;
    case FIFO_CONTROL:
        regs_[offset / 2] = value;
        // HOLD cancels a release, pending or already taken; updateReading then stops reading
        // unless READ is set.
        if (value & FIFO_CTRL_HOLD) {
            released_ = false;
            releasePending_ = false;
        }
        updateReading(nowNs);
        break;
    case RESET_CONTROL:
        regs_[offset / 2] = value;
        if (value & RESET_PULSE) {
            fifo_.clear();
            sim::keepRecent(resetPulses_, nowNs);
        }
        break;
    case DAC_LOAD:
        regs_[offset / 2] = value;
        if (value & DAC_LOAD_BIT) {
            // The DAC register changes the VCXO only on a load, with its value at that instant.
            vcxo_.setFrequency(nowNs, vcxoMilliHz(regs_[DAC / 2]));
            sim::keepRecent(dacLoads_, DacLoad{nowNs, regs_[DAC / 2]});
        }
        break;
    case CLOCK_CONTROL:
        // Strobe and presence bits are never stored: the strobe acts once and presence is the
        // model's own.
        regs_[offset / 2] = static_cast<uint16_t>(value & ~(CLOCK_STROBE | CLOCK_PRESENCE));
        if (value & CLOCK_SELECT_WRITE) {
            // Bits 4 and 5 pick what COUNT_HIGH and COUNT_LOW show: VCXO latch, reference latch,
            // the counter now, or 0.
            switch ((value >> 4) & 3) {
            case 0: countSnapshot_ = vcxoLatch_; break;
            case 1: countSnapshot_ = refLatch_; break;
            case 2: countSnapshot_ = pfdCount(nowNs); break;
            default: countSnapshot_ = 0; break;
            }
        }
        if (value & CLOCK_STROBE) strobe(nowNs);
        break;
    case WDT_CONTROL:
        watchdogs_.writeControl(nowNs, value);
        break;
    case WDT_COMPARE0:
    case WDT_COMPARE0 + 2:
    case WDT_COMPARE0 + 4:
    case WDT_COMPARE3:
        watchdogs_.writeCompare(nowNs, (offset - WDT_COMPARE0) / 2, value);
        break;
    case DIVIDER_ADDRESS: {
        regs_[offset / 2] = value;
        // Only addresses 0x10 to 0x1c whose low three bits are 0 to 4 load a field, from
        // DIVIDER_DATA as written before; bit 3 picks the reference divider, so 0x19 sets the low
        // half of its pending div.
        if (value < 0x10 || value > 0x1c || (value & 7) > 4) break;
        DividerSetting &d = (value & 0x08) ? refDivider_.pending() : vcxoDivider_.pending();
        const uint16_t data = regs_[DIVIDER_DATA / 2];
        switch (value & 7) {
        case 0: d.div = (d.div & 0xffffu) | (uint32_t(data) << 16); break;
        case 1: d.div = (d.div & 0xffff0000u) | data; break;
        case 2: d.num = data; break;
        case 3: d.den = data; break;
        default: d.pattern = data; break;
        }
        break;
    }
    default:
        regs_[offset / 2] = value;
        break;
    }
    // A write may change mask, status, FIFO or clocks, so interrupt, request and the next event
    // are all redone.
    updateIrq();
    updateDmaRequest(nowNs);
    reschedule();
}

std::vector<uint16_t> FpgaModel::writesTo(uint32_t offset) const {
    std::vector<uint16_t> out;
    for (const RegWrite &w : writes_)
        if (w.offset == offset) out.push_back(w.value);
    return out;
}

}  // namespace board
