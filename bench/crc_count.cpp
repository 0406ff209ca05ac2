// Instructions per byte of the CRC engine, the plain table-driven loop and a
// memcpy, counted by callgrind over the same bytes in one run. Run under
//   valgrind --tool=callgrind crc_count
// each measured stretch is one dump ("crc_engine", "plain_loop", "memcpy"),
// whose total over kBytes is the figure (tools/measure.sh reads them).
// Outside callgrind it only checks that both CRCs agree on the check value.
#include <valgrind/callgrind.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/plain_crc.h"
#include "core/crc_engine.h"

namespace {

constexpr int kBytes = 1 << 20;

} // namespace

int main()
{
    // The published check value of CRC-32/MPEG-2 over "123456789".
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    crc_engine engine;
    engine.init(32);
    benchtools::PlainCrc32 plain;
    if (engine.compute(check, 9, true) != 0x0376E6E7u || plain.compute(check, 9) != 0x0376E6E7u) {
        fprintf(stderr, "crc_count: the CRCs disagree with the check value\n");
        return 1;
    }

    std::vector<uint8_t> data(kBytes), copy(kBytes);
    for (int i = 0; i < kBytes; ++i)
        data[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 31 + 7);
    volatile uint32_t sink = 0;

    CALLGRIND_ZERO_STATS;
    sink = engine.compute(data.data(), kBytes, true);
    CALLGRIND_DUMP_STATS_AT("crc_engine");
    sink = plain.compute(data.data(), kBytes);
    CALLGRIND_DUMP_STATS_AT("plain_loop");
    memcpy(copy.data(), data.data(), kBytes);
    CALLGRIND_DUMP_STATS_AT("memcpy");

    printf("crc_count: %d bytes, crc %08x, copy %s\n", kBytes, static_cast<unsigned>(sink),
           memcmp(copy.data(), data.data(), kBytes) == 0 ? "equal" : "DIFFERENT");
    return 0;
}
