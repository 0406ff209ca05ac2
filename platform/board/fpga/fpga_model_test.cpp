// The FPGA model on its own, driven through its registers as the module
// drives it, with board times chosen by the test.
#include "fpga_device.h"
#include "fpga_model.h"
#include "muldiv.h"
#include "platform/kernel/sim_kernel.h"

#include <gtest/gtest.h>

namespace {

using namespace board;
using namespace board::fpga;

const uint64_t kMs = 1000000ull;
const uint64_t kSecond = 1000000000ull;

// The model on a board without a kernel: every access names the board time
// it happens at, and the board's clock is moved there first.
struct BareBoard {
    sim::Board board;
};

struct TimedFpga : BareBoard, FpgaModel {
    explicit TimedFpga(const FpgaParams &p = FpgaParams()) : FpgaModel(board, p) {}

    void advanceTo(uint64_t t) {
        board.runUntil(t);
        sync();
    }
    uint16_t read16(uint32_t off, uint64_t t) {
        board.runUntil(t);
        return FpgaModel::read16(off);
    }
    void write16(uint32_t off, uint16_t v, uint64_t t) {
        board.runUntil(t);
        FpgaModel::write16(off, v);
    }
    bool fifoPush(uint16_t unit, uint64_t t) {
        board.runUntil(t);
        const uint8_t b[2] = {static_cast<uint8_t>(unit >> 8), static_cast<uint8_t>(unit)};
        return FpgaModel::fifoPush(b, 2) == 2;
    }
    void setReferences(uint16_t presence, uint64_t t) {
        board.runUntil(t);
        FpgaModel::setReferences(presence);
    }
};

void programDivider(TimedFpga &m, bool reference, uint32_t div, uint16_t num, uint16_t den, uint64_t t) {
    const uint16_t base = reference ? 0x18 : 0x10;
    const uint16_t values[] = {static_cast<uint16_t>(div >> 16), static_cast<uint16_t>(div & 0xffff), num, den, 0x0100};
    for (uint16_t k = 0; k < 5; ++k) {
        m.write16(DIVIDER_DATA, values[k], t);
        m.write16(DIVIDER_ADDRESS, static_cast<uint16_t>(base + k), t);
    }
}

void setPfdTimes(TimedFpga &m, uint32_t start, uint32_t release, uint64_t t) {
    m.write16(PFD_START_HIGH, static_cast<uint16_t>(start >> 16), t);
    m.write16(PFD_START_LOW, static_cast<uint16_t>(start), t);
    m.write16(PFD_RELEASE_HIGH, static_cast<uint16_t>(release >> 16), t);
    m.write16(PFD_RELEASE_LOW, static_cast<uint16_t>(release), t);
}

uint32_t readSelected(TimedFpga &m, unsigned select, uint64_t t) {
    const uint16_t cc = m.read16(CLOCK_CONTROL, t);
    m.write16(CLOCK_CONTROL, static_cast<uint16_t>((cc & ~0x0030) | 0x0040 | (select << 4)), t);
    return (uint32_t(m.read16(COUNT_HIGH, t)) << 16) | m.read16(COUNT_LOW, t);
}

// Keeps the FIFO topped up from an endless numbered sample stream, as DMA
// channel 0 does while the ring streams.
struct Feeder {
    FpgaModel &m;
    uint32_t next = 0;
    explicit Feeder(FpgaModel &model) : m(model) {
        m.dmaRequested = [this] { fill(); };
        fill();
    }
    void fill() {
        while (m.dmaRequest()) {
            const uint8_t b[4] = {static_cast<uint8_t>(next >> 24), static_cast<uint8_t>(next >> 16),
                                  static_cast<uint8_t>(next >> 8), static_cast<uint8_t>(next)};
            m.fifoPush(b, 4);
            ++next;
        }
    }
};

TEST(FpgaModelRegisters, StatusBitsClearWhenWrittenWithOneAndDriveTheLine) {
    TimedFpga m;
    bool routed = true;
    m.irqRouted = [&] { return routed; };
    m.write16(INT_MASK, INT_CLOCK_CHANGE, 0);
    m.setReferences(0x0100, 10);
    EXPECT_EQ(m.read16(INT_STATUS, 10), INT_CLOCK_CHANGE);
    EXPECT_TRUE(m.irqLevel());
    EXPECT_EQ(m.read16(CLOCK_CONTROL, 10) & 0x0700, 0x0100);

    m.write16(INT_STATUS, 0x0001, 20);  // other bits leave it pending
    EXPECT_TRUE(m.irqLevel());
    m.write16(INT_STATUS, INT_CLOCK_CHANGE, 30);
    EXPECT_FALSE(m.irqLevel());

    routed = false;  // the pin is in its GPIO function: the line stays low
    m.setReferences(0x0000, 40);
    EXPECT_EQ(m.read16(INT_STATUS, 40), INT_CLOCK_CHANGE);
    EXPECT_FALSE(m.irqLevel());
    routed = true;
    m.refreshIrq();
    EXPECT_TRUE(m.irqLevel());
}

TEST(FpgaModelRegisters, StrobeBitReadsBackClearAndCountSelectionKeepsBit6) {
    TimedFpga m;
    m.write16(CLOCK_CONTROL, 0xa000, 0);
    EXPECT_EQ(m.read16(CLOCK_CONTROL, 0), 0x2000);
    readSelected(m, 2, 100);
    EXPECT_EQ(m.read16(CLOCK_CONTROL, 100) & 0x0070, 0x0060);
    EXPECT_EQ(m.strobes().size(), 1u);  // selecting a counter is no strobe
}

TEST(FpgaModelPfd, CounterRunsAt50MHzAcrossItsWrap) {
    FpgaParams p;
    p.pfdAtZero = 0xffffff00u;
    TimedFpga m(p);
    EXPECT_EQ(readSelected(m, 2, 0), 0xffffff00u);
    EXPECT_EQ(readSelected(m, 2, 255 * 20), 0xffffffffu);
    EXPECT_EQ(readSelected(m, 2, 256 * 20), 0x00000000u);
    EXPECT_EQ(readSelected(m, 2, 512 * 20 + 19), 0x00000100u);
}

TEST(FpgaModelClocks, FmPacketLeavesTheFifoInStepWithTheVcxoEdges) {
    TimedFpga m;
    Feeder feed(m);
    programDivider(m, false, 464399, 41, 441, 0);
    m.write16(FIFO_CONTROL, 0x0024, 0);
    const uint32_t start = m.pfdCount(0) + 50000;  // 1 ms ahead
    setPfdTimes(m, start, start, 0);
    m.write16(CLOCK_CONTROL, 0x8004, 0);
    m.advanceTo(kMs - 1);
    EXPECT_TRUE(m.countEvents().empty());
    EXPECT_FALSE(m.reading());

    m.advanceTo(kMs + 200 * kMs);
    ASSERT_EQ(m.countEvents().size(), 3u);
    // Edges on whole VCXO cycles: 928798.19 cycles of 100 ns a packet.
    const uint64_t edges[] = {kMs, kMs + 92879800, kMs + 185759600};
    for (unsigned k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(m.countEvents()[k].timeNs, edges[k]);
        EXPECT_EQ(m.countEvents()[k].counter, 0);
        EXPECT_EQ(m.countEvents()[k].latched, start + static_cast<uint32_t>((edges[k] - kMs) / 20));
    }
    size_t firstPacket = 0, secondPacket = 0;
    for (const SampleRecord &r : m.fifo().left()) {
        if (r.timeNs < edges[1]) ++firstPacket;
        else if (r.timeNs < edges[2]) ++secondPacket;
    }
    EXPECT_EQ(m.fifo().left().front().timeNs, kMs);
    EXPECT_EQ(firstPacket, 69120u);
    EXPECT_EQ(secondPacket, 69120u);
    EXPECT_TRUE(m.fifo().underruns().empty());
    // Samples leave in the order they entered.
    for (size_t i = 0; i < m.fifo().left().size(); ++i)
        ASSERT_EQ((uint32_t(m.fifo().left()[i].first) << 16) | m.fifo().left()[i].second, i);
}

TEST(FpgaModelClocks, FifoControlWordSetsTheAmReadRates) {
    struct Case {
        uint16_t control;
        size_t perEdge;  // samples between two VCXO edges of the FM divider setting
    };
    const Case cases[] = {{0x0024, 69120}, {0x8024, 69120}, {0x40f0, 4320}, {0x40ec, 8640}, {0x40e8, 17280}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.control);
        TimedFpga m;
        Feeder feed(m);
        programDivider(m, false, 464399, 41, 441, 0);
        m.write16(FIFO_CONTROL, c.control | FIFO_CTRL_READ, 0);
        m.write16(CLOCK_CONTROL, 0x8004, 0);
        m.advanceTo(100 * kMs);
        ASSERT_EQ(m.countEvents().size(), 2u);
        size_t n = 0;
        for (const SampleRecord &r : m.fifo().left()) n += r.timeNs < m.countEvents()[1].timeNs;
        EXPECT_EQ(n, c.perEdge);
    }
}

