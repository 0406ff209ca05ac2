// A program whose static object loads a module in its constructor, as the
// daemon's server object does: in a test program it gets a board driven by
// hand, and each test still makes its own.
#include "platform/host/kernel_link.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/kernel/sim_kernel.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

using host::test::BoardTest;

struct ServerLike {
    ServerLike()
    {
        int status = system("insmod hostecho.o");
        insmodStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        sim::Kernel *k = sim::Kernel::current();
        booted = k != nullptr;
        if (!k)
            return;
        byHand = !host::followsHostClock(k);
        loaded = k->isLoaded("hostecho");
        const uint64_t before = k->now();
        usleep(250000);
        slept = k->now() - before;
    }
    int insmodStatus = -1;
    bool booted = false;
    bool byHand = false;
    bool loaded = false;
    uint64_t slept = 0;
} theServerLike;

TEST(StaticBoard, AStaticObjectsInsmodGetsABoardDrivenByHand)
{
    EXPECT_EQ(theServerLike.insmodStatus, 0);
    EXPECT_TRUE(theServerLike.booted);
    EXPECT_TRUE(theServerLike.byHand);
    EXPECT_TRUE(theServerLike.loaded);
    EXPECT_EQ(theServerLike.slept, 250000000u);  // board time, none of it real
}

TEST_F(BoardTest, ATestStillMakesItsOwnBoard)
{
    sim::Kernel kernel;  // the static object's board is gone
    EXPECT_FALSE(kernel.isLoaded("hostecho"));
    EXPECT_EQ(system("insmod hostecho.o"), 0);
    EXPECT_TRUE(kernel.isLoaded("hostecho"));
    EXPECT_EQ(kernel.now(), 0u);
}

} // namespace
