// The board's FPGA as the modules see it: the 16-bit register block, the
// sample FIFO with its read clock, the 50 MHz PFD counter, the VCXO and its
// DAC, the two fractional dividers, the reference inputs and the watchdogs.
//
// The model keeps the board's time: every access first brings it up to the
// board clock, and it keeps one event on the board for its next internal
// event (an edge, a watchdog expiry, a FIFO level worth an interrupt).
// Everything a test may want to see afterwards is recorded with its board
// time (README.md lists what and the decisions behind it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "fpga_regs.h"
#include "fractional_divider.h"
#include "oscillator.h"
#include "sample_fifo.h"
#include "watchdogs.h"
#include "platform/kernel/sim_board.h"

namespace board {

struct FpgaParams {
    uint16_t revision = 0x0210;
    uint16_t cpldRevision = 0x0003;
    size_t fifoSamples = 8192;
    uint64_t vcxoNominalMilliHz = 10000000000ull;  // 10 MHz
    uint16_t vcxoCentre = 32768;                   // the DAC value of the nominal frequency
    int32_t vcxoPullPpb = 5000;                    // deviation at DAC 0 and 65535, +/-
    int32_t vcxoErrorPpb = 0;                      // the VCXO's own error at the centre
    int32_t ext10ErrorPpb = 0;                     // the external 10 MHz's error
    uint64_t ppsPhaseNs = 0;                       // 1 PPS edges at this + k seconds
    uint32_t pfdAtZero = 0;                        // PFD counter at board time 0
    uint32_t wdtTicksPerSecond = 1000;
    size_t dmaRequestRoomUnits = 1024;  // the FIFO asks for data once this much room is free
    size_t sampleRecordLimit = size_t(1) << 22;  // per record; the older half goes beyond it
};

struct RegWrite {
    uint64_t timeNs;
    uint32_t offset;
    uint16_t value;
};

struct CountEvent {
    uint64_t timeNs;
    int counter;  // 0 VCXO, 1 reference
    uint32_t latched;
};

struct DacLoad {
    uint64_t timeNs;
    uint16_t value;
};

class FpgaModel {
public:
    explicit FpgaModel(sim::Board &board, const FpgaParams &params = FpgaParams());
    FpgaModel(const FpgaModel &) = delete;
    FpgaModel &operator=(const FpgaModel &) = delete;

    // Power-on state: registers at their reset values, the FIFO empty and
    // not reading, dividers stopped, the VCXO at its centre, watchdogs off.
    // The records stay, and so does a stuck-watchdog fault.
    void reset();

    // A register access at board time. An offset outside the registers or
    // an odd one reads 0 and drops the write, and is reported as a guest
    // error (Board::guestError).
    uint16_t read16(uint32_t offset);
    void write16(uint32_t offset, uint16_t value);

    // Brings the model up to board time (tests call this before looking).
    void sync();

    // The sample FIFO's port on the DMA side: bytes in memory order, two a
    // 16-bit unit. Takes as many whole units as there is room for and
    // returns the bytes taken.
    size_t fifoRoomUnits();
    uint32_t fifoPush(const uint8_t *bytes, uint32_t count);
    // True while the FIFO asks DMA channel 0 for data.
    bool dmaRequest() const { return dmaRequest_; }

    // Reference inputs: presence bits 0x100 (10 MHz), 0x200 (1 PPS), 0x400.
    void setReferences(uint16_t presence);

    // Interrupt line 25: the board says whether the pin carries it.
    std::function<bool()> irqRouted;
    std::function<void(bool)> irqChanged;
    // Called when the FIFO starts asking for data.
    std::function<void()> dmaRequested;
    void refreshIrq();
    bool irqLevel() const { return irqLevel_; }

    uint32_t pfdCount(uint64_t tNs) const;
    uint16_t reg(uint32_t offset) const { return regs_[offset / 2]; }
    // Test set-up: puts a value into a register without any side effect.
    void poke(uint32_t offset, uint16_t value) { regs_[offset / 2] = value; }
    // Test set-up: a watchdog whose expired bit no kick clears.
    void setWatchdogExpiredStuck(bool stuck) { watchdogs_.setExpiredBitsStuck(stuck); }
    // Test set-up: latches Int Status bits as if their events had happened.
    void inject(uint16_t statusBits);

