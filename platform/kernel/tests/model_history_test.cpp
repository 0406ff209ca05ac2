#include "platform/kernel/model_history.h"
#include "platform/kernel/sim_gpio4xx.h"
#include "platform/kernel/sim_kernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(ModelHistory, AFullRecordDropsItsOlderHalfAndKeepsTheOrder)
{
    std::vector<uint64_t> record;
    for (uint64_t i = 0; i < sim::kHistoryLimit; i++)
        sim::keepRecent(record, i);
    ASSERT_EQ(record.size(), sim::kHistoryLimit);
    EXPECT_EQ(record.front(), 0u);

    sim::keepRecent(record, sim::kHistoryLimit);
    ASSERT_EQ(record.size(), sim::kHistoryLimit / 2 + 1);
    for (size_t i = 0; i < record.size(); i++)
        ASSERT_EQ(record[i], sim::kHistoryLimit / 2 + i) << i;
}

TEST(ModelHistory, ALongRunStaysWithinTheLimit)
{
    struct Write {
        uint64_t timeNs;
        uint32_t offset;
        uint32_t value;
    };
    std::vector<Write> record;
    for (uint32_t i = 0; i < 5 * sim::kHistoryLimit; i++)
        sim::keepRecent(record, {i, i & 0xFC, i});
    EXPECT_LE(record.size(), sim::kHistoryLimit);
    EXPECT_EQ(record.back().value, 5 * sim::kHistoryLimit - 1);
    EXPECT_EQ(record.back().timeNs + 1 - record.front().timeNs, record.size());
}

// The limit a board's set-up chose, for one test.
class HistoryLimit {
public:
    explicit HistoryLimit(size_t entries) { sim::setHistoryLimit(entries); }
    ~HistoryLimit() { sim::setHistoryLimit(sim::kHistoryLimit); }
};

// A run's board keeps short records (its memory is the daemon's process's),
// every model's alike: the GPIO controller's record of its writes too, which
// once grew with every write.
TEST(ModelHistory, EveryRecordKeepsTheLimitTheBoardsSetUpChose)
{
    HistoryLimit limit(16);
    sim::Kernel k;
    for (uint32_t i = 0; i < 100; i++)
        k.board().busWrite(sim::Gpio4xx::kBase + sim::Gpio4xx::OR, 4, i, true);
    const auto &writes = k.gpio().writes();
    EXPECT_LE(writes.size(), 16u);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().value, 99u);

    // A record longer than a limit chosen later comes down to it.
    std::vector<uint32_t> record(100);
    sim::keepRecent(record, 100u);
    EXPECT_EQ(record.size(), 9u);
    EXPECT_EQ(record.back(), 100u);
}

} // namespace
