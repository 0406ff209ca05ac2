// The processor's DMA controller and GPIO models, driven through their
// device control registers and register block as the kernel drives them.
#include "platform/kernel/sim_dma4xx.h"
#include "platform/kernel/sim_gpio4xx.h"
#include "platform/kernel/model_history.h"
#include "platform/kernel/sim_kernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" int printk(const char *fmt, ...);

namespace {

// DCR numbers of channel ch's registers. Each channel has a block of 8 starting at 0x100, so
// channel 3's CR is 0x118 and its SA is 0x11b. SR is shared, at 0x120.
constexpr uint32_t CR(unsigned ch) { return 0x100 + 8 * ch; }
constexpr uint32_t CT(unsigned ch) { return 0x101 + 8 * ch; }
constexpr uint32_t DA(unsigned ch) { return 0x102 + 8 * ch; }
constexpr uint32_t SA(unsigned ch) { return 0x103 + 8 * ch; }
constexpr uint32_t SR = 0x120;
// Control register bits that the tests combine. The PW and TM values are field values placed at
// bits 26 and 21.
constexpr uint32_t CE = 0x80000000u, CIE = 0x40000000u, SAI = 0x01000000u, DAI = 0x02000000u;
constexpr uint32_t PW_HALF = 1u << 26, PW_WORD = 2u << 26, TM_MM = 2u << 21;

// A FIFO that takes a limited number of bytes until it is drained.
class Sink : public sim::DmaPeripheral {
public:
    uint32_t room = 0;
    std::vector<uint8_t> got;
    // Takes at most room bytes of what it is offered and reports how many it took, so the
    // controller has to come back for the rest once room is raised.
    uint32_t accept(const uint8_t *data, uint32_t bytes, unsigned) override
    {
        const uint32_t n = std::min(room, bytes);
        got.insert(got.end(), data, data + n);
        room -= n;
        return n;
    }
};

TEST(Dma4xx, MemoryToMemoryCopiesAtItsRateAndRaisesItsChannelsLine)
{
    sim::Kernel k;
    sim::Board &b = k.board();
    uint8_t *ram = b.memory(0, 0x20000);
    for (int i = 0; i < 4096; ++i)
        ram[0x1000 + i] = static_cast<uint8_t>(i * 7);
    // At 1 byte per ns, 1024 words (4096 bytes) finish exactly 4096 ns after the channel is
    // enabled, which the two advances below bracket.
    k.dma().setCopyRate(1000000000);   // 1 byte a nanosecond
    b.writeDcr(SA(3), 0x1000);
    b.writeDcr(DA(3), 0x10000);
    b.writeDcr(CT(3), 1024);           // 1024 words
    b.writeDcr(CR(3), CE | CIE | SAI | DAI | PW_WORD | TM_MM);
    EXPECT_TRUE(k.dma().busy(3));
    EXPECT_TRUE(b.readDcr(SR) & 0x00000100u);   // channel 3 busy
    // One nanosecond short: the copy is not complete and there is no interrupt.
    k.advance(4095);
    EXPECT_FALSE(b.line(8));
    k.advance(1);
    EXPECT_EQ(memcmp(ram + 0x1000, ram + 0x10000, 4096), 0);
    EXPECT_TRUE(b.line(8));
    EXPECT_EQ(b.readDcr(SR) & 0x10000000u, 0x10000000u);   // terminal count, channel 3
    EXPECT_EQ(b.readDcr(CT(3)), 0u);
    // Writing ones to bits other than channel 3's terminal count leaves the line up. The next
    // write, which includes 0x10000000, lowers it.
    b.writeDcr(SR, 0x0F000000u);       // other bits: the line stays
    EXPECT_TRUE(b.line(8));
    b.writeDcr(SR, 0x10000000u | 0x01000000u);
    EXPECT_FALSE(b.line(8));
    ASSERT_EQ(k.dma().transfers().size(), 1u);
    EXPECT_EQ(k.dma().transfers()[0].bytes, 4096u);
}

TEST(Dma4xx, MemoryToPeripheralWaitsForThePeripheralsRoom)
{
    sim::Kernel k;
    sim::Board &b = k.board();
    Sink sink;
    k.dma().attach(0, &sink);
    uint8_t *ram = b.memory(0x2000, 100);
    for (int i = 0; i < 100; ++i)
        ram[i] = static_cast<uint8_t>(i);
    sink.room = 30;
    b.writeDcr(SA(0), 0x2000);
    b.writeDcr(CT(0), 50);   // 50 halfwords
    // 50 halfwords are 100 bytes. Enabling starts the transfer at once, so the sink's 30 bytes of
    // room are used without any clock advance.
    b.writeDcr(CR(0), CE | CIE | SAI | PW_HALF);
    EXPECT_EQ(sink.got.size(), 30u);
    // 70 bytes remain, which counts as 35 in halfwords.
    EXPECT_EQ(b.readDcr(CT(0)), 35u);   // residue in transfers
    EXPECT_FALSE(b.line(5));
    sink.room = 100;
    // With room raised, a request from the peripheral resumes the channel. It then finishes and
    // raises channel 0's line.
    k.dma().request(0);
    EXPECT_EQ(sink.got.size(), 100u);
    EXPECT_EQ(memcmp(sink.got.data(), ram, 100), 0);
    EXPECT_TRUE(b.line(5));
    EXPECT_EQ(b.readDcr(SR) & 0x80000000u, 0x80000000u);
}

TEST(Dma4xx, DisabledChannelStopsAndInjectedErrorSetsTheErrorBit)
{
    sim::Kernel k;
    sim::Board &b = k.board();
    Sink sink;
    k.dma().attach(0, &sink);
    b.writeDcr(SA(0), 0x2000);
    b.writeDcr(CT(0), 10);
    b.writeDcr(CR(0), CE | CIE | SAI | PW_HALF);
    // The sink has no room, so nothing is taken before CE is cleared. The count stays 10 and no
    // interrupt comes.
    b.writeDcr(CR(0), CIE | SAI | PW_HALF);   // stopped with nothing taken
    EXPECT_FALSE(k.dma().busy(0));
    EXPECT_EQ(b.readDcr(CT(0)), 10u);
    EXPECT_FALSE(b.line(5));
    k.dma().injectError(0);
    // The injected error shows on the next enable as SR bit 0x00800000, and the line goes up.
    b.writeDcr(CR(0), CE | CIE | SAI | PW_HALF);
    EXPECT_EQ(b.readDcr(SR) & 0x00800000u, 0x00800000u);
    EXPECT_TRUE(b.line(5));
}

TEST(Gpio4xx, PinLevelsFollowDirectionOpenDrainAndTheOutside)
{
    sim::Kernel k;
    sim::Gpio4xx &g = k.gpio();
    sim::Board &b = k.board();
    std::vector<std::pair<int, bool>> changes;
    g.addPinListener([&](int pin, bool level) { changes.push_back({pin, level}); });
    const uint32_t pin3 = sim::Gpio4xx::bit(3);
    struct Case {
        const char *name;
        uint32_t tcr, odr, orValue;
        bool outside;
        bool level;
    };
    // Columns are TCR, ODR, OR, outside level and expected level of pin 3. For example, "open
    // drain releases high" has TCR, ODR and OR set, so pin 3 is not driven and reads the outside
    // level, which here is low.
    const Case cases[] = {
        {"input follows the outside", 0, 0, pin3, true, true},
        {"input low outside", 0, 0, pin3, false, false},
        {"output drives high", pin3, 0, pin3, false, true},
        {"output drives low", pin3, 0, 0, true, false},
        {"open drain releases high", pin3, pin3, pin3, false, false},
        {"open drain released, pulled up outside", pin3, pin3, pin3, true, true},
        {"open drain pulls low", pin3, pin3, 0, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets the outside level first, then writes TCR, ODR and OR over the bus
        // big-endian. The pin may pass through other levels between these writes, so only the
        // final level is checked.
        g.setInput(3, c.outside);
        b.busWrite(sim::Gpio4xx::kBase + sim::Gpio4xx::TCR, 4, c.tcr, true);
        b.busWrite(sim::Gpio4xx::kBase + sim::Gpio4xx::ODR, 4, c.odr, true);
        b.busWrite(sim::Gpio4xx::kBase + sim::Gpio4xx::OR, 4, c.orValue, true);
        EXPECT_EQ(g.pinLevel(3), c.level);
        EXPECT_EQ((b.busRead(sim::Gpio4xx::kBase + sim::Gpio4xx::IR, 4, true) & pin3) != 0, c.level);
    }
    // Only pin 3 ever changes, and the first case already raises it from its power-on low level.
    EXPECT_FALSE(changes.empty());
    EXPECT_EQ(changes.front().first, 3);
}

TEST(Gpio4xx, ChipControlSelectsGpioUse)
{
    sim::Kernel k;
    sim::Gpio4xx &g = k.gpio();
    // 0x08000000 gives pins 1-9 to the trace port. 0x00080000 is 0x80000000 >> (17 - 5), pin 17's
    // bit, so pin 17 is GPIO. Pin 18's bit is clear, so it is not.
    k.board().writeDcr(0xb1, 0x08000000u | 0x00080000u);
    EXPECT_FALSE(g.isGpio(3));     // trace port
    EXPECT_TRUE(g.isGpio(17));
    EXPECT_FALSE(g.isGpio(18));
    EXPECT_EQ(k.board().readDcr(0xb1), 0x08080000u);
}

TEST(Board, LittleEndianBlockSeesRegisterValuesAndTheBusSwapsForBigEndianAccess)
{
    class Block : public sim::RegisterBlock {
    public:
        uint32_t last = 0;
        uint32_t read(uint32_t, unsigned) override { return 0x11223344u; }
        void write(uint32_t, unsigned, uint32_t v) override { last = v; }
    } block;
    sim::Kernel k;
    sim::Board &b = k.board();
    // The block returns its value as it stands. An access with the big-endian flag false sees it
    // unchanged; one with the flag true sees the bytes swapped. This holds for writes as for
    // reads.
    b.mapRegisters(0x80000000u, 0x100, sim::Endian::Little, &block, "le");
    EXPECT_EQ(b.busRead(0x80000000u, 4, false), 0x11223344u);   // in_le32
    EXPECT_EQ(b.busRead(0x80000000u, 4, true), 0x44332211u);    // in_be32
    b.busWrite(0x80000000u, 4, 0xAABBCCDDu, true);
    EXPECT_EQ(block.last, 0xDDCCBBAAu);
    // The read returns all ones for its width and is recorded as exactly one bus error.
    EXPECT_EQ(b.busRead(0x90000000u, 2, true), 0xffffu);        // nothing there
    EXPECT_EQ(b.busErrors().size(), 1u);
}

} // namespace

namespace {

TEST(ModelClock, RunsItsEventsInOrderAndDropsThoseLeftWhenCancelledOrGone)
{
    // A bare Board with no Kernel, whose clock moves only through runUntil.
    sim::Board b;
    std::vector<int> ran;
    auto clock = std::make_unique<sim::ModelClock>(b);
    clock->at(200, [&] { ran.push_back(2); });
    clock->at(100, [&] { ran.push_back(1); });
    clock->at(200, [&] { ran.push_back(3); });     // same time: scheduled later, runs later
    const sim::ModelClock::Handle dropped = clock->at(150, [&] { ran.push_back(99); });
    // Cancel succeeds once on a pending event. After that, the same handle returns false.
    EXPECT_TRUE(clock->cancel(dropped));
    b.runUntil(200);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(clock->pending(), 0u);
    EXPECT_FALSE(clock->cancel(dropped));

    clock->in(50, [&] { ran.push_back(4); });
    // cancelAll drops the event at 50 and destroying the clock drops the one at 60. Nothing more
    // runs and the board's queue is empty, yet runUntil still moves the time to 1000.
    clock->cancelAll();
    clock->in(60, [&] { ran.push_back(5); });
    clock.reset();                                 // the model is gone: so are its events
    b.runUntil(1000);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(b.nextEventTime(), UINT64_MAX);
    EXPECT_EQ(b.now(), 1000u);
}

TEST(Board, GuestErrorsReachTheKernelLogAsBugLines)
{
    sim::Board bare;
    // guestError formats printf-style. On a bare Board it is only recorded; under a Kernel it also
    // reaches the log after "BUG: ".
    bare.guestError("model: %u-byte read at 0x%x", 4u, 0x41u);
    ASSERT_EQ(bare.guestErrors().size(), 1u);
    EXPECT_EQ(bare.guestErrors()[0], "model: 4-byte read at 0x41");

    sim::Kernel k;
    EXPECT_FALSE(k.logContains("BUG:"));
    k.board().guestError("model: write past the last register");
    EXPECT_TRUE(k.logContains("BUG: model: write past the last register")) << k.logText();
}

// The log keeps a long run's recent lines only, yet a fault reported early
// still counts until the log is cleared.
TEST(KernelLog, AFaultStillCountsAfterTheLogMovedPastIt)
{
    sim::Kernel k;
    k.board().guestError("model: write past the last register");
    // kHistoryLimit + 1 lines push the BUG line out of the kept log.
    for (size_t i = 0; i <= sim::kHistoryLimit; i++)
        printk("<6>line %zu\n", i);
    EXPECT_FALSE(k.logContains("BUG:"));
    EXPECT_LE(k.log().size(), sim::kHistoryLimit);
    // The newest line is the one kept at the end.
    EXPECT_EQ(k.log().back().text, "line " + std::to_string(sim::kHistoryLimit));
    EXPECT_EQ(k.faultLines(), 1u);
    k.clearLog();
    EXPECT_EQ(k.faultLines(), 0u);
}

} // namespace

extern "C" {
void *ioremap(unsigned long phys_addr, unsigned long size);
void iounmap(void *addr);
void memcpy_fromio(void *dest, unsigned long src, unsigned long count);
void memcpy_toio(unsigned long dest, const void *src, unsigned long count);
void memset_io(unsigned long addr, int c, unsigned long count);
}

namespace {

// A register block that answers each byte with its offset and records
// every access it sees.
class ByteRegisters : public sim::RegisterBlock {
public:
    std::vector<unsigned> widths;
    std::vector<uint32_t> written;
    uint32_t read(uint32_t off, unsigned width) override
    {
        widths.push_back(width);
        return off & 0xff;
    }
    void write(uint32_t, unsigned width, uint32_t value) override
    {
        widths.push_back(width);
        written.push_back(value);
    }
};

TEST(BlockCopies, MoveMemoryAsMemoryAndReachRegistersAByteAtATime)
{
    sim::Kernel k;
    ByteRegisters regs;
    k.board().mapRegisters(0x90000000u, 16, sim::Endian::Big, &regs, "bytes");
    // One mapping covers the register block and one covers sample memory, which this kernel leaves
    // as plain RAM.
    const unsigned long io = reinterpret_cast<unsigned long>(ioremap(0x90000000u, 16));
    const unsigned long ram = reinterpret_cast<unsigned long>(ioremap(sim::Kernel::kSampleMemory, 8192));
    ASSERT_NE(io, 0ul);
    ASSERT_NE(ram, 0ul);

    uint8_t got[6] = {};
    // Each byte read from offset 3 onward answers with its offset, so 3 to 8 come back, through
    // six single-byte reads.
    memcpy_fromio(got, io + 3, sizeof got);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 6), (std::vector<uint8_t>{3, 4, 5, 6, 7, 8}));
    memset_io(io, 0x5a, 4);
    EXPECT_EQ(regs.written, (std::vector<uint32_t>{0x5a, 0x5a, 0x5a, 0x5a}));
    // Six reads and four writes, all one byte wide.
    EXPECT_EQ(regs.widths, std::vector<unsigned>(10, 1u)) << "a register block sees single bytes";

