// A run's board and a peer of the run keep one time base through the board's
// clock page: what the peer sends at a board time, the board's process reads
// at exactly that board time, however this machine schedules the two.
#include "platform/host/board_clock.h"
#include "platform/host/kernel_link.h"
#include "platform/host/run_clock.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/host/test_support/free_ports.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using host::test::BoardTest;

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kHostSecond = 1000000000;
// Wider than the most one step of the board's clock moves it.
constexpr uint64_t kSpacing = 10 * kMs;
constexpr int kSends = 30;

uint64_t boardMonotonicNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// The daemon's side in a child: a board that follows the host's clock at
// rate 20, and a main loop that selects without waiting and reads what the
// select shows. Exits 0 when every datagram was read at the board time it
// carries, 2 when one was not, 3 when they stopped coming.
[[noreturn]] void runTheBoardsSide(uint16_t port, int ready)
{
    setenv("FERROW_BOARD_RATE", "20", 1);
    host::setBootClock(host::BootClock::Host);
    host::setBootOnDemand(true);
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in at = loopback(port);
    if (s < 0 || bind(s, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0)
        _exit(4);
    fcntl(s, F_SETFL, O_NONBLOCK);
    const uint64_t giveUp = boardMonotonicNs() + 3600 * 1000 * kMs;
    if (write(ready, "r", 1) != 1)
        _exit(4);
    int got = 0, late = 0;
    while (got < kSends) {
        fd_set r;
        FD_ZERO(&r);
        FD_SET(s, &r);
        struct timeval none = {0, 0};
        if (select(s + 1, &r, nullptr, nullptr, &none) > 0) {
            uint64_t due = 0;
            if (recv(s, &due, sizeof due, 0) == ssize_t(sizeof due)) {
                late += boardMonotonicNs() != due;
                ++got;
            }
        }
        if (boardMonotonicNs() > giveUp)
            _exit(3);
    }
    _exit(late == 0 ? 0 : 2);
}

TEST_F(BoardTest, APeersSendsAreReadAtTheBoardTimeTheyWereDue)
{
    const uint16_t port = host::test::freeLoopbackPorts(1)[0];
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        runTheBoardsSide(port, ready[1]);
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the board's side did not start";
    close(ready[0]);

    // The peer: this process, by the page of the board the child booted.
    host::BoardClockPage page;
    std::string error;
    ASSERT_TRUE(host::attachRunClockPage(page, board.path(), &error)) << error;
    ASSERT_TRUE(page.join(uint32_t(getpid())));
    host::BoardClockPage::Reading r = page.read();
    ASSERT_TRUE(r.running);
    // Held where it stands, then the first send a step's width ahead.
    page.hold(r.boardNs);
    uint64_t due = page.read().boardNs + kSpacing;
    page.hold(due);

    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = loopback(port);
    for (int i = 0; i < kSends; ++i) {
        r = page.waitFor(due, 60 * kHostSecond);
        ASSERT_GE(r.boardNs, due) << "send " << i << ": the board never got there";
        ASSERT_EQ(sendto(s, &due, sizeof due, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to),
                  ssize_t(sizeof due));
        due += kSpacing;
        page.sentAndHold(due);
    }
    page.release();
    close(s);

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a datagram was read after its board time; 3: they stopped coming";
}

} // namespace
