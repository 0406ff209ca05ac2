// What every test that loads modules checks at its end, and the board
// time units tests count in.
#pragma once

#include "platform/kernel/sim_kernel.h"

#include <cstdint>

namespace sim {
namespace test {

// Board time is counted in nanoseconds.
constexpr uint64_t kUs = 1000;
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000000000;

// Unloads every module still loaded, the last loaded first, and expects
// that each unloads, that the kernel reported no fault of a module (no
// "BUG:" line in its log) and that nothing is left allocated or mapped.
// A rig calls it at its end, once it has closed the files it opened and
// before its device models go.
void unloadAndCheck(Kernel &kernel);

} // namespace test
} // namespace sim
