// A test's own working directory with helpers to put files into it and read
// them back; the process changes into it for the test and back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace config_test {

class WorkDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void writeFile(const std::string &name, const std::string &text) const;
    std::string readFile(const std::string &name) const;
    bool exists(const std::string &name) const;

    std::string dir;

private:
    std::string previous;
};

// The default "ferrow.cfg" or "ferrow.cal" text of a fresh configuration.
std::string defaultConfigText();
std::string defaultCalibrationText();

} // namespace config_test
