// Interrupt delivery: handler nesting, interrupt enable nesting, and the
// points at which lines and device events are delivered.
#include "platform/kernel/tests/ktest_fixture.h"

namespace ktest {
namespace {

using Lines = std::vector<std::string>;

// The expected order puts "other" between the slow handler's enter and exit, so the other line is
// served during that handler.
TEST_F(KtestFixture, OrdinaryHandlerIsInterruptedByAnotherLineAtItsRegisterAccess)
{
    k.board().raise(KTEST_LINE_SLOW);
    k.deliver();
    EXPECT_EQ(lines(k), (Lines{"slow enter", "other", "slow exit"}));
}

// Here "other" comes only after "fast exit": nothing is served while the fast handler runs.
TEST_F(KtestFixture, FastHandlerRunsToItsEndBeforeAnotherLineIsServed)
{
    k.board().raise(KTEST_LINE_FAST);
    k.deliver();
    EXPECT_EQ(lines(k), (Lines{"fast enter", "fast exit", "other"}));
}

TEST_F(KtestFixture, HandlerIsNeverInterruptedByItsOwnLine)
{
    // The handler raises its own line again in the middle: it runs again
    // only after it has returned.
    k.board().raise(KTEST_LINE_SELF);
    k.deliver();
    EXPECT_EQ(lines(k), (Lines{"self enter 0", "self exit", "self enter 1", "self exit"}));
}

TEST_F(KtestFixture, LowerLineNumberIsServedFirst)
{
    // The fast line is raised first, yet the slow line is entered first, so the order of raising
    // does not decide.
    k.board().raise(KTEST_LINE_FAST);
    k.board().raise(KTEST_LINE_SLOW);
    k.deliver();
    ASSERT_FALSE(lines(k).empty());
    EXPECT_EQ(lines(k).front(), "slow enter");
}

TEST_F(KtestFixture, NestedRestoreKeepsInterruptsOffUntilTheOutermostRestore)
{
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_NESTED_FLAGS, 0), 0);
    // "other" comes after the inner restore, so it is held until the outer restore turns
    // interrupts back on.
    EXPECT_EQ(lines(k), (Lines{"inner restored", "other", "outer restored"}));
}

TEST_F(KtestFixture, MemoryStoresKeepTheirByteOrderAndWithInterruptsOnDeliver)
{
    // With interrupts off a store to plain memory may skip the accessor's
    // path; with them on it is a delivery point like any other access.
    const uint8_t *memory = k.board().mapMemory(KTEST_MEMORY_PHYS, 16, "ktest memory");
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_MEMORY_STORES, 0), 0);
    const std::vector<uint8_t> stored(memory, memory + 16);
    // The expected bytes hold one word stored as is and one byte-reversed, then a halfword pair
    // stored both ways, so each store keeps its own byte order.
    EXPECT_EQ(stored, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x44, 0x33, 0x22, 0x11, 0x55, 0x66, 0x66, 0x55,
                                            0x77, 0x88, 0x99, 0xaa}));
    // "other" comes before the last line, so a store made with interrupts on is where the pending
    // line was served.
    EXPECT_EQ(lines(k), (Lines{"other", "stored with interrupts on"}));
}

TEST_F(KtestFixture, LineRaisedOutsideTheKernelWaitsForTheNextEntry)
{
    k.board().raise(KTEST_LINE_OTHER);
    EXPECT_TRUE(lines(k).empty());
    // Poll reports nothing ready, but the kernel entry still delivers the pending line before it
    // returns.
    EXPECT_EQ(k.poll(fd), 0);   // any entry delivers first
    EXPECT_EQ(lines(k), (Lines{"other"}));
}

TEST_F(KtestFixture, UdelayDeliversInterruptsThatFallDueMeanwhile)
{
    // The event at 5 us falls inside the 10 us delay, so it runs and its line is served before the
    // delay ends at start + 10000.
    k.board().schedule(k.now() + 5000, [&] { k.board().raise(KTEST_LINE_OTHER); });
    const uint64_t start = k.now();
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_UDELAY, 10), 0);
    EXPECT_EQ(k.now(), start + 10000);
    EXPECT_EQ(lines(k), (Lines{"other", "udelay done"}));
}

