// The simulated kernel's own bookkeeping on every register and memory
// access (which kernel, which mapping, which bank) is left out of the
// sanitizers' checks: a module's loop over a 2 MB ring is half a million
// accesses, and in a sanitized build the checks of that bookkeeping cost
// more than everything else the access does. The load or store the module
// asked for stays checked: it is made by a function of its own that the
// bookkeeping calls (never inlined into it, so never unchecked).
#pragma once

#define SIM_UNCHECKED_BOOKKEEPING __attribute__((no_sanitize("address", "undefined")))
#define SIM_CHECKED_ACCESS __attribute__((noinline))