TEST(FpgaModelClocks, StartValueNotInTheFutureStartsAtOnce) {
    TimedFpga m;
    programDivider(m, false, 500000, 0, 441, 0);
    const uint64_t t = 3 * kMs;
    setPfdTimes(m, m.pfdCount(t) - 10, 0, t);  // just passed
    m.write16(CLOCK_CONTROL, 0x8004, t);
    m.advanceTo(t);
    ASSERT_EQ(m.countEvents().size(), 1u);
    EXPECT_EQ(m.countEvents()[0].timeNs, t);
}

TEST(FpgaModelClocks, StrobeDropsPendingCountBitsAndRestartsTheDividers) {
    TimedFpga m;
    programDivider(m, false, 500000, 0, 441, 0);
    m.write16(CLOCK_CONTROL, 0x8004, 0);  // edge 0 at once
    EXPECT_EQ(m.read16(INT_STATUS, 0) & INT_VCXO_COUNT, INT_VCXO_COUNT);
    setPfdTimes(m, m.pfdCount(0) + 5000000, 0, 0);  // 100 ms ahead
    m.write16(CLOCK_CONTROL, 0x8004, 50 * kMs);
    EXPECT_EQ(m.read16(INT_STATUS, 50 * kMs) & INT_VCXO_COUNT, 0);
    m.advanceTo(150 * kMs);
    ASSERT_EQ(m.countEvents().size(), 2u);  // none at 100 ms: the strobe restarted it
    EXPECT_EQ(m.countEvents()[1].timeNs, 100 * kMs);
}

