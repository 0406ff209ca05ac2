// "ferrow.cfg", "ferrow.cal" and "ferrow.csv" as the daemon reads them at
// start, then formatted back as a save would. The input: a byte whose bits
// 0-2 say which files exist, then the three texts one after the other, each
// behind a two-byte length.
#include <algorithm>
#include <string>
#include <vector>

#include "config/ferrow_config.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::prepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::useBoard();
    fuzz::Reader in(data, size);
    const uint8_t present = in.u8();
    const char *const names[] = {"ferrow.cfg", "ferrow.cal", "ferrow.csv"};
    for (int i = 0; i < 3; i++) {
        const size_t length = in.u16();
        const std::string text = in.bytes(length);
        if ((present >> i) & 1)
            fuzz::writeBoardFile(names[i], text.data(), text.size());
        else
            fuzz::removeBoardFile(names[i]);
    }

    {
        ferrow_config config(true);
        config.readConfigFile();
        // One buffer for the run, emptied as a fresh one would be.
        static std::vector<char> text(CFG_TEXT_BUFFER_SIZE);
        std::fill(text.begin(), text.end(), 0);
        config.formatConfigValues(text.data(), static_cast<int>(text.size()));
        config.formatCalibrationValues(text.data(), static_cast<int>(text.size()));
    }
    fuzz::endInput();
    return 0;
}
