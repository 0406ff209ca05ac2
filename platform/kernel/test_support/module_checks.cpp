/*
 * Runs the checks for the end of a test. It unloads every module, the last loaded first, then uses
 * non-fatal EXPECTs so that the fault count, leftover allocations and leftover mappings are each
 * reported even when an unload failed.
 */
#include "platform/kernel/test_support/module_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim {
namespace test {

void unloadAndCheck(Kernel &kernel)
{
    std::vector<std::string> loaded = kernel.loadedModules();
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it)
        EXPECT_EQ(kernel.rmmod(*it), 0) << "unloading " << *it;
    EXPECT_EQ(kernel.faultLines(), 0u) << "the kernel reported a fault:\n" << kernel.logText();
    EXPECT_EQ(kernel.liveAllocations(), 0u) << "a module left memory allocated";
    EXPECT_EQ(kernel.liveMappings(), 0u) << "a module left a mapping";
}

} // namespace test
} // namespace sim