TEST(FpgaModelClocks, RestoredEdgesGoOnAtTheSavedRateFromNow) {
    TimedFpga m;
    m.setReferences(0x0300, 0);
    programDivider(m, false, 500000, 0, 441, 0);  // edges every 100 ms
    m.write16(CLOCK_CONTROL, 0x8000, 0);           // edge 0 at once
    m.advanceTo(kMs);
    const FpgaModel::ClockEdges saved = m.clockEdges();
    EXPECT_TRUE(saved.vcxoRuns);

    // A divider of one cycle, its start still ahead: both dropped.
    programDivider(m, false, 1, 0, 0, 10 * kMs);
    setPfdTimes(m, m.pfdCount(10 * kMs) + 500000, 0, 10 * kMs);  // 10 ms ahead
    m.write16(CLOCK_CONTROL, 0x8000, 10 * kMs);
    m.restoreClockEdges(saved);
    m.advanceTo(100 * kMs);
    EXPECT_EQ(m.countEvents().size(), 1u);  // the edge at 0 only
    EXPECT_EQ(m.vcxoDivider().div, 500000u);
    m.advanceTo(110 * kMs);
    ASSERT_EQ(m.countEvents().size(), 2u);
    EXPECT_EQ(m.countEvents()[1].timeNs, 110 * kMs);

    // The next strobe takes the settings the registers hold.
    m.write16(CLOCK_CONTROL, 0x8000, 150 * kMs);
    m.advanceTo(150 * kMs);
    EXPECT_EQ(m.vcxoDivider().div, 1u);

    // Stopped edges stay stopped, the 1 PPS input too.
    TimedFpga quiet;
    const FpgaModel::ClockEdges none = quiet.clockEdges();
    quiet.setReferences(0x0200, 0);
    quiet.write16(CLOCK_CONTROL, 0x8002, 0);  // mode 2: 1 PPS edges, the first at once
    quiet.advanceTo(0);
    const size_t counted = quiet.countEvents().size();
    quiet.restoreClockEdges(none);
    quiet.advanceTo(3 * kSecond);
    EXPECT_EQ(quiet.countEvents().size(), counted);
}

