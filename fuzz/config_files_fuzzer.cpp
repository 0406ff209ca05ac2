// "ferrow.cfg", "ferrow.cal" and "ferrow.csv" as the daemon reads them at
// start, then formatted back as a save would. The input: a byte whose bits
// 0-2 say which files exist, then the three texts one after the other, each
// behind a two-byte length.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <algorithm>
#include <vector>

#include "config/ferrow_config.h"
#include "fuzz/fuzz_support.h"

namespace {

void writeOrRemove(const char *name, const std::string &text, bool present)
{
    if (!present) {
        unlink(name);
        return;
    }
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        fuzz::fail(std::string("cannot write ") + name);
    if (!text.empty() && write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        fuzz::fail(std::string("cannot write ") + name);
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::keepMachinePaths();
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
        writeOrRemove(names[i], in.bytes(length), (present >> i) & 1);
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
