// The board's one clock as the daemon's process sees it. Its time of day,
// its monotonic clock, its sleeps and the time-outs of its select and poll
// all follow the simulated board's clock: moved by hand on a test's board
// (where a wait moves it on instead of waiting), the host's clock times a
// rate on a run's board. Without a board (a test that made no kernel) the
// machine's clock stands in.
#pragma once

#include <cstdint>

namespace host {

// The time of day of a test's board at power-on: 2026-01-01 00:00:00 UTC.
constexpr int64_t kTestBoardEpochNs = 1767225600ll * 1000000000ll;

// The board's time of day is this epoch plus board time.
void setBoardEpochNs(int64_t ns);
int64_t boardEpochNs();

// Board time that every select and poll of the process costs on a test's
// board (0 at boot), so a main loop that never blocks still moves time.
void setTurnCostNs(uint32_t ns);
uint32_t turnCostNs();

// Back to a freshly booted test board: the test epoch, no turn cost.
void resetBoardClock();

// Board time now, in nanoseconds since power-on; false when the process has
// no board.
bool boardTimeNs(uint64_t *ns);

// True while a run's board is more than a wait's slice (1 ms of host time)
// behind the host's clock and free to catch up (no peer holds it): a wait
// then takes no host time until it has.
bool boardCatchingUp();

// The process looks at its descriptors (a select or poll) or waits: on a
// run's board the clock may move its turn's stretch from here
// (sim::KernelOptions::maxTurnNs).
void boardLooked();

// Sleeps ns of board time, as nanosleep does: 0, or -1 with errno EINTR and
// *remainingNs set when a signal ended it.
int boardSleep(uint64_t ns, uint64_t *remainingNs);

// seconds and nanoseconds as one count, held at a century (longer waits
// would overflow the board clock; none ends sooner for it).
uint64_t secondsToNs(uint64_t seconds, uint64_t ns);

} // namespace host