TEST(FpgaModelClocks, DacPullsTheVcxoAndTheSampleRateWithIt) {
    TimedFpga m;
    EXPECT_EQ(m.vcxoFrequencyMilliHz(), 10000000000ull);
    m.write16(DAC, 0xffff, 0);
    EXPECT_EQ(m.vcxoFrequencyMilliHz(), 10000000000ull);  // not before the load
    m.write16(DAC_LOAD, 0x8000, 0);
    // +5 ppm at full scale less one step: 32767 * 5000 / 32768 ppb of 10 MHz.
    EXPECT_EQ(m.vcxoFrequencyMilliHz(), 10000000000ull + 49998);
    m.write16(DAC, 0x0000, 0);
    m.write16(DAC_LOAD, 0x8000, 0);
    EXPECT_EQ(m.vcxoFrequencyMilliHz(), 10000000000ull - 50000);

    // Over one second at -5 ppm the VCXO edges of a 0.1 s divider fall 5 us late.
    programDivider(m, false, 500000, 0, 441, 0);
    m.write16(CLOCK_CONTROL, 0x8004, 0);
    m.advanceTo(kSecond + 10 * kMs);
    ASSERT_EQ(m.countEvents().size(), 11u);
    EXPECT_EQ(m.countEvents()[10].timeNs, kSecond + 5001);  // 5000.025 ns: seen at the next whole ns
    ASSERT_EQ(m.dacLoads().size(), 2u);
}

TEST(FpgaModelClocks, ReloadingTheDacWithItsValueKeepsTheVcxoPhase) {
    // 1 ppb fast: over 1000 s the edges of a 0.1 s divider come 1 us early,
    // whether or not the DAC is loaded again with the same value at every
    // loop update, once a clock-packet period (a settled digital PLL does
    // just that).
    FpgaParams p;
    p.vcxoErrorPpb = 1;
    TimedFpga reloaded(p), untouched(p);
    for (TimedFpga *m : {&reloaded, &untouched}) {
        programDivider(*m, false, 500000, 0, 441, 0);
        m->write16(FIFO_CONTROL, FIFO_CTRL_HOLD, 0);  // no release: the FIFO stays unread
        m->write16(CLOCK_CONTROL, 0x8004, 0);
    }
    for (uint64_t t = 50 * kMs; t < 1000 * kSecond; t += 92880000) {
        reloaded.advanceTo(t);
        reloaded.write16(DAC_LOAD, 0x8000, t);
    }
    reloaded.advanceTo(1000 * kSecond + 10 * kMs);
    untouched.advanceTo(1000 * kSecond + 10 * kMs);
    ASSERT_EQ(reloaded.countEvents().size(), 10001u);
    ASSERT_EQ(untouched.countEvents().size(), 10001u);
    EXPECT_EQ(untouched.countEvents().back().timeNs, 1000 * kSecond - 999);  // 1 us early, seen at the next whole ns
    EXPECT_EQ(reloaded.countEvents().back().timeNs, untouched.countEvents().back().timeNs);
}

TEST(FpgaModelClocks, ReferenceEdgesFollowTheClockMode) {
    FpgaParams p;
    p.vcxoErrorPpb = 1000;  // the VCXO runs 1 ppm fast
    TimedFpga m(p);
    m.setReferences(0x0300, 0);
    programDivider(m, false, 500000, 0, 441, 0);
    programDivider(m, true, 500000, 0, 441, 0);
    m.write16(CLOCK_CONTROL, 0x8000, 0);  // mode 0: external 10 MHz
    m.advanceTo(kSecond);
    std::vector<CountEvent> vcxo, ref;
    for (const CountEvent &e : m.countEvents()) (e.counter == 0 ? vcxo : ref).push_back(e);
    ASSERT_EQ(vcxo.size(), 11u);
    ASSERT_EQ(ref.size(), 11u);
    // Ten 0.1 s periods: the fast VCXO's edge comes 1 us (50 counts) early.
    EXPECT_EQ(ref[10].latched - vcxo[10].latched, 50u);

    TimedFpga pps;
    pps.setReferences(0x0200, 0);
    pps.write16(CLOCK_CONTROL, 0x8002, kSecond / 2);  // mode 2: 1 PPS edges
    pps.advanceTo(3 * kSecond);
    ASSERT_EQ(pps.countEvents().size(), 3u);
    EXPECT_EQ(pps.countEvents()[0].timeNs, kSecond);
    EXPECT_EQ(pps.countEvents()[2].timeNs, 3 * kSecond);

    TimedFpga enet;
    enet.setReferences(0x0100, 0);
    programDivider(enet, true, 500000, 0, 441, 0);
    enet.write16(CLOCK_CONTROL, 0x8004, 0);  // mode 4: clock packets, no edges
    enet.advanceTo(kSecond);
    EXPECT_TRUE(enet.countEvents().empty());
}