TEST_F(KtestFixture, UdelayWithInterruptsOffRunsDeviceEventsButHoldsTheInterrupt)
{
    bool eventRan = false;
    k.board().schedule(k.now() + 5000, [&] {
        eventRan = true;
        k.board().raise(KTEST_LINE_OTHER);
    });
    // The event runs during the delay, but "other" is logged only after the delay ends.
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_UDELAY_CLI, 10), 0);
    EXPECT_TRUE(eventRan);
    EXPECT_EQ(lines(k), (Lines{"udelay with interrupts off done", "other"}));
}

TEST_F(KtestFixture, DeviceEventsRunInTimeOrderAndInOrderOfSchedulingAtOneTime)
{
    std::vector<int> order;
    sim::Board &b = k.board();
    b.schedule(2000, [&] { order.push_back(3); });
    b.schedule(1000, [&] { order.push_back(1); });
    // Two events at the same time run in the order they were scheduled.
    b.schedule(1000, [&] { order.push_back(2); });
    const auto cancelled = b.schedule(1500, [&] { order.push_back(99); });
    // The cancelled event at 1500 never runs.
    EXPECT_TRUE(b.cancel(cancelled));
    // 1999 ns stops one nanosecond short of the event at 2000.
    k.advance(1999);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    k.advance(1);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(KtestFixture, LineThatNeverClearsIsMaskedWithAReport)
{
    // A line whose handler cannot lower it: the board holds it high.
    class Stuck : public sim::RegisterBlock {
    public:
        uint32_t read(uint32_t, unsigned) override { return 0; }
        void write(uint32_t, unsigned, uint32_t) override {}
    } stuck;
    // Registers that read 0 and ignore writes replace the device's, so the handler cannot lower
    // the line.
    k.board().mapRegisters(KTEST_REGS_PHYS, 0x10, sim::Endian::Big, &stuck, "stuck");
    k.board().raise(KTEST_LINE_OTHER);
    k.deliver();
    EXPECT_TRUE(k.logContains("BUG: irq 11 stays high after its handler; line masked"));
}

TEST_F(KtestFixture, MaskOfAnEarlierOwnerDoesNotCarryOverToTheNextLoad)
{
    class Stuck : public sim::RegisterBlock {
    public:
        uint32_t read(uint32_t, unsigned) override { return 0; }
        void write(uint32_t, unsigned, uint32_t) override {}
    } stuck;
    k.board().mapRegisters(KTEST_REGS_PHYS, 0x10, sim::Endian::Big, &stuck, "stuck");
    k.board().raise(KTEST_LINE_OTHER);
    k.deliver();
    ASSERT_TRUE(k.logContains("line masked"));
    // The stuck block cannot lower the line, so the test lowers it by hand.
    k.board().lower(KTEST_LINE_OTHER);

    // The line works again; the module is loaded anew.
    LineDevice working(k.board());
    k.close(fd);
    ASSERT_EQ(k.rmmod("ktest"), 0) << k.logText();
    ASSERT_EQ(k.insmod("ktest.o"), 0) << k.logText();
    // Clearing the log leaves lines(k) with only what follows.
    k.clearLog();

    k.board().raise(KTEST_LINE_OTHER);
    k.deliver();
    // The freshly loaded module's handler runs, so the earlier mask did not carry over.
    EXPECT_EQ(lines(k), (Lines{"other"}));
}

TEST_F(KtestFixture, SecondHandlerOnAnUnsharedLineIsRefused)
{
    // The module asks for a second handler on a line that is already taken without sharing, and
    // gets -EBUSY.
    EXPECT_EQ(k.ioctl(fd, KTEST_IOCTL_ADD_SECOND_IRQ, 0), -EBUSY);
}

} // namespace
} // namespace ktest
