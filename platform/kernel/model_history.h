// What a model records for tests to read (register writes, transfers,
// characters on a line) is kept for the recent past only: a long run, the
// engine's or a fuzzer's, must not grow without bound. Once a record holds
// kHistoryLimit entries, the older half goes, as the sample records do.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace sim {

constexpr size_t kHistoryLimit = size_t(1) << 18;

template <typename T>
void keepRecent(std::vector<T> &history, typename std::vector<T>::value_type entry)
{
    if (history.size() >= kHistoryLimit)
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(kHistoryLimit / 2));
    history.push_back(std::move(entry));
}

} // namespace sim
