// The CRC engine's speed against a plain table-driven loop and a memcpy over
// the same bytes, in one run. A program to run by hand (tools/measure.sh),
// not a test: speed is no pass or fail of the suite.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/plain_crc.h"
#include "core/crc_engine.h"

namespace {

// Sizes: one E2X segment's worth, and one large FM data payload.
constexpr int kSmall = 1400;
constexpr int kLarge = 65536;

std::vector<uint8_t> bytes(int n)
{
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 31 + 7);
    return v;
}

void CrcEngine32(benchmark::State &state)
{
    const auto data = bytes(static_cast<int>(state.range(0)));
    crc_engine crc;
    crc.init(32);
    for (auto _ : state)
        benchmark::DoNotOptimize(crc.compute(data.data(), static_cast<int>(data.size()), true));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(CrcEngine32)->Arg(kSmall)->Arg(kLarge);

void PlainTableLoop32(benchmark::State &state)
{
    const auto data = bytes(static_cast<int>(state.range(0)));
    benchtools::PlainCrc32 crc;
    for (auto _ : state)
        benchmark::DoNotOptimize(crc.compute(data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(PlainTableLoop32)->Arg(kSmall)->Arg(kLarge);

void Memcpy(benchmark::State &state)
{
    const auto from = bytes(static_cast<int>(state.range(0)));
    std::vector<uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(Memcpy)->Arg(kSmall)->Arg(kLarge);

} // namespace

BENCHMARK_MAIN();
