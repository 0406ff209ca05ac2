// The run board's clock page between the board and a peer: each maps the
// same file, as the daemon's process and the exporter do.
#include "platform/host/board_clock_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

constexpr uint64_t kNone = UINT64_MAX;

class PageFile {
public:
    PageFile()
    {
        char name[] = "/tmp/ferrow-clock-page-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        close(fd);
    }
    ~PageFile() { unlink(path_.c_str()); }
    const std::string &path() const { return path_; }

    void attach(host::BoardClockPage &page) const
    {
        const int fd = open(path_.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        std::string error;
        ASSERT_TRUE(page.attach(fd, &error)) << error;
        close(fd);
    }

private:
    std::string path_;
};

// A board booted on the page and a peer of this process in a slot.
struct BoardAndPeer : testing::Test {
    void SetUp() override
    {
        file.attach(board);
        file.attach(peer);
        board.boot(uint32_t(getpid()), 1.0);
        ASSERT_TRUE(peer.join(uint32_t(getpid())));
    }

    PageFile file;
    host::BoardClockPage board;
    host::BoardClockPage peer;
};

TEST_F(BoardAndPeer, APeerHoldsTheBoardAtItsNextSendUntilItLetsGo)
{
    EXPECT_EQ(board.limit(0), kNone);  // a peer that joined holds nothing yet
    peer.hold(100);
    EXPECT_EQ(board.limit(0), 100u);
    EXPECT_EQ(board.limit(100), 100u);  // there: held
    peer.release();
    EXPECT_EQ(board.limit(100), kNone);
}

// Once the peer has sent and moved on, the board stays at the send until the
// engine's process has looked at its sockets after it, or has looked long
// enough without finding them empty.
TEST_F(BoardAndPeer, AfterASendTheBoardStaysUntilTheSocketsWereLookedAt)
{
    peer.hold(100);
    EXPECT_EQ(board.limit(100), 100u);
    const uint32_t beforeTheSend = board.sendsFinished();
    peer.sentAndHold(200);
    EXPECT_EQ(board.limit(100), 100u);
    board.socketsDrained(beforeTheSend);  // a look that began before the send
    EXPECT_EQ(board.limit(100), 100u);
    board.socketsDrained(board.sendsFinished());
    EXPECT_EQ(board.limit(100), 200u);

    peer.sentAndHold(300);
    for (uint32_t i = 0; i < host::BoardClockPage::kMaxDrainWaitLooks; ++i)
        ASSERT_EQ(board.limit(200), 200u) << "look " << i;
    EXPECT_EQ(board.limit(200), 300u);
}

// The other way round: what the board's process sends to the peer's port
// (a retransmit request) holds the board where it is until the peer has
// looked at it, and wakes a peer that waits for its next send's time.
TEST_F(BoardAndPeer, WhatTheBoardSendsToAPeerHoldsTheBoardUntilThePeerLooked)
{
    peer.hold(500);
    peer.takeSendsOn(4000);
    board.sentToPeer(4001);  // another port: nobody's
    EXPECT_EQ(board.limit(100), 500u);

    host::BoardClockPage::Reading seen;
    const auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] { seen = peer.waitFor(500, 60000000000ull); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    board.publish(100, 100);
    board.sentToPeer(4000);
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "woken by the send";
    EXPECT_EQ(seen.boardNs, 100u);
    EXPECT_EQ(board.limit(100), 100u) << "held where it stands";
    EXPECT_EQ(board.limit(100), 100u);

    const uint32_t beforeTheLook = peer.sendsToPeer();
    board.sentToPeer(4000);  // arrives during the look
    peer.lookedAtSends(beforeTheLook);
    EXPECT_EQ(board.limit(120), 120u) << "the second send is not looked at yet";
    peer.lookedAtSends(peer.sendsToPeer());
    EXPECT_EQ(board.limit(120), 500u);
}

TEST_F(BoardAndPeer, TheHoldOfAPeerThatHasEndedIsIgnored)
{
    peer.release();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        host::BoardClockPage own;
        file.attach(own);
        own.join(uint32_t(getpid()));
        own.hold(50);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(board.limit(60), kNone);
}

TEST_F(BoardAndPeer, APeerThatWaitsWakesWhenTheBoardReachesItsHold)
{
    peer.hold(100);
    board.limit(0);  // the board has seen the hold
    host::BoardClockPage::Reading seen;
    auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] { seen = peer.waitFor(100, 60000000000ull); });
    board.publish(50, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    board.publish(100, 120);
    waiter.join();
    EXPECT_TRUE(seen.running);
    EXPECT_EQ(seen.boardNs, 100u);
    EXPECT_EQ(seen.lagNs, 20u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "woken, not timed out";
}

TEST_F(BoardAndPeer, ANewBootDropsTheHoldsAndAHaltStopsTheClock)
{
    peer.hold(100);
    const uint32_t firstBoot = peer.read().boot;
    board.boot(uint32_t(getpid()), 20.0);
    EXPECT_EQ(board.limit(0), kNone);
    const host::BoardClockPage::Reading r = peer.read();
    EXPECT_NE(r.boot, firstBoot);
    EXPECT_EQ(r.rate, 20.0);
    EXPECT_TRUE(r.running);
    board.halt();
    EXPECT_FALSE(peer.read().running);
}

TEST(BoardClockPage, AFreshFileHoldsNothingAndShowsNoBoard)
{
    PageFile file;
    host::BoardClockPage peer, board;
    file.attach(peer);
    ASSERT_TRUE(peer.join(uint32_t(getpid())));
    EXPECT_FALSE(peer.read().running);
    file.attach(board);
    EXPECT_EQ(board.limit(0), kNone);
}

// A page another layout left (the other byte order, as an emulated build's
// beside a native one; a maker that ended while setting it up) is set up
// afresh, not waited for.
TEST(BoardClockPage, APageLeftInAnotherLayoutIsSetUpAfresh)
{
    struct Case {
        const char *name;
        uint32_t magic;
    };
    const Case cases[] = {
        {"the other byte order", 0x6b6c6366},
        {"a maker that ended while setting it up", 0x66636c73},
        {"anything else", 0xdeadbeef},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PageFile file;
        std::vector<uint32_t> junk(256, 0x5a5a5a5a);
        junk[0] = c.magic;
        {
            const int fd = open(file.path().c_str(), O_WRONLY);
            ASSERT_EQ(write(fd, junk.data(), junk.size() * 4), ssize_t(junk.size() * 4));
            close(fd);
        }
        host::BoardClockPage board, peer;
        file.attach(board);
        file.attach(peer);
        EXPECT_FALSE(peer.read().running);
        EXPECT_EQ(board.limit(0), kNone);
        ASSERT_TRUE(peer.join(uint32_t(getpid())));
        board.boot(uint32_t(getpid()), 1.0);
        peer.hold(100);
        EXPECT_EQ(board.limit(0), 100u);
    }
}

} // namespace
