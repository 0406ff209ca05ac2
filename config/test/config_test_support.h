// A test's own board with the process working in its "/mnt/flash", written
// to freely: these tests are about the files, not the flash's protection.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "config/ferrow_config.h"
#include "platform/host/board_shell.h"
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

// The "ferrow.cfg" text of a configuration, or with calibration its
// "ferrow.cal" text, as a save writes it.
std::string formattedText(ferrow_config &config, bool calibration);

// The default "ferrow.cfg" or "ferrow.cal" text of a fresh configuration.
std::string defaultConfigText();
std::string defaultCalibrationText();

// Holds the writer inside "cat /proc/flash_write_enable" until released,
// and calls atSaveEnd when it reads "/proc/flash_write_disable", the last
// step of a save.
class FlashGate {
public:
    explicit FlashGate(std::function<void()> atSaveEnd = nullptr)
    {
        host::KernelShellHooks hooks;
        hooks.readProc = [this, atSaveEnd](const std::string &name, std::string &text) {
            text.clear();
            if (name == "flash_write_enable") {
                std::unique_lock<std::mutex> l(m_);
                entered_ = true;
                cv_.notify_all();
                cv_.wait(l, [this] { return open_; });
            }
            if (name == "flash_write_disable" && atSaveEnd)
                atSaveEnd();
            return name == "flash_write_enable" || name == "flash_write_disable";
        };
        host::setKernelShellHooks(hooks);
    }
    ~FlashGate()
    {
        release();
        host::setKernelShellHooks(host::KernelShellHooks());
    }
    bool waitUntilEntered()
    {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::seconds(20), [this] { return entered_; });
    }
    void release()
    {
        std::lock_guard<std::mutex> l(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool open_ = false;
};

} // namespace config_test
