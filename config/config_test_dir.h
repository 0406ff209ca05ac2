// A test's own board with the process working in its "/mnt/flash", written
// to freely: these tests are about the files, not the flash's protection.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/host/test_support/board_fixture.h"

namespace config_test {

class WorkDirTest : public host::test::BoardTest {
protected:
    void SetUp() override;

    // Files of the working directory, past the board's rules.
    void writeFile(const std::string &name, const std::string &text) const;
    std::string readFile(const std::string &name) const;
    bool exists(const std::string &name) const;

    // The working directory as a path on this machine.
    std::string dir;
};

// The default "ferrow.cfg" or "ferrow.cal" text of a fresh configuration.
std::string defaultConfigText();
std::string defaultCalibrationText();

} // namespace config_test
