#include "platform/host/process_state.h"
#include "platform/host/test_support/board_fixture.h"

#include <sys/resource.h>
#include <unistd.h>

namespace {

using host::test::BoardTest;

TEST_F(BoardTest, NiceChangesTheBoardsPriorityNeverThisMachines)
{
    errno = 0;
    int before = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    EXPECT_EQ(host::boardNiceness(), 0);

    struct Case {
        int increment;
        int expected;
    } cases[] = {
        {-5, -5},    // raising the priority is allowed: the daemon is root
        {3, -2},
        {1, -1},     // -1 is a valid result, not an error
        {-100, -20}, // clamped to the kernel's range
        {0, -20},
        {100, 19},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(nice(c.increment), c.expected) << "nice(" << c.increment << ")";
        EXPECT_EQ(host::boardNiceness(), c.expected);
    }

    errno = 0;
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);
    EXPECT_EQ(errno, 0);
}

TEST_F(BoardTest, EachBoardBootsAtTheDefaultPriority)
{
    nice(7);
    host::test::TemporaryBoardRoot second;
    EXPECT_EQ(host::boardNiceness(), 0);
    EXPECT_EQ(nice(0), 0);
}

} // namespace
