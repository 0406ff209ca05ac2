/*
 * Polls done() in a busy loop, yielding the processor between checks, and returns false once the
 * steady clock passes a limit set two minutes after the call starts.
 */
#include "platform/host/test_support/thread_wait.h"

#include <chrono>
#include <thread>

namespace host {
namespace test {

bool waitForThread(const std::function<bool()> &done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace test
} // namespace host
