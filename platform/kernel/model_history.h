// What a model records for tests to read (register writes, transfers,
// characters on a line) is kept for the recent past only: a long run, the
// engine's or a fuzzer's, must not grow without bound. Once a record holds
// historyLimit() entries, the older half goes, as the sample records do.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

namespace sim {

constexpr size_t kHistoryLimit = size_t(1) << 18;
// What a run's board keeps: no test reads its records, and a soak judges
// the memory of the daemon's process, which records filling up to
// kHistoryLimit over the first hours of board time would hide.
constexpr size_t kRunHistoryLimit = 1024;

// The limit now: kHistoryLimit, or what the board's set-up chose.
inline std::atomic<size_t> &historyLimitSetting()
{
    static std::atomic<size_t> limit{kHistoryLimit};
    return limit;
}
inline size_t historyLimit() { return historyLimitSetting().load(std::memory_order_relaxed); }
inline void setHistoryLimit(size_t entries) { historyLimitSetting().store(entries < 2 ? 2 : entries); }

template <typename T>
void keepRecent(std::vector<T> &history, typename std::vector<T>::value_type entry)
{
    const size_t limit = historyLimit();
    if (history.size() >= limit)
        history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(limit / 2));
    history.push_back(std::move(entry));
}

} // namespace sim
