#include "platform/host/board_clock_page.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace host {

using Word = std::atomic<uint32_t>;
static_assert(Word::is_always_lock_free, "the page's words are shared between processes");

// A 64-bit value as two words under a sequence count: odd while written.
struct SharedTime {
    Word seq;
    Word hi;
    Word lo;
};

struct PeerSlot {
    Word pid;      // 0: free
    Word waiting;  // the peer sleeps until the board reaches its hold
    Word sent;     // sendsFinished when the peer last finished a send
    SharedTime hold;
};

// What the board's process sent to a peer's port; after the slots, so a
// page file of an earlier build only grows.
struct PeerPort {
    Word port;    // 0: none
    Word sends;   // datagrams the board's process sent to it
    Word looked;  // of those, how many the peer has looked at
};

struct BoardClockPageLayout {
    Word magic;
    Word boot;
    Word running;
    Word pid;
    Word rateMilli;
    Word wake;  // the futex the peers sleep on
    Word sends; // sends finished by all peers
    SharedTime board;
    SharedTime target;
    PeerSlot slots[BoardClockPage::kPeerSlots];
    PeerPort ports[BoardClockPage::kPeerSlots];
};

namespace {

constexpr uint32_t kMagic = 0x66636c6b;  // "fclk"
constexpr uint32_t kMagicSettingUp = 0x66636c73;
constexpr unsigned kSetUpWaitTries = 100000;
constexpr uint64_t kReleased = UINT64_MAX;
constexpr uint64_t kLivenessCheckHostNs = 100000000;

uint64_t hostNow()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Every access is sequentially consistent: the sequence count's odd value
// is seen before the halves change and its next even value after, without
// fences (which the thread sanitizer cannot follow).
void store(SharedTime &t, uint64_t v)
{
    const uint32_t s = t.seq.load();
    t.seq.store(s + 1);
    t.hi.store(uint32_t(v >> 32));
    t.lo.store(uint32_t(v));
    t.seq.store(s + 2);
}

// One try: false while the writer is inside.
bool tryLoad(const SharedTime &t, uint64_t *v)
{
    const uint32_t s1 = t.seq.load();
    if (s1 & 1)
        return false;
    const uint64_t value = (uint64_t(t.hi.load()) << 32) | t.lo.load();
    if (t.seq.load() != s1)
        return false;
    *v = value;
    return true;
}

// Waits out a writer that another process may have been stopped inside.
uint64_t load(const SharedTime &t)
{
    uint64_t v = 0;
    for (unsigned tries = 0; !tryLoad(t, &v); ++tries) {
        if (tries > 64)
            sched_yield();
    }
    return v;
}

void futexWake(Word *w)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(w), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void futexWait(Word *w, uint32_t seen, uint64_t ns)
{
    struct timespec ts = {time_t(ns / 1000000000u), long(ns % 1000000000u)};
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(w), FUTEX_WAIT, seen, &ts, nullptr, 0);
}

bool processGone(uint32_t pid)
{
    return pid != 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

BoardClockPage::~BoardClockPage()
{
    if (page_) {
        if (slot_ >= 0)
            page_->slots[slot_].pid.store(0);
        munmap(page_, sizeof(BoardClockPageLayout));
    }
}

bool BoardClockPage::attach(int fd, std::string *error)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || (size_t(st.st_size) < sizeof(BoardClockPageLayout) &&
                                ftruncate(fd, off_t(sizeof(BoardClockPageLayout))) != 0)) {
        *error = std::string("cannot size the board clock page: ") + strerror(errno);
        return false;
    }
    void *p = mmap(nullptr, sizeof(BoardClockPageLayout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        *error = std::string("cannot map the board clock page: ") + strerror(errno);
        return false;
    }
    page_ = static_cast<BoardClockPageLayout *>(p);
    // A page not in this layout (a fresh file, reading as zeroes; one left
    // by a program of the other byte order, as a build run under the
    // emulator beside a native one; one whose maker ended while setting it
    // up) is set up afresh: no board has booted, no peer holds it. A page
    // another process is setting up now is waited for, for a while.
    for (unsigned tries = 0;; ++tries) {
        uint32_t seen = page_->magic.load();
        if (seen == kMagic)
            return true;
        if (seen == kMagicSettingUp && tries < kSetUpWaitTries) {
            sched_yield();
            continue;
        }
        if (page_->magic.compare_exchange_strong(seen, kMagicSettingUp)) {
            setUpAfresh();
            page_->magic.store(kMagic);
            return true;
        }
    }
}

