// A fresh board for each test: a temporary board root with the board's files
// at boot (the DSP images in the flash, the console FIFO "/tmp/stdin" held
// open as the run command holds it, "/tmp/stdout", "/proc/link_up"), a
// freshly booted board state (flash read-only, eth0 as at boot, no scripts,
// empty syslog, no device descriptors, the test epoch and no turn cost on
// the clock), and the root removed again afterwards, the process's board
// then the one it was before (a later test's paths never land in a removed
// directory). No kernel is
// booted on demand: a test that needs one makes its own sim::Kernel, whose
// clock it drives by hand. Tests in separate processes never share a
// root, so they run in parallel.
#pragma once

#include <gtest/gtest.h>
#include <string>

namespace host {
namespace test {

class TemporaryBoardRoot {
public:
    // Makes the directory and, when activate, makes it this process's board.
    explicit TemporaryBoardRoot(bool activate = true);
    ~TemporaryBoardRoot();
    TemporaryBoardRoot(const TemporaryBoardRoot &) = delete;
    TemporaryBoardRoot &operator=(const TemporaryBoardRoot &) = delete;

    // Makes this root the process's board (as at boot).
    void activate() const;

    const std::string &path() const { return root_; }

    // The file on this machine that the board path names.
    std::string file(const std::string &boardPath) const;

    // Test set-up and inspection, past the board's own rules (a read-only
    // flash does not stop them). Writing creates missing directories.
    void write(const std::string &boardPath, const std::string &text) const;
    std::string read(const std::string &boardPath) const;
    bool exists(const std::string &boardPath) const;

private:
    std::string root_;
    std::string previousRoot_; // the process's board before this one
    std::string previousCwd_;
    int console_ = -1;  // "/tmp/stdin" held open, as the run command holds it
};

// A gtest fixture with its own board.
class BoardTest : public ::testing::Test {
protected:
    TemporaryBoardRoot board;
};

} // namespace test
} // namespace host
