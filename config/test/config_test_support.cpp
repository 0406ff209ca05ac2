/*
 * Gives configuration tests the simulated board's "/mnt/flash" as a writable working directory,
 * and the texts a save would write. SetUp must run before the file helpers, which go through the
 * board's own paths rather than the process's relative ones. formattedText fills a buffer of
 * CFG_TEXT_BUFFER_SIZE bytes and returns it up to the first NUL.
 */
#include "config/test/config_test_support.h"

#include <unistd.h>

#include <vector>

#include "config/ferrow_config.h"
#include "platform/host/board_root.h"

namespace config_test {

void WorkDirTest::SetUp()
{
    // Made writable before the chdir, so tests can create and replace files there freely.
    host::setFlashReadOnly(false);
    ASSERT_EQ(chdir("/mnt/flash"), 0);
    dir = board.file("/mnt/flash");
}

void WorkDirTest::writeFile(const std::string &name, const std::string &text) const
{
    board.write("/mnt/flash/" + name, text);
}

std::string WorkDirTest::readFile(const std::string &name) const { return board.read("/mnt/flash/" + name); }

bool WorkDirTest::exists(const std::string &name) const { return board.exists("/mnt/flash/" + name); }

std::string formattedText(ferrow_config &config, bool calibration)
{
    std::vector<char> buf(CFG_TEXT_BUFFER_SIZE);
    if (calibration)
        config.formatCalibrationValues(buf.data(), static_cast<int>(buf.size()));
    else
        config.formatConfigValues(buf.data(), static_cast<int>(buf.size()));
    return buf.data();
}

std::string defaultConfigText()
{
    ferrow_config config(true);
    return formattedText(config, false);
}

std::string defaultCalibrationText()
{
    ferrow_config config(true);
    return formattedText(config, true);
}

} // namespace config_test
