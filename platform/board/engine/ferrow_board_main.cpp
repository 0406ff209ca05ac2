// Boots the daemon's whole board on this machine, as a run does, and tells
// what came up: the board root and its files, the clock's rate, the modules
// and devices. With --measure it also measures how closely the board clock
// keeps its rate to the host's over a stretch of host time (a benchmark).
//
// With --clock it boots nothing: it reads the clock page of the board that
// runs in the root (the daemon's) and tells its time and how far it is
// behind the host's clock, then the board's record (run_record.h).
//
//   ferrow_board [--rate N] [--prepare] [--measure SECONDS] [--clock]
#include "platform/host/board_clock.h"
#include "platform/host/board_files.h"
#include "platform/host/board_root.h"
#include "platform/host/kernel_link.h"
#include "platform/host/run_clock.h"
#include "run_record.h"
#include "platform/kernel/sim_kernel.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

int usage()
{
    fprintf(stderr, "usage: ferrow_board [--rate N] [--prepare] [--measure SECONDS] [--clock]\n");
    return 2;
}

double hostSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double boardSeconds()
{
    uint64_t ns = 0;
    host::boardTimeNs(&ns);
    return double(ns) / 1e9;
}

// Board time over host time while the process sleeps and while it turns
// (reads the clock without waiting), as a daemon's main loop does both.
void measure(double seconds)
{
    for (const char *how : {"sleeping", "turning"}) {
        const double host0 = hostSeconds(), board0 = boardSeconds();
        while (hostSeconds() - host0 < seconds) {
            if (how[0] == 's')
                usleep(10000);
            else
                boardSeconds();
        }
        const double host = hostSeconds() - host0, board = boardSeconds() - board0;
        printf("board: %s, %.6f s of board time in %.6f s of host time: %.4f times (rate %g)\n", how, board, host,
               board / host, host::runClockRate());
    }
}

// One line: the running board's time, its rate and its lag.
int tellClock(const std::string &root)
{
    host::BoardClockPage page;
    std::string error;
    if (!host::attachRunClockPage(page, root, &error)) {
        fprintf(stderr, "board: %s\n", error.c_str());
        return 1;
    }
    const host::BoardClockPage::Reading r = page.read();
    if (!r.running) {
        printf("board: not running\n");
        return 0;
    }
    printf("board: time %.3f s at %g times the host's, %.3f s behind\n", double(r.boardNs) / 1e9, r.rate,
           double(r.lagNs) / 1e9);
    std::ifstream record(root + "/" + board::RunRecord::kFileName);
    std::string line;
    if (std::getline(record, line))
        printf("board: record %s\n", line.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    bool prepareOnly = false;
    bool clockOnly = false;
    double measureSeconds = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
            setenv("FERROW_BOARD_RATE", argv[++i], 1);
        } else if (strcmp(argv[i], "--prepare") == 0) {
            prepareOnly = true;
        } else if (strcmp(argv[i], "--measure") == 0 && i + 1 < argc) {
            measureSeconds = atof(argv[++i]);
        } else if (strcmp(argv[i], "--clock") == 0) {
            clockOnly = true;
        } else {
            return usage();
        }
    }
    const std::string root = host::boardRoot();
    if (clockOnly)
        return tellClock(root);
    std::string error;
    if (!host::furnishBoardRoot(root, &error)) {
        fprintf(stderr, "board: %s\n", error.c_str());
        return 1;
    }
    if (prepareOnly)
        return 0;

    uint64_t bootNs = 0;
    if (!host::boardTimeNs(&bootNs) || !sim::Kernel::current()) {
        fprintf(stderr, "board: the board did not boot\n");
        return 1;
    }
    sim::Kernel &k = *sim::Kernel::current();
    printf("board: root %s\n", root.c_str());
    printf("board: clock at %g times the host's\n", host::runClockRate());
    std::string modules;
    for (const auto &m : k.loadedModules())
        modules += " " + m;
    printf("board: modules loaded:%s\n", modules.c_str());
    for (const auto &d : k.charDevices())
        printf("board: device %u %s\n", d.major, d.name.c_str());
    for (const auto &line : k.log())
        printf("board: kernel: %s\n", line.text.c_str());
    if (measureSeconds > 0)
        measure(measureSeconds);
    fflush(stdout);
    return k.logContains("BUG:") ? 1 : 0;
}
