// The clock of a run's board as the peers of the run see it: one page of
// shared memory in the board root ("board_clock") that the board writes
// after every move of its clock, and in which each peer (the exporter of a
// run, a soak's exporter) holds the clock at its next due send. So the
// peers send by board time, and what they send is in the board's sockets
// before the board's clock passes its due time: the two share one time
// base however the host schedules them, and the board's clock packets
// arrive on time whatever the machine's load.
//
// Once a peer has sent and moved its hold on, the board stays where it is
// until its process has looked at its sockets (a select or poll that found
// none of them readable), so the engine reads what was sent at the board
// time it was due, not after a stretch in which the host ran something
// else. The other way round likewise: once the board's process has sent
// something to a peer's port (a retransmit request to the exporter), the
// board stays where it is until the peer has looked at what it was sent,
// so the answer comes at the board time it was asked for.
//
// The board's side is the host layer of the daemon's process; a peer is a
// plain program of this machine. Both map the same file; neither blocks the
// other for long: the board ignores the hold of a peer that has ended, or
// that has held it for longer than kMaxHoldHostNs of host time, and waits
// at most kMaxDrainWaitLooks moves of its clock for its process to look at
// its sockets (counted in the process's own steps, not in host time: while
// the host runs something else, the board does not move either).
//
// The page is made only of 32-bit atomic words (the board's 32-bit
// processor has no 64-bit atomics); 64-bit values are read and written
// under a sequence count.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace host {

struct BoardClockPageLayout;

class BoardClockPage {
public:
    static constexpr const char *kFileName = "board_clock";
    static constexpr unsigned kPeerSlots = 4;
    // The board goes on without a peer that holds it this long.
    static constexpr uint64_t kMaxHoldHostNs = 2000000000ull;
    static constexpr uint32_t kMaxDrainWaitLooks = 2000;

    BoardClockPage() = default;
    ~BoardClockPage();
    BoardClockPage(const BoardClockPage &) = delete;
    BoardClockPage &operator=(const BoardClockPage &) = delete;

    // Maps the page file open as fd (read and write), making it the page's
    // size and giving it a fresh layout when it has none; the descriptor
    // may be closed afterwards. false with a reason on failure.
    bool attach(int fd, std::string *error);
    bool attached() const { return page_ != nullptr; }

    // ---- the board's side (one writer: the board's kernel) ------------------
    // A new boot: the board's process, its rate, board time 0; the peers'
    // holds of an earlier boot are dropped.
    void boot(uint32_t pid, double rate);
    // The board's process is now pid (the one that booted it forked).
    void adopt(uint32_t pid);
    // The board stops (its process ends): peers wait for the next boot.
    void halt();
    // Where the clock stands and where the host's clock would have it;
    // wakes a peer waiting for a time the board has reached.
    void publish(uint64_t boardNs, uint64_t hostTargetNs);
    // The latest board time the peers let the clock reach now.
    uint64_t limit(uint64_t boardNs);
    // How many sends the peers have finished so far; read it before a look
    // at the process's sockets, and when the look found none of them
    // readable, report it as drained: the board may then move past them.
    uint32_t sendsFinished() const;
    void socketsDrained(uint32_t sendsBeforeTheLook);
    // The board's process sent a datagram to this UDP port of loopback:
    // when a peer takes what is sent to it there, the board stays where it
    // is until the peer has looked at it.
    void sentToPeer(uint16_t port);

    // ---- a peer's side ----------------------------------------------------------
    struct Reading {
        uint32_t boot = 0;   // changes with every boot; 0 before the first
        bool running = false;
        uint32_t pid = 0;
        double rate = 1.0;
        uint64_t boardNs = 0;
        uint64_t lagNs = 0;  // how far the board is behind the host's clock
    };
    Reading read() const;
    // Takes a free slot for this process; false when all are taken.
    bool join(uint32_t pid);
    // The board may not pass ns until the hold moves; release() lets it go.
    void hold(uint64_t ns);
    void release();
    // What was due up to the board's time has been sent; the board may go on
    // to the next hold once the engine's process has looked at its sockets.
    void sentAndHold(uint64_t nextNs);
    // Waits until the board's time reaches ns, a new boot starts, the
    // board's process sends to this peer's port, or hostTimeoutNs of host
    // time pass; the board's reading then.
    Reading waitFor(uint64_t ns, uint64_t hostTimeoutNs);
    // The UDP port on which this peer takes what the board's process sends
    // it (0: none).
    void takeSendsOn(uint16_t port);
    // How many times the board's process has sent to that port: read it
    // before a look at the socket, and report it as looked at afterwards.
    uint32_t sendsToPeer() const;
    void lookedAtSends(uint32_t sendsBeforeTheLook);

private:
    void setUpAfresh();
    bool peerEnded(unsigned slot, uint32_t pid, uint64_t hostNs);

    BoardClockPageLayout *page_ = nullptr;
    int slot_ = -1;
    // The board's view of each slot: the hold it last saw and since when,
    // and the send it waits to see read, from where and since when.
    uint64_t seenHold_[kPeerSlots] = {};
    uint64_t heldSinceHostNs_[kPeerSlots] = {};
    uint64_t lastLivenessCheckHostNs_[kPeerSlots] = {};
    uint32_t seenSend_[kPeerSlots] = {};
    uint64_t sendPoint_[kPeerSlots] = {};
    uint32_t looksSinceSend_[kPeerSlots] = {};
    bool awaitingDrain_[kPeerSlots] = {};
    // Since when the board waits for the peer to look at what it was sent.
    uint64_t awaitingLookSinceHostNs_[kPeerSlots] = {};
    std::atomic<uint32_t> drained_{0};
};

} // namespace host
