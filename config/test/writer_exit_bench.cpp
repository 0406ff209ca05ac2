// How much processor time the configuration's destructor uses while it waits
// for a save that the flash holds up: a wait that sleeps uses next to none,
// a polling loop most of it. A benchmark, run by hand, not by the suite:
//
//   config_writer_exit_bench [hold_ms]
//
// prints the time used and exits with 1 when the wait used more than a third
// of the hold.
#include "config/ferrow_config.h"
#include "config/test/config_test_support.h"
#include "platform/host/test_support/board_fixture.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char **argv)
{
    const long holdMs = argc > 1 ? std::atol(argv[1]) : 300;
    host::test::TemporaryBoardRoot board;
    board.write("/proc/flash_write_enable", "");
    board.write("/proc/flash_write_disable", "");
    if (chdir("/mnt/flash") != 0) {
        std::perror("chdir /mnt/flash");
        return 2;
    }

    config_test::FlashGate gate;
    auto *config = new ferrow_config(true);
    config->initialize_writeConfigValues_worker_thread();
    // Handed over as the main loop does, turn after turn, until taken.
    config->writeConfigValues();
    for (int turn = 0; turn < 20000 && (config->getChangeFlags() & CFG_CHANGE_SAVE); ++turn) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        config->writeConfigValues();
    }
    if (!gate.waitUntilEntered()) {
        std::fprintf(stderr, "the save never reached the flash\n");
        return 2;
    }

    std::thread exiting([config] { delete config; });
    clockid_t clock;
    if (pthread_getcpuclockid(exiting.native_handle(), &clock) != 0) {
        std::fprintf(stderr, "no processor clock for the exiting thread\n");
        gate.release();
        exiting.join();
        return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    struct timespec cpu;
    clock_gettime(clock, &cpu);
    gate.release();
    exiting.join();

    const long usedMs = cpu.tv_sec * 1000 + cpu.tv_nsec / 1000000;
    std::printf("exit wait: %ld ms of processor time while the save was held %ld ms\n", usedMs, holdMs);
    return usedMs * 3 > holdMs ? 1 : 0;
}