    // Test set-up: what makes clock edges now (each divider's setting and
    // whether it runs, whether 1 PPS edges count), for restoreClockEdges.
    struct ClockEdges {
        DividerSetting vcxo, ref;
        bool vcxoRuns = false, refRuns = false, pps = false;
    };
    ClockEdges clockEdges();
    // Test set-up: the clock edges as saved, each divider going on from an
    // edge just now (not counted) and 1 PPS edges at the next second; a
    // start still pending is dropped. The registers (the settings the next
    // strobe takes) stay as they are.
    void restoreClockEdges(const ClockEdges &saved);

    const SampleFifo &fifo() const { return fifo_; }
    void observeEnteredSamples(std::function<void(const uint8_t *samples, size_t count)> observer) {
        fifo_.observeEntered(std::move(observer));
    }
    bool reading() const { return fifo_.reading(); }
    const std::vector<RegWrite> &writes() const { return writes_; }
    std::vector<uint16_t> writesTo(uint32_t offset) const;
    const std::vector<CountEvent> &countEvents() const { return countEvents_; }
    const std::vector<DacLoad> &dacLoads() const { return dacLoads_; }
    const std::vector<uint64_t> &strobes() const { return strobes_; }
    const std::vector<uint64_t> &resetPulses() const { return resetPulses_; }
    const std::vector<BoardReset> &boardResets() const { return watchdogs_.resets(); }
    const DividerSetting &vcxoDivider() const { return vcxoDivider_.active(); }
    const DividerSetting &refDivider() const { return refDivider_.active(); }
    uint64_t vcxoFrequencyMilliHz() const { return vcxo_.frequencyMilliHz(); }

private:
    // Runs every internal event up to and including board time t.
    void advanceTo(uint64_t nowNs);
    // Board time of the next internal event; false when none is due.
    bool nextEventTime(uint64_t *tNs) const;
    // Keeps the one board event at the next internal event.
    void reschedule();
    // Both, one after the other: the advance has just worked out the next
    // event, and nothing changes before it is scheduled.
    void advanceAndReschedule();
    bool validOffset(const char *what, uint32_t offset);

    enum class Due { None, Start, Release, VcxoEdge, RefEdge, PpsEdge, Watchdog, FifoTick };

    Due nextDue(uint64_t *tNs) const;
    void runDue(Due what, uint64_t tNs);
    // False when no read tick was due (nothing changed).
    bool drainTo(uint64_t tNs);
    void raise(uint16_t bits);
    void updateIrq();
    void updateReading(uint64_t tNs);
    // False when the request stayed as it was (nothing changed).
    bool updateDmaRequest(uint64_t tNs);
    void strobe(uint64_t tNs);
    void startDividers(uint64_t tNs);
    // The first 1 PPS edge at or after board time t.
    uint64_t ppsEdgeFrom(uint64_t tNs) const;
    uint64_t instantOf(uint32_t pfdValue, uint64_t nowNs) const;
    uint64_t vcxoMilliHz(uint16_t dac) const;
    unsigned readDivisor() const;
    bool fifoTickInteresting(uint64_t *tNs) const;

    sim::ModelClock clock_;
    sim::ModelClock::Handle event_ = 0;
    uint64_t eventAt_ = 0;
    FpgaParams params_;
    uint16_t regs_[fpga::REG_BLOCK_END / 2] = {};
    uint16_t status_ = 0;
    uint16_t presence_ = 0;
    uint32_t countSnapshot_ = 0;
    uint32_t vcxoLatch_ = 0;
    uint32_t refLatch_ = 0;
    uint64_t now_ = 0;

    Oscillator vcxo_;
    Oscillator ext10_;
    FractionalDivider vcxoDivider_;
    FractionalDivider refDivider_;
    SampleFifo fifo_;
    Watchdogs watchdogs_;

    bool startPending_ = false;
    uint64_t startAt_ = 0;
    bool releasePending_ = false;
    uint64_t releaseAt_ = 0;
    bool released_ = false;
    bool ppsRunning_ = false;
    uint64_t nextPpsNs_ = 0;
    bool irqLevel_ = false;
    bool dmaRequest_ = false;
    bool advancing_ = false;
    // The next internal event as the last advance left it, while nothing
    // has changed since (advanceAndReschedule uses it).
    bool nextKnown_ = false;
    bool nextAny_ = false;
    uint64_t nextAt_ = 0;
    bool wasUnderrun_ = false;

    std::vector<RegWrite> writes_;
    std::vector<CountEvent> countEvents_;
    std::vector<DacLoad> dacLoads_;
    std::vector<uint64_t> strobes_;
    std::vector<uint64_t> resetPulses_;
};

}  // namespace board
