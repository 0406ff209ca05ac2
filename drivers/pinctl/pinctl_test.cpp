#include "platform/kernel/sim_gpio4xx.h"
#include "platform/kernel/sim_kernel.h"

#include <gtest/gtest.h>

TEST(PinctlSmoke, LoadsAndUnloads)
{
    sim::Kernel k;
    ASSERT_EQ(k.insmod("pinctl.o"), 0) << k.logText();
    EXPECT_EQ(k.majorOf("GPIO Driver"), 254);
    EXPECT_EQ(k.rmmod("pinctl"), 0);
    EXPECT_EQ(k.liveAllocations(), 0u);
}
