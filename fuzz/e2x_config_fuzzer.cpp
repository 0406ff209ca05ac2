// "e2x.cfg" as the relay reads it at start, then formatted back. The input
// is the file.
#include <algorithm>
#include <vector>

#include "e2xencap/e2x_config.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::prepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::useBoard();
    fuzz::writeBoardFile("e2x.cfg", data, size);
    {
        e2x_config config;
        config.readConfigFile();
        // One buffer for the run, emptied as a fresh one would be.
        static std::vector<char> text(E2X_CFG_TEXT_BUFFER_SIZE);
        std::fill(text.begin(), text.end(), 0);
        config.formatConfigValues(text.data(), static_cast<int>(text.size()));
    }
    fuzz::endInput();
    return 0;
}
