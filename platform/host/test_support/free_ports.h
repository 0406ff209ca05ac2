// Ports for the daemon's settings in a test: free on this machine for UDP and
// TCP, and held for this process, so tests running in parallel never meet.
#pragma once

#include <cstdint>
#include <vector>

namespace host {
namespace test {

// count distinct ports, none of them one the machine hands out by itself
// (below its ephemeral range), each reserved for this process until it ends.
std::vector<uint16_t> freeLoopbackPorts(unsigned count);

} // namespace test
} // namespace host