TEST(FpgaModelFifo, ReleaseStartsReadingAndTheEmptyThresholdRaisesItsBit) {
    TimedFpga m;
    m.write16(EMPTY_THRESHOLD, 0x0600, 0);
    m.write16(FIFO_CONTROL, 0x0200, 0);  // held
    for (uint32_t i = 0; i < 2000; ++i) {
        m.fifoPush(0, 0);
        m.fifoPush(static_cast<uint16_t>(i), 0);
    }
    const uint32_t release = m.pfdCount(0) + 500;  // 10 us ahead
    setPfdTimes(m, 0, release, 0);
    m.write16(CLOCK_CONTROL, 0x8004, 0);  // held: the strobe arms no release
    m.advanceTo(kMs);
    EXPECT_FALSE(m.reading());

    m.write16(FIFO_CONTROL, 0x0024, kMs);
    setPfdTimes(m, 0, m.pfdCount(kMs) + 500, kMs);
    m.write16(CLOCK_CONTROL, 0x8004, kMs);
    m.advanceTo(kMs + 9999);
    EXPECT_FALSE(m.reading());
    m.advanceTo(kMs + 10000);
    EXPECT_TRUE(m.reading());
    EXPECT_EQ(m.read16(INT_STATUS, kMs + 10000) & INT_FIFO_EMPTY, 0);

    // 2000 - 1536 + 1 samples later the count drops below 0x600.
    const uint64_t crossing = kMs + 10000 + 623499;  // tick 464: ceil(ceil(464 * 160000000 / 11907) / 10) ns
    m.advanceTo(crossing - 1);
    EXPECT_EQ(m.read16(INT_STATUS, crossing - 1) & INT_FIFO_EMPTY, 0);
    EXPECT_EQ(m.read16(FIFO_COUNT, crossing - 1), 1536);
    m.advanceTo(crossing);
    EXPECT_EQ(m.read16(INT_STATUS, crossing) & INT_FIFO_EMPTY, INT_FIFO_EMPTY);
    EXPECT_EQ(m.read16(FIFO_COUNT, crossing), 1535);

    m.write16(RESET_CONTROL, 0x8000, crossing + 1);
    m.write16(RESET_CONTROL, 0x0000, crossing + 1);
    EXPECT_EQ(m.read16(FIFO_COUNT, crossing + 1), 0);
    m.advanceTo(crossing + kMs);
    ASSERT_EQ(m.fifo().underruns().size(), 1u);
    EXPECT_EQ(m.fifo().left().size(), 465u);
}

TEST(FpgaModelFifo, AnEmptyFifoAsksForNoEventPerTickYetCountsEveryUnderrunTick) {
    for (uint16_t threshold : {uint16_t(0), uint16_t(0x0600)}) {
        SCOPED_TRACE(threshold);
        TimedFpga m;
        m.write16(EMPTY_THRESHOLD, threshold, 0);
        m.fifoPush(0, 0);
        m.fifoPush(1, 0);
        m.write16(FIFO_CONTROL, 0x0001, 0);  // reading, one sample in the FIFO
        m.advanceTo(kMs);
        ASSERT_EQ(m.read16(FIFO_COUNT, kMs), 0);
        EXPECT_EQ(m.read16(INT_STATUS, kMs) & INT_FIFO_EMPTY, threshold == 0 ? INT_FIFO_EMPTY : 0);
        // Nothing changes while it stays empty: no divider, no watchdog, so
        // the model has no event of its own.
        EXPECT_EQ(m.board.nextEventTime(), UINT64_MAX);

        m.advanceTo(kSecond + kMs);
        ASSERT_EQ(m.fifo().underruns().size(), 1u);
        // 744187.5 ticks a second at the VCXO's centre: every tick of the
        // second since the one sample left is an underrun tick.
        const uint64_t ticks = m.fifo().underruns()[0].ticks;
        EXPECT_GE(ticks, 744187u + 744u - 2u);
        EXPECT_LE(ticks, 744187u + 744u + 1u);
        EXPECT_EQ(m.fifo().underrunRunsTotal(), 1u);
        EXPECT_EQ(m.fifo().underrunTicksTotal(), ticks);
    }
}