    std::vector<uint8_t> pattern(8192);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t(i * 7 + 1);
    // RAM is copied as memory. The board's bytes at the sample memory match the pattern, and
    // reading them back gives the pattern again.
    memcpy_toio(ram, pattern.data(), pattern.size());
    const uint8_t *board = k.board().memory(sim::Kernel::kSampleMemory, 8192);
    EXPECT_EQ(std::vector<uint8_t>(board, board + 8192), pattern);
    std::vector<uint8_t> back(8192);
    memcpy_fromio(back.data(), ram, back.size());
    EXPECT_EQ(back, pattern);
    // memset_io covers exactly [100, 150), so bytes 99 and 150 keep the pattern.
    memset_io(ram + 100, 0xee, 50);
    EXPECT_EQ(board[99], pattern[99]);
    EXPECT_EQ(board[100], 0xee);
    EXPECT_EQ(board[149], 0xee);
    EXPECT_EQ(board[150], pattern[150]);

    iounmap(reinterpret_cast<void *>(io));
    iounmap(reinterpret_cast<void *>(ram));
    EXPECT_FALSE(k.logContains("BUG:")) << k.logText();
}

TEST(MemoryWindow, AClearZeroesEveryBankWhileTheSelectedViewStaysInPlace)
{
    // Four banks of 0x10000 bytes, each filled with its own byte value, 0x10 to 0x13, before the
    // clear.
    sim::MemoryWindow window(0x10000u, 4, "cleared");
    for (uint32_t bank = 0; bank < 4; ++bank)
        memset(window.bank(bank), int(0x10 + bank), 0x10000u);
    window.select(2);
    uint8_t *const shown = window.window();

    window.clear();

    // The clear keeps the selected bank's view at the same address, and every bank reads zero at
    // both ends.
    EXPECT_EQ(window.window(), shown);
    for (uint32_t bank = 0; bank < 4; ++bank) {
        const uint8_t *b = window.bank(bank);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b[0], 0);
        EXPECT_EQ(b[0xFFFF], 0);
    }
    // A bank whose view went with the clear is the same store when asked
    // for again, and turning the window to it shows what was written.
    window.bank(3)[7] = 0x33;
    // shown still views bank 2, so this write lands in bank 2's byte 5.
    shown[5] = 0x22;
    window.select(3);
    EXPECT_EQ(window.window()[7], 0x33);
    window.select(2);
    EXPECT_EQ(window.window()[5], 0x22);
    EXPECT_EQ(window.bank(2)[5], 0x22);
}

} // namespace
