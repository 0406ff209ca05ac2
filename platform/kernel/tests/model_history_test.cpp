#include "platform/kernel/model_history.h"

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

} // namespace