// The read clock worked out the long way, one wide product and division per
// answer, for a VCXO whose frequency changes once (at tChange, when f1 is not
// f0): the model's shortcuts must land on exactly these board times.
struct ReadClockByHand {
    uint64_t f0, f1, tChange, changePhase, readStart;
    unsigned divisor;

    static uint64_t floorOf(uint64_t a, uint64_t b, uint64_t c) { return div128(mul64(a, b), c, nullptr); }
    static uint64_t ceilOf(uint64_t a, uint64_t b, uint64_t c) {
        uint64_t rem = 0;
        const uint64_t q = div128(mul64(a, b), c, &rem);
        return q + (rem != 0 ? 1 : 0);
    }
    ReadClockByHand(uint64_t fBefore, uint64_t fAfter, uint64_t change, uint64_t readFrom, unsigned div)
        : f0(fBefore), f1(fAfter), tChange(change), changePhase(floorOf(change, fBefore, kSecond)), divisor(div) {
        readStart = phaseAt(readFrom);
    }
    bool changes() const { return f1 != f0; }
    uint64_t phaseAt(uint64_t t) const {
        if (!changes() || t <= tChange) return floorOf(t, f0, kSecond);
        return changePhase + floorOf(t - tChange, f1, kSecond);
    }
    uint64_t timeAtPhase(uint64_t p) const {
        if (!changes() || p <= changePhase) return ceilOf(p, kSecond, f0);
        return tChange + ceilOf(p - changePhase, kSecond, f1);
    }
    // Read tick k (0: the first after reading starts).
    uint64_t tickTime(uint64_t k) const {
        return timeAtPhase(readStart + ceilOf(k, 160000000ull * divisor, 11907));
    }
};

TEST(FpgaModelFifo, RefillAndPlayTimesMatchTheReadClockWorkedOutByHand) {
    struct Case {
        uint16_t dac;
        uint16_t control;
        unsigned divisor;
        uint16_t laterDac;  // loaded at tChange
    };
    const Case cases[] = {
        {0x8000, 0x0024, 1, 0x8000},   // FM at the nominal 10 MHz, reloaded with its value
        {0xffff, 0x0024, 1, 0x0000},   // FM, pulled from one end to the other
        {0x1234, 0x0024, 1, 0x8001},
        {0x1234, 0x40f0, 16, 0xfedc},  // AM, interpolation 1
        {0x0000, 0x40e8, 4, 0x9abc},   // AM, interpolation 4
    };
    const uint64_t t0 = 3 * kMs + 7, tChange = 61 * kMs + 13, tEnd = 150 * kMs;
    const uint32_t div = 464399;
    const uint16_t num = 41, den = 441;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "DAC " << c.dac << " then " << c.laterDac << ", control " << c.control);
        TimedFpga m;
        Feeder feed(m);
        std::vector<uint64_t> refills;
        m.dmaRequested = [&] {
            refills.push_back(m.board.now());
            feed.fill();
        };
        // The VCXO divider runs too, so every event weighs two clocks of the VCXO.
        programDivider(m, false, div, num, den, 0);
        m.write16(DAC, c.dac, 0);
        m.write16(DAC_LOAD, 0x8000, 0);
        const uint64_t f0 = m.vcxoFrequencyMilliHz();
        m.write16(FIFO_CONTROL, static_cast<uint16_t>(c.control | FIFO_CTRL_READ), t0);
        m.write16(CLOCK_CONTROL, 0x8004, t0);  // the dividers start with reading
        m.write16(DAC, c.laterDac, tChange);
        m.write16(DAC_LOAD, 0x8000, tChange);
        const ReadClockByHand clock(f0, m.vcxoFrequencyMilliHz(), tChange, t0, c.divisor);
        m.advanceTo(tEnd);

        // The FIFO starts full; each 512 samples played free the room that asks for data.
        size_t expectedRefills = 0;
        while (clock.tickTime(512 * (expectedRefills + 1) - 1) <= tEnd) ++expectedRefills;
        ASSERT_EQ(refills.size(), expectedRefills);
        for (size_t j = 0; j < refills.size(); ++j)
            ASSERT_EQ(refills[j], clock.tickTime(512 * (j + 1) - 1)) << "refill " << j;

        uint64_t ticks = 0;
        while (clock.tickTime(ticks) <= tEnd) ++ticks;
        ASSERT_EQ(m.fifo().left().size(), ticks);
        for (uint64_t k = 0; k < ticks; k += (k % 512 == 511) ? 1 : 37)
            ASSERT_EQ(m.fifo().left()[k].timeNs, clock.tickTime(k)) << "tick " << k;
        EXPECT_EQ(m.fifo().left().back().timeNs, clock.tickTime(ticks - 1));
        EXPECT_TRUE(m.fifo().underruns().empty());

        // The VCXO edges: edge k on whole cycles 2 * k * (div + num / den) after edge 0 at t0.
        ASSERT_GE(m.countEvents().size(), 2u);
        for (size_t k = 0; k < m.countEvents().size(); ++k) {
            const uint64_t cycles = ReadClockByHand::floorOf(k, 2 * (uint64_t(div) * den + num), den);
            EXPECT_EQ(m.countEvents()[k].timeNs, clock.timeAtPhase(clock.readStart + 1000 * cycles)) << "edge " << k;
        }
    }
}

