/*
 * Checks that a nested KernelEntry holds an ordinary signal until the outermost entry ends, while
 * a signal passed to leaveDeliverable runs inside the entry at once.
 */
#include "platform/host/kernel_entry.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <csignal>

namespace {

volatile sig_atomic_t usr1Count = 0;
volatile sig_atomic_t usr2Count = 0;

void onUsr1(int) { usr1Count = usr1Count + 1; }
void onUsr2(int) { usr2Count = usr2Count + 1; }

// Signals wait for the outermost entry to end, nested ones included; one
// left deliverable (a process watchdog's) runs inside.
TEST(KernelEntryTest, HoldsSignalsToTheOutermostEndButThoseLeftDeliverable)
{
    struct sigaction one{}, two{}, oldOne{}, oldTwo{};
    one.sa_handler = onUsr1;
    two.sa_handler = onUsr2;
    sigemptyset(&one.sa_mask);
    sigemptyset(&two.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &one, &oldOne), 0);
    ASSERT_EQ(sigaction(SIGUSR2, &two, &oldTwo), 0);
    usr1Count = 0;
    usr2Count = 0;
    // Called before the outer entry, since an entry reads the deliverable set only when the
    // outermost one begins.
    host::leaveDeliverable(SIGUSR2);
    {
        host::KernelEntry outer;
        {
            host::KernelEntry inner;
            pthread_kill(pthread_self(), SIGUSR1);
            pthread_kill(pthread_self(), SIGUSR2);
        }
        // The inner entry's end restores nothing, so SIGUSR1 stays pending.
        EXPECT_EQ(usr1Count, 0);
        EXPECT_EQ(usr2Count, 1);
    }
    // The outer entry's end restores the mask, and the pending SIGUSR1 runs.
    EXPECT_EQ(usr1Count, 1);
    sigaction(SIGUSR1, &oldOne, nullptr);
    sigaction(SIGUSR2, &oldTwo, nullptr);
}

} // namespace
