// The calling process's pages as the board's MMU sees them: a user copy
// reaches only memory the process has mapped with the access it needs.
// Here the process's memory is this program's own, so the machine is asked:
// its map of this process (/proc/self/maps) is kept, and read again when a
// range falls outside what it shows with the access (after mincore has
// said every page of the range is mapped at all, so most bad addresses
// cost no reading).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// Whether every byte of [addr, addr + size) is mapped readable (write
// false) or writable (write true) in this process. size 0 is true.
bool processMapped(uintptr_t addr, size_t size, bool write);

// Drops the kept map, so the next copy reads it again. Until then a range
// the program unmapped, or mapped again with less access, since the map was
// read counts as it was.
void forgetProcessMap();

} // namespace sim
