// Waiting in a test for what another thread does (a writer thread's save)
// while the board's clock stands where the test put it: a sleep or a timed
// wait on a test board would move board time.
#pragma once

#include <functional>

namespace host {
namespace test {

// Yields until done() holds; false when two minutes of this machine's time
// pass first (a thread that never gets there, not a slow machine).
bool waitForThread(const std::function<bool()> &done);

} // namespace test
} // namespace host