TEST(FpgaModelFifo, RecordsKeepTheRecentSamplesInALongRun) {
    FpgaParams p;
    p.sampleRecordLimit = 1000;
    TimedFpga m(p);
    for (uint32_t i = 0; i < 2500; ++i) {
        m.fifoPush(static_cast<uint16_t>(i), 0);
        m.fifoPush(0, 0);
    }
    ASSERT_LE(m.fifo().entered().size(), 1000u);
    EXPECT_EQ(m.fifo().entered().back().first, 2499);
    EXPECT_EQ(m.fifo().entered().front().first, 2500 - m.fifo().entered().size());
}

TEST(FpgaModelFifo, LevelBitsRiseWhenTheFillCrossesTheThresholds) {
    TimedFpga m;
    m.write16(LOW_THRESHOLD, 0x1e00, 0);
    m.write16(HIGH_THRESHOLD, 0x1f00, 0);
    for (uint32_t i = 0; i < 0x1e00 - 1; ++i) {
        m.fifoPush(0, 0);
        m.fifoPush(0, 0);
    }
    EXPECT_EQ(m.read16(INT_STATUS, 0), 0);
    m.fifoPush(0, 0);
    m.fifoPush(0, 0);
    EXPECT_EQ(m.read16(INT_STATUS, 0), INT_FIFO_LEVEL_LOW);
    for (uint32_t i = 0; i < 0x100; ++i) {
        m.fifoPush(0, 0);
        m.fifoPush(0, 0);
    }
    EXPECT_EQ(m.read16(INT_STATUS, 0), INT_FIFO_LEVEL_LOW | INT_FIFO_LEVEL_HIGH);
    // 8192 samples: full, and the next unit is refused.
    while (m.fifo().roomUnits() > 0) m.fifoPush(0, 0);
    EXPECT_FALSE(m.fifoPush(0, 0));
    EXPECT_EQ(m.read16(FIFO_COUNT, 0), 8192);
}

TEST(FpgaModelWatchdogs, ExpiresWhenNotKickedAndIsRecordedAsABoardReset) {
    TimedFpga m;
    m.write16(WDT_COMPARE0 + 2, 2000, 0);  // timer 1, 2 s at 1 kHz
    m.write16(WDT_CONTROL, 0x0004, 0);
    m.advanceTo(2 * kSecond - 1);
    EXPECT_TRUE(m.boardResets().empty());
    m.advanceTo(2 * kSecond);
    ASSERT_EQ(m.boardResets().size(), 1u);
    EXPECT_EQ(m.boardResets()[0].timer, 1u);
    EXPECT_EQ(m.boardResets()[0].timeNs, 2 * kSecond);
    EXPECT_EQ(m.read16(WDT_CONTROL, 2 * kSecond), 0x0404);
    EXPECT_EQ(m.read16(INT_STATUS, 2 * kSecond) & INT_WATCHDOG, INT_WATCHDOG);

    // A kick clears the expired bit; kicks in time keep it from expiring.
    for (uint64_t t = 2 * kSecond + kMs; t < 10 * kSecond; t += kSecond) {
        const uint16_t count = m.read16(WDT_COUNT, t);
        m.write16(WDT_COMPARE0 + 2, static_cast<uint16_t>(count + 2000), t);
        EXPECT_EQ(m.read16(WDT_CONTROL, t), 0x0004);
    }
    m.advanceTo(10 * kSecond);
    EXPECT_EQ(m.boardResets().size(), 1u);

    // A disabled timer never expires.
    m.write16(WDT_CONTROL, 0x0000, 10 * kSecond);
    m.advanceTo(200 * kSecond);
    EXPECT_EQ(m.boardResets().size(), 1u);
}