void BoardClockPage::setUpAfresh()
{
    page_->boot.store(0);
    page_->running.store(0);
    page_->pid.store(0);
    page_->rateMilli.store(1000);
    page_->wake.store(0);
    page_->sends.store(0);
    for (SharedTime *t : {&page_->board, &page_->target})
        t->seq.store(0);
    store(page_->board, 0);
    store(page_->target, 0);
    for (PeerSlot &s : page_->slots) {
        s.hold.seq.store(0);
        s.pid.store(0);
        s.waiting.store(0);
        s.sent.store(0);
        store(s.hold, kReleased);
    }
    for (PeerPort &p : page_->ports) {
        p.port.store(0);
        p.sends.store(0);
        p.looked.store(0);
    }
}

void BoardClockPage::boot(uint32_t pid, double rate)
{
    page_->running.store(0);
    for (PeerSlot &s : page_->slots)
        store(s.hold, kReleased);
    for (unsigned i = 0; i < kPeerSlots; ++i) {
        seenHold_[i] = kReleased;
        seenSend_[i] = page_->slots[i].sent.load();
        awaitingDrain_[i] = false;
        page_->ports[i].looked.store(page_->ports[i].sends.load());
        awaitingLookSinceHostNs_[i] = 0;
    }
    drained_.store(page_->sends.load());
    store(page_->board, 0);
    store(page_->target, 0);
    page_->pid.store(pid);
    page_->rateMilli.store(uint32_t(rate * 1000.0 + 0.5));
    uint32_t next = page_->boot.load() + 1;
    page_->boot.store(next ? next : 1);
    page_->running.store(1);
    page_->wake.fetch_add(1);
    futexWake(&page_->wake);
}

void BoardClockPage::adopt(uint32_t pid)
{
    page_->pid.store(pid);
}

void BoardClockPage::halt()
{
    page_->running.store(0);
    page_->wake.fetch_add(1);
    futexWake(&page_->wake);
}

void BoardClockPage::publish(uint64_t boardNs, uint64_t hostTargetNs)
{
    store(page_->board, boardNs);
    store(page_->target, hostTargetNs);
    bool wake = false;
    for (unsigned i = 0; i < kPeerSlots; ++i) {
        PeerSlot &s = page_->slots[i];
        if (s.waiting.load() && seenHold_[i] <= boardNs)
            wake = true;
    }
    if (wake) {
        page_->wake.fetch_add(1);
        futexWake(&page_->wake);
    }
}

// Whether the peer's process has ended, asked now and then; its slot is
// free again then.
bool BoardClockPage::peerEnded(unsigned slot, uint32_t pid, uint64_t hostNs)
{
    if (hostNs - lastLivenessCheckHostNs_[slot] <= kLivenessCheckHostNs)
        return false;
    lastLivenessCheckHostNs_[slot] = hostNs;
    if (!processGone(pid))
        return false;
    uint32_t expected = pid;
    page_->slots[slot].pid.compare_exchange_strong(expected, 0);
    return true;
}

uint64_t BoardClockPage::limit(uint64_t boardNs)
{
    uint64_t limit = kReleased;
    for (unsigned i = 0; i < kPeerSlots; ++i) {
        PeerSlot &s = page_->slots[i];
        const uint32_t pid = s.pid.load(std::memory_order_relaxed);
        if (pid == 0)
            continue;
        // A hold being moved counts as where it was: the board waits a
        // little longer, never passes a send.
        uint64_t hold = seenHold_[i];
        tryLoad(s.hold, &hold);
        const uint32_t sent = s.sent.load();
        if (sent != seenSend_[i]) {
            // Sent at the hold the board stood at: it stays there until the
            // engine has looked at its sockets.
            seenSend_[i] = sent;
            sendPoint_[i] = seenHold_[i] < boardNs ? seenHold_[i] : boardNs;
            looksSinceSend_[i] = 0;
            awaitingDrain_[i] = true;
        }
        if (hold != seenHold_[i]) {
            seenHold_[i] = hold;
            heldSinceHostNs_[i] = 0;
        }
        if (awaitingDrain_[i]) {
            if (int32_t(drained_.load() - sent) >= 0 || ++looksSinceSend_[i] > kMaxDrainWaitLooks)
                awaitingDrain_[i] = false;
            else if (sendPoint_[i] < limit)
                limit = sendPoint_[i];
        }
        // Sent to the peer and not looked at yet: held here, unless the
        // peer stays away too long.
        PeerPort &p = page_->ports[i];
        if (p.sends.load() != p.looked.load()) {
            const uint64_t now = hostNow();
            if (awaitingLookSinceHostNs_[i] == 0)
                awaitingLookSinceHostNs_[i] = now;
            if (peerEnded(i, pid, now))
                continue;
            if (now - awaitingLookSinceHostNs_[i] <= kMaxHoldHostNs && boardNs < limit)
                limit = boardNs;
        } else {
            awaitingLookSinceHostNs_[i] = 0;
        }
        if (hold == kReleased)
            continue;
        if (hold <= boardNs) {
            // Held here: the peer sends and moves on, unless it has ended
            // or stays away too long.
            const uint64_t now = hostNow();
            if (heldSinceHostNs_[i] == 0)
                heldSinceHostNs_[i] = now;
            if (now - heldSinceHostNs_[i] > kMaxHoldHostNs || peerEnded(i, pid, now))
                continue;
        }
        if (hold < limit)
            limit = hold;
    }
    return limit;
}

