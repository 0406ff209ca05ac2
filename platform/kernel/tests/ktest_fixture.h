// A board with the test module's register block and the test module loaded.
#pragma once

#include "platform/kernel/sim_kernel.h"
#include "platform/kernel/tests/ktest.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <vector>

namespace ktest {

// The kernel's own error numbers, as module entries return them.
constexpr int ERESTARTSYS = 512;
constexpr int kPollIn = 0x0001;
constexpr int kPollRdNorm = 0x0040;

// Register block that raises and lowers lines on the module's command.
class LineDevice : public sim::RegisterBlock {
public:
    explicit LineDevice(sim::Board &board) : board_(board)
    {
        board_.mapRegisters(KTEST_REGS_PHYS, 0x10, sim::Endian::Big, this, "ktest");
    }
    uint32_t read(uint32_t, unsigned) override { return 0; }
    void write(uint32_t off, unsigned, uint32_t value) override
    {
        if (off == KTEST_REG_RAISE)
            board_.raise(value);
        else if (off == KTEST_REG_LOWER)
            board_.lower(value);
    }

private:
    sim::Board &board_;
};

// Log lines in order, without the others (time stamps, load messages).
inline std::vector<std::string> lines(const sim::Kernel &k)
{
    std::vector<std::string> out;
    for (const auto &l : k.log())
        if (l.text.rfind("ktest:", 0) != 0)
            out.push_back(l.text);
    return out;
}

class KtestFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(k.insmod("ktest.o"), 0) << k.logText();
        k.mknod("/dev/ktest", static_cast<unsigned>(k.majorOf(KTEST_DEVICE_NAME)), 0);
        fd = k.open("/dev/ktest");
        ASSERT_GE(fd, 0);
        k.clearLog();
    }

    sim::Kernel k;
    LineDevice device{k.board()};
    int fd = -1;
};

} // namespace ktest