TEST(FpgaModelFaults, AccessesOutsideTheRegistersAreReportedReadZeroAndWriteNothing) {
    struct Case {
        const char *name;
        uint32_t offset;
        bool write;
    };
    const Case cases[] = {
        {"read past the last register", REG_BLOCK_END, false},
        {"read far out in the window", 0x8000, false},
        {"read at an odd offset", INT_MASK + 1, false},
        {"write past the last register", REG_BLOCK_END + 2, true},
        {"write at an odd offset", FIFO_CONTROL + 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TimedFpga m;
        if (c.write) {
            m.write16(c.offset, 0xffff, 0);
            EXPECT_TRUE(m.writes().empty());
            EXPECT_FALSE(m.reading());
        } else {
            EXPECT_EQ(m.read16(c.offset, 0), 0);
        }
        ASSERT_EQ(m.board.guestErrors().size(), 1u);
        EXPECT_NE(m.board.guestErrors()[0].find("FPGA"), std::string::npos);
    }
    TimedFpga good;
    good.write16(INT_MASK, 0x0001, 0);
    EXPECT_EQ(good.read16(INT_MASK, 0), 0x0001);
    EXPECT_TRUE(good.board.guestErrors().empty());
}

TEST(FpgaModelReset, RestoresThePowerOnStateAndKeepsTheRecords) {
    TimedFpga m;
    Feeder feed(m);
    programDivider(m, false, 464399, 41, 441, 0);
    m.write16(INT_MASK, 0xffff, 0);
    m.write16(FIFO_CONTROL, 0x0024 | FIFO_CTRL_READ, 0);
    m.write16(WDT_COMPARE0, 5, 0);
    m.write16(WDT_CONTROL, 0x0008, 0);
    m.write16(DAC, 0, 0);
    m.write16(DAC_LOAD, 0x8000, 0);
    m.write16(CLOCK_CONTROL, 0x8004, 0);
    m.advanceTo(10 * kMs);
    ASSERT_TRUE(m.reading());
    ASSERT_FALSE(m.countEvents().empty());
    const size_t writes = m.writes().size();
    const size_t left = m.fifo().left().size();
    const size_t resets = m.boardResets().size();

    m.dmaRequested = nullptr;   // nothing refills it from here on
    m.reset();
    EXPECT_FALSE(m.reading());
    EXPECT_EQ(m.read16(FIFO_COUNT, 10 * kMs), 0);
    EXPECT_EQ(m.read16(INT_STATUS, 10 * kMs), 0);
    EXPECT_EQ(m.read16(INT_MASK, 10 * kMs), 0);
    EXPECT_EQ(m.read16(FIFO_CONTROL, 10 * kMs), 0);
    EXPECT_EQ(m.read16(WDT_CONTROL, 10 * kMs), 0);
    EXPECT_EQ(m.read16(REVISION_ID, 10 * kMs), 0x0210);
    EXPECT_EQ(m.read16(DAC, 10 * kMs), 32768);
    EXPECT_EQ(m.vcxoFrequencyMilliHz(), 10000000000ull);
    EXPECT_EQ(m.vcxoDivider().div, 0u);
    EXPECT_FALSE(m.irqLevel());
    // Nothing of before runs on: no edge, no watchdog, no sample leaves.
    const size_t edges = m.countEvents().size();
    m.advanceTo(kSecond);
    EXPECT_EQ(m.countEvents().size(), edges);
    EXPECT_EQ(m.boardResets().size(), resets);
    EXPECT_EQ(m.fifo().left().size(), left);
    EXPECT_EQ(m.writes().size(), writes) << "the records stay";
}

TEST(FpgaDeviceFaults, RegisterAccessOfAnotherWidthIsAKernelBug) {
    struct Case {
        const char *name;
        unsigned width;
        bool bug;
    };
    const Case cases[] = {{"16-bit", 2, false}, {"byte", 1, true}, {"32-bit", 4, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Kernel k;
        FpgaDevice fpga(k);
        k.board().busRead(FpgaDevice::kDefaultBase + REVISION_ID, c.width, true);
        EXPECT_EQ(k.logContains("BUG: FPGA"), c.bug) << k.logText();
    }
}

}  // namespace