uint32_t BoardClockPage::sendsFinished() const
{
    return page_->sends.load();
}

void BoardClockPage::socketsDrained(uint32_t sendsBeforeTheLook)
{
    uint32_t seen = drained_.load();
    while (int32_t(sendsBeforeTheLook - seen) > 0 && !drained_.compare_exchange_weak(seen, sendsBeforeTheLook)) {
    }
}

void BoardClockPage::sentToPeer(uint16_t port)
{
    if (!page_ || port == 0)
        return;
    bool sent = false;
    for (PeerPort &p : page_->ports) {
        if (p.port.load() == port) {
            p.sends.fetch_add(1);
            sent = true;
        }
    }
    if (sent) {
        page_->wake.fetch_add(1);
        futexWake(&page_->wake);
    }
}

BoardClockPage::Reading BoardClockPage::read() const
{
    Reading r;
    r.boot = page_->boot.load();
    r.running = page_->running.load() != 0;
    r.pid = page_->pid.load();
    r.rate = page_->rateMilli.load() / 1000.0;
    r.boardNs = load(page_->board);
    const uint64_t target = load(page_->target);
    r.lagNs = target > r.boardNs ? target - r.boardNs : 0;
    if (r.running && processGone(r.pid))
        r.running = false;
    return r;
}

bool BoardClockPage::join(uint32_t pid)
{
    for (unsigned i = 0; i < kPeerSlots; ++i) {
        PeerSlot &s = page_->slots[i];
        uint32_t expected = s.pid.load();
        if (expected != 0 && !processGone(expected))
            continue;
        if (s.pid.compare_exchange_strong(expected, pid)) {
            store(s.hold, kReleased);
            page_->ports[i].port.store(0);
            page_->ports[i].looked.store(page_->ports[i].sends.load());
            slot_ = int(i);
            return true;
        }
    }
    return false;
}

void BoardClockPage::hold(uint64_t ns)
{
    if (slot_ >= 0)
        store(page_->slots[slot_].hold, ns);
}

void BoardClockPage::release()
{
    hold(kReleased);
}

void BoardClockPage::sentAndHold(uint64_t nextNs)
{
    if (slot_ < 0)
        return;
    page_->slots[slot_].sent.store(page_->sends.fetch_add(1) + 1);
    hold(nextNs);
}

void BoardClockPage::takeSendsOn(uint16_t port)
{
    if (slot_ < 0)
        return;
    PeerPort &p = page_->ports[slot_];
    p.looked.store(p.sends.load());
    p.port.store(port);
}

uint32_t BoardClockPage::sendsToPeer() const
{
    return slot_ >= 0 ? page_->ports[slot_].sends.load() : 0;
}

void BoardClockPage::lookedAtSends(uint32_t sendsBeforeTheLook)
{
    if (slot_ < 0)
        return;
    Word &looked = page_->ports[slot_].looked;
    uint32_t seen = looked.load();
    while (int32_t(sendsBeforeTheLook - seen) > 0 && !looked.compare_exchange_weak(seen, sendsBeforeTheLook)) {
    }
}

BoardClockPage::Reading BoardClockPage::waitFor(uint64_t ns, uint64_t hostTimeoutNs)
{
    const uint64_t start = hostNow();
    // A send is looked for before the board's time is read: the board
    // publishes its time before it sends, so the reading returned for a
    // send is never older than the send (read first, it could be).
    bool sent = false;
    auto look = [&] {
        sent = slot_ >= 0 && page_->ports[slot_].sends.load() != page_->ports[slot_].looked.load();
        return read();
    };
    Reading r = look();
    const uint32_t boot = r.boot;
    auto done = [&] { return r.boot != boot || (r.running && r.boardNs >= ns) || sent; };
    for (;;) {
        if (done())
            return r;
        const uint64_t spent = hostNow() - start;
        if (spent >= hostTimeoutNs)
            return r;
        Word *waiting = slot_ >= 0 ? &page_->slots[slot_].waiting : nullptr;
        if (waiting)
            waiting->store(1);
        const uint32_t seen = page_->wake.load();
        r = look();
        if (!done())
            futexWait(&page_->wake, seen, hostTimeoutNs - spent);
        if (waiting)
            waiting->store(0);
        r = look();
    }
}

} // namespace host
