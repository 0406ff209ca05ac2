// A synthetic FM stream for a run of the engine on this machine: one clock
// and one data packet every packet period and a control packet now and
// then, as E2X segments by UDP (answering the engine's retransmit
// requests), or as HDP frames by UDP or TCP (registering its link first).
// Everything goes to loopback. It is a plain program of this machine.
//
//   ferrow_exporter --port P [--link e2x|hdp-udp|hdp-tcp]
//                   [--board-root DIR | --rate N] [--control-port-file F]
//                   [--seed N] [--drop-percent P] [--swap-percent P]
//                   [--repeat-percent P] [--clock-loss-percent P]
//                   [--silence-every S --silence-for S] [--reconnect-every S]
//                   [--burst N --burst-at S] [--stray-at S]
//                   [--forge CASE --forge-at S] [--forge-far N --forge-far-at S]
//                   [--data-hole N --data-hole-at S]
//                   [--forge-pair N --forge-pair-at S]
//                   [--forge-run K --forge-run-ahead N --forge-run-at S]
//                   [--restart N --restart-at S [--restart-pause S]]
//
// --port: the engine's segment port (E2X) or its HDP port.
// --link: how the packets travel; E2X segments by default.
// --board-root: send by the clock of the board that runs in DIR (its clock
// page): each period's packets go out when the board's clock reaches their
// time, and the board waits for them there, so the engine sees them on time
// however this machine schedules the two programs. Nothing goes out while
// no board runs.
// --rate: without a board root, keep the board's period on this machine's
// clock at this rate.
// --control-port-file: where to write the port the retransmit requests are
// to reach (E2X), before the first packet goes out.
//
// A fault plan, for a soak (the same on every run with the same seed, 1 by
// default): E2X data segments dropped, swapped with the next or repeated on
// their first sending (each a percentage of the segments; the engine asks
// for what it missed and gets it), clock packets lost (a percentage), a
// silence of S seconds of board time every S seconds of it (an outage
// longer than the engine's data time-out makes it restart its link), and
// over HDP/TCP the connection closed and made again, with the link
// registered anew, every S seconds of board time; and once, at S seconds
// of board time, a burst of N first pieces of messages that never
// complete, numbered in sequence with the stream and sent at once (E2X),
// more than the engine's socket holds; from S seconds of board time,
// segments with valid CRCs that are no part of the stream, numbered from
// where it stands, from another port of the same address as a forger beside
// the exporter would send them (E2X; the cases are in forgery.h: half,
// pair, ladder, run); once, at S seconds of board time, over HDP, one data
// frame numbered half the sequence space from the stream with its check
// spoiled, as a bit error in the top bit of a number would leave it, before
// that period's frames; once, from S seconds of board time, N control
// packets that no stream sends, numbered from a million past the stream's
// number on, each whole in a clock-type segment of 48 bytes, 128 a period
// from the stream's own address (E2X); and once, from S seconds of board
// time, the stream's next N data packets not sent while its clock and
// control packets go on (while the engine synchronises, a gap at its
// start); over HDP by UDP, data frames with valid checks from another port
// of the same address as a forger beside the exporter would send them,
// just before the stream's own data frame r of a period: once, at S
// seconds of board time, two numbered r + N - 1 and r + N, and from S
// seconds of board time, one before each of K data frames in a row,
// numbered from r + N on in sequence among themselves (N any step from
// -65535 to 65535, taken on 16 bits; the cases are in forgery.h); and
// once, at S seconds of board time, the exporter stops, sends nothing for
// the pause (0 by default; the periods that start within it are not sent)
// and goes on as another exporter that took over would: its numbers from
// where it stopped plus N (-65535 to 65535, ahead or behind), over E2X the
// segment and packet numbers both, its message numbers from 0 and nothing
// from before kept for retransmission nor any request waiting answered,
// over HDP from a new socket or connection (registering the link again).
// Each outage, burst, stray frame, forgery, hole, restart and new
// connection is told with its board time, and at the end a line of counts:
// "ferrow_exporter: counts data_packets=N ...".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "platform/host/board_clock_page.h"
#include "tools/exporter_peer/exporter_peer.h"
#include "tools/exporter_peer/fault_plan.h"
#include "tools/exporter_peer/forgery.h"
#include "tools/exporter_peer/hdp_frames.h"

#include <fcntl.h>
#include <functional>

namespace {

volatile sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

// One packet period: 65536 samples of 44.1 kHz audio a frame, 16 packets a
// frame (1 / 10.7666015625 Hz, 92.8798 ms). The k-th period starts
// k * 40960000000 / 441 ns after the first, worked out whole, so the
// stream never drifts from the VCXO's divided edges.
const uint64_t kPeriodNsNumerator = 40960000000ull;
const uint64_t kPeriodNsDenominator = 441;
const double kPacketSeconds = double(kPeriodNsNumerator) / double(kPeriodNsDenominator) / 1e9;
// How long a wait for the board's clock lasts at most before the retransmit
// requests get a look.
const uint64_t kServiceHostNs = 1000000;
const uint32_t kFmData = 4, kFmControl = 5, kClock = 12;
// Over E2X each period's data packet goes out this many periods ahead of
// the clock packet of its number, as an exporter's does, so the engine's
// buffer (the sample ring and the reorder buffer) holds its nominal depth
// (fifoInitThreshold, 5 packets by default) against late and lost
// segments. Sent beside its clock, a packet had about two periods to come,
// and one whose last segment was lost a period after the engine's last
// retransmit request (which the request spacing holds back a period more)
// came too late to play: a soak at rate 50 lost one every few board minutes.
const uint32_t kDataLeadPeriods = 2;
// A segment dropped on its first sending is asked for again within about
// three periods (0.3 s): the engine asks once a segment more than
// retransmitWindow (2) numbers past the gap has come, which the next
// period's data packet (three segments) brings, and no sooner than
// retransmitSpacing (100 ms) after its previous request. It passes over a
// gap for good (a retransmit time-out) once the segment before it is more
// than windowLifetime (1 s, in whole seconds of its clock: up to 2 s) old.
// So one dropped longer than this before the last sending and never asked
// for is one the engine missed; one dropped later may have had no time
// before the run stopped.
const uint64_t kEndStretchNs = 2000000000ull;

enum Link { LINK_E2X, LINK_HDP_UDP, LINK_HDP_TCP };

// The peer's sendings at the start of each period that sent, over the last
// kEndStretchNs of board time: the first is where the end stretch begins.
class EndStretch {
public:
    void periodStarts(uint64_t boardNs, uint64_t sendings)
    {
        // A new boot of the board starts its clock again.
        if (!starts.empty() && boardNs < starts.back().first)
            starts.clear();
        starts.emplace_back(boardNs, sendings);
        while (starts.front().first + kEndStretchNs < boardNs)
            starts.pop_front();
    }
    // The sendings made before the stretch.
    uint64_t sendingsBefore() const { return starts.empty() ? 0 : starts.front().second; }

private:
    std::deque<std::pair<uint64_t, uint64_t>> starts;
};

struct Options {
    int port = 0;
    Link link = LINK_E2X;
    double rate = 1.0;
    std::string boardRoot;
    std::string controlPortFile;
    uint32_t seed = 1;
    exporter::FaultRates faults;
    exporter::Recurrence silence;
    exporter::Recurrence reconnect;
    uint32_t burstPieces = 0;
    uint64_t burstAtNs = 0;
    exporter::ForgeryCase forgery = exporter::FORGE_NONE;
    uint64_t forgeAtNs = 0;
    bool stray = false;
    uint64_t strayAtNs = 0;
    uint32_t forgedPackets = 0;
    uint64_t forgeFarAtNs = 0;
    uint32_t holePackets = 0;
    uint64_t holeAtNs = 0;
    int32_t forgedPairAhead = 0;
    uint64_t forgedPairAtNs = 0;
    bool forgedPair = false;
    uint32_t forgedRunFrames = 0;
    int32_t forgedRunAhead = 0;
    uint64_t forgedRunAtNs = 0;
    bool restart = false;
    int32_t restartStep = 0;
    uint64_t restartAtNs = 0;
    uint64_t restartPauseNs = 0;
};

int usage()
{
    fprintf(stderr, "usage: ferrow_exporter --port P [--link e2x|hdp-udp|hdp-tcp] [--board-root DIR | --rate N] "
                    "[--control-port-file F] [--seed N] [--drop-percent P] [--swap-percent P] "
                    "[--repeat-percent P] [--clock-loss-percent P] [--silence-every S --silence-for S] "
                    "[--reconnect-every S] [--burst N --burst-at S] [--forge half|pair|ladder|run --forge-at S] "
                    "[--stray-at S] [--forge-far N --forge-far-at S] [--data-hole N --data-hole-at S] "
                    "[--forge-pair N --forge-pair-at S] [--forge-run K --forge-run-ahead N --forge-run-at S] "
                    "[--restart N --restart-at S [--restart-pause S]]\n");
    return 2;
}

// Seconds of board time, a decimal number from 0 to a year, in ns.
bool parseSeconds(const char *text, uint64_t *ns)
{
    char *end = nullptr;
    const double seconds = strtod(text, &end);
    if (end == text || *end != '\0' || !(seconds >= 0.0 && seconds <= 366.0 * 86400.0))
        return false;
    *ns = static_cast<uint64_t>(seconds * 1e9 + 0.5);
    return true;
}

bool parseSeed(const char *text, uint32_t *seed)
{
    char *end = nullptr;
    const unsigned long value = strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value > 0xFFFFFFFFul)
        return false;
    *seed = static_cast<uint32_t>(value);
    return true;
}

// The fault plan's options make sense only together and on their links.
bool faultOptionsFit(const Options &o)
{
    const bool segmentFaults = o.faults.dropPpm || o.faults.swapPpm || o.faults.repeatPpm;
    if (segmentFaults && o.link != LINK_E2X)
        return false;
    if (o.reconnect.everyNs && o.link != LINK_HDP_TCP)
        return false;
    if ((o.silence.everyNs == 0) != (o.silence.lengthNs == 0))
        return false;
    if ((o.burstPieces || o.forgedPackets || o.forgery != exporter::FORGE_NONE) && o.link != LINK_E2X)
        return false;
    if (o.stray && o.link == LINK_E2X)
        return false;
    // A forger beside the exporter sends its own datagrams; a TCP stream is
    // the exporter's connection alone.
    if ((o.forgedPair || o.forgedRunFrames) && o.link != LINK_HDP_UDP)
        return false;
    return o.silence.lengthNs < o.silence.everyNs || o.silence.everyNs == 0;
}

double boardSeconds(uint64_t ns) { return double(ns) / 1e9; }

exporter::Bytes fmPayload()
{
    exporter::Bytes payload(3000, 0);
    payload[0] = 1; // MP1
    return payload;
}

exporter::Bytes controlPayload()
{
    exporter::Bytes control(36, 0);
    control[0] = 1;
    return control;
}

sockaddr_in engineAddress(int port)
{
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// The packets as HDP frames, one datagram each or on one TCP connection
// that is made again whenever the engine drops it.
class HdpSender {
public:
    HdpSender(bool tcp, int port) : tcp(tcp), to(engineAddress(port)) {}
    ~HdpSender() { closeSocket(); }

    std::function<void()> onBlock;

    // Drops the connection: the next packet connects again and registers
    // the link anew.
    void reconnect() { closeSocket(); }
    // As another exporter: a new socket or connection, and its frames
    // numbered afresh.
    void restart()
    {
        closeSocket();
        aflSeq = 0;
    }
    uint64_t connections() const { return connectionCount; }

    // spoilCheck: the frame's check fails, as a bit error would make it.
    void send(uint32_t type, uint16_t seq, const exporter::Bytes &payload, bool spoilCheck = false)
    {
        // A stopping exporter sends nothing more: a frame cut short by the
        // stop closes the connection, and a new one left at once, before
        // its registration, is what the engine reports as a stray newcomer.
        if (stopRequested)
            return;
        exporter::Bytes frame = exporter::hdpFrame(type, seq, aflSeq++, payload);
        if (spoilCheck)
            frame.back() ^= 0xFF;
        if (!tcp) {
            if (fd < 0)
                fd = socket(AF_INET, SOCK_DGRAM, 0);
            sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
            return;
        }
        if (fd < 0 && !connectAndRegister())
            return;
        drainReplies();
        if (!sendAll(frame))
            closeSocket();
    }

private:
    bool connectAndRegister()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        if (connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) < 0) {
            closeSocket();
            return false;
        }
        connectionCount++;
        fprintf(stderr, "ferrow_exporter: connected, registering link \"E2XDataIn\"\n");
        if (!sendAll(exporter::hdpRegistration("E2XDataIn", aflSeq++))) {
            closeSocket();
            return false;
        }
        return true;
    }

    // The engine's replies (the registration's) are read and dropped, so
    // they never fill the connection.
    void drainReplies()
    {
        uint8_t buf[2048];
        while (fd >= 0) {
            const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                closeSocket();
            return;
        }
    }

    // A send that would wait for the engine to read first says so through
    // onBlock (the board's clock must not wait for it meanwhile).
    bool sendAll(const exporter::Bytes &bytes)
    {
        size_t sent = 0;
        int flags = MSG_NOSIGNAL | MSG_DONTWAIT;
        while (sent < bytes.size() && !stopRequested) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, flags);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && (flags & MSG_DONTWAIT)) {
                if (onBlock)
                    onBlock();
                flags &= ~MSG_DONTWAIT;
                continue;
            }
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return sent == bytes.size();
    }

    void closeSocket()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    bool tcp;
    sockaddr_in to;
    int fd = -1;
    uint16_t aflSeq = 0;
    uint64_t connectionCount = 0;
};

bool parseLink(const char *text, Link *link)
{
    if (!strcmp(text, "e2x"))
        *link = LINK_E2X;
    else if (!strcmp(text, "hdp-udp"))
        *link = LINK_HDP_UDP;
    else if (!strcmp(text, "hdp-tcp"))
        *link = LINK_HDP_TCP;
    else
        return false;
    return true;
}

// Each period's packets at their board time, the board held there until
// they are out. A new boot of the board starts the periods again from its
// clock; while no board runs nothing goes out.
int sendByBoardClock(const Options &o, const std::function<void(uint64_t)> &sendPeriod,
                     const std::function<bool()> &serviceRequests, uint16_t requestPort, HdpSender &hdp)
{
    const std::string path = o.boardRoot + "/" + host::BoardClockPage::kFileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    host::BoardClockPage page;
    std::string error;
    if (fd < 0 || !page.attach(fd, &error)) {
        fprintf(stderr, "ferrow_exporter: cannot use the board's clock %s: %s\n", path.c_str(),
                fd < 0 ? strerror(errno) : error.c_str());
        return 1;
    }
    ::close(fd);
    if (!page.join(static_cast<uint32_t>(getpid()))) {
        fprintf(stderr, "ferrow_exporter: the board's clock %s has no room for another peer\n", path.c_str());
        return 1;
    }
    hdp.onBlock = [&page] { page.release(); };
    // A retransmit request holds the board until it has been looked at
    // and answered, so the answer comes at the board time it was asked
    // for: looked at by this machine's clock only, it came 50 ms of board
    // time late at rate 50 whenever the host ran something else for a
    // millisecond, and the segment too late to play.
    page.takeSendsOn(requestPort);
    uint32_t boot = 0;
    uint64_t first = 0, period = 0, due = 0;
    while (!stopRequested) {
        host::BoardClockPage::Reading r = page.read();
        if (!r.running) {
            serviceRequests();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (r.boot != boot) {
            boot = r.boot;
            first = due = r.boardNs;
            period = 0;
            page.hold(due);
        }
        r = page.waitFor(due, kServiceHostNs);
        const uint32_t asked = page.sendsToPeer();
        const bool answered = serviceRequests();
        page.lookedAtSends(asked);
        if (r.boot != boot || !r.running || r.boardNs < due) {
            // What went out again is read at the board time it was asked for.
            if (answered)
                page.sentAndHold(due);
            continue;
        }
        sendPeriod(due);
        period++;
        due = first + period * kPeriodNsNumerator / kPeriodNsDenominator;
        page.sentAndHold(due);
    }
    page.release();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--port") && i + 1 < argc)
            o.port = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--link") && i + 1 < argc) {
            if (!parseLink(argv[++i], &o.link))
                return usage();
        } else if (!strcmp(argv[i], "--rate") && i + 1 < argc)
            o.rate = atof(argv[++i]);
        else if (!strcmp(argv[i], "--board-root") && i + 1 < argc)
            o.boardRoot = argv[++i];
        else if (!strcmp(argv[i], "--control-port-file") && i + 1 < argc)
            o.controlPortFile = argv[++i];
        else if (!strcmp(argv[i], "--seed") && i + 1 < argc) {
            if (!parseSeed(argv[++i], &o.seed))
                return usage();
        } else if (!strcmp(argv[i], "--drop-percent") && i + 1 < argc) {
            if (!exporter::parsePercent(argv[++i], &o.faults.dropPpm))
                return usage();
        } else if (!strcmp(argv[i], "--swap-percent") && i + 1 < argc) {
            if (!exporter::parsePercent(argv[++i], &o.faults.swapPpm))
                return usage();
        } else if (!strcmp(argv[i], "--repeat-percent") && i + 1 < argc) {
            if (!exporter::parsePercent(argv[++i], &o.faults.repeatPpm))
                return usage();
        } else if (!strcmp(argv[i], "--clock-loss-percent") && i + 1 < argc) {
            if (!exporter::parsePercent(argv[++i], &o.faults.clockLossPpm))
                return usage();
        } else if (!strcmp(argv[i], "--silence-every") && i + 1 < argc) {
            if (!parseSeconds(argv[++i], &o.silence.everyNs))
                return usage();
        } else if (!strcmp(argv[i], "--silence-for") && i + 1 < argc) {
            if (!parseSeconds(argv[++i], &o.silence.lengthNs))
                return usage();
        } else if (!strcmp(argv[i], "--reconnect-every") && i + 1 < argc) {
            if (!parseSeconds(argv[++i], &o.reconnect.everyNs))
                return usage();
        } else if (!strcmp(argv[i], "--burst") && i + 1 < argc) {
            if (!parseSeed(argv[++i], &o.burstPieces) || o.burstPieces > 30000)
                return usage();
        } else if (!strcmp(argv[i], "--burst-at") && i + 1 < argc) {
            if (!parseSeconds(argv[++i], &o.burstAtNs))
                return usage();
        } else if (!strcmp(argv[i], "--forge") && i + 1 < argc) {
            if (!exporter::parseForgery(argv[++i], &o.forgery))
                return usage();
        } else if (!strcmp(argv[i], "--stray-at") && i + 1 < argc) {
            o.stray = true;
            if (!parseSeconds(argv[++i], &o.strayAtNs))
                return usage();
        } else if (!strcmp(argv[i], "--forge-far") && i + 1 < argc) {
            if (!parseSeed(argv[++i], &o.forgedPackets) || o.forgedPackets > 65536)
                return usage();
        } else if (!strcmp(argv[i], "--forge-at") && i + 1 < argc) {
            if (!parseSeconds(argv[++i], &o.forgeAtNs))
                return usage();
        } else if (!strcmp(argv[i], "--forge-far-at") && i + 1 < argc) {
            if (!parseSeconds(argv[++i], &o.forgeFarAtNs))
                return usage();
        } else if (!strcmp(argv[i], "--data-hole") && i + 1 < argc) {
            if (!parseSeed(argv[++i], &o.holePackets))
                return usage();
        } else if (!strcmp(argv[i], "--data-hole-at") && i + 1 < argc) {
            if (!parseSeconds(argv[++i], &o.holeAtNs))
                return usage();
        } else if (!strcmp(argv[i], "--forge-pair") && i + 1 < argc) {
            o.forgedPair = true;
            if (!exporter::parseNumberStep(argv[++i], &o.forgedPairAhead))
                return usage();
        } else if (!strcmp(argv[i], "--forge-pair-at") && i + 1 < argc) {
            if (!parseSeconds(argv[++i], &o.forgedPairAtNs))
                return usage();
        } else if (!strcmp(argv[i], "--forge-run") && i + 1 < argc) {
            if (!parseSeed(argv[++i], &o.forgedRunFrames) || o.forgedRunFrames == 0)
                return usage();
        } else if (!strcmp(argv[i], "--forge-run-ahead") && i + 1 < argc) {
            if (!exporter::parseNumberStep(argv[++i], &o.forgedRunAhead))
                return usage();
        } else if (!strcmp(argv[i], "--forge-run-at") && i + 1 < argc) {
            if (!parseSeconds(argv[++i], &o.forgedRunAtNs))
                return usage();
        } else if (!strcmp(argv[i], "--restart") && i + 1 < argc) {
            o.restart = true;
            if (!exporter::parseNumberStep(argv[++i], &o.restartStep))
                return usage();
        } else if (!strcmp(argv[i], "--restart-at") && i + 1 < argc) {
            if (!parseSeconds(argv[++i], &o.restartAtNs))
                return usage();
        } else if (!strcmp(argv[i], "--restart-pause") && i + 1 < argc) {
            if (!parseSeconds(argv[++i], &o.restartPauseNs))
                return usage();
        } else
            return usage();
    }
    if (o.port <= 0 || o.port > 65535 || !(o.rate > 0) || !faultOptionsFit(o))
        return usage();
    // No restart of an interrupted call: a send or connect that waits on
    // the engine ends at Ctrl-C. A signal ignored by whoever started it
    // stays ignored: the run command stops its exporter itself, so a
    // terminal's Ctrl-C or hang-up must not end it first.
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }

    exporter::ExporterPeer peer, forger;
    HdpSender hdp(o.link == LINK_HDP_TCP, o.port);
    if (o.link == LINK_E2X && (peer.open(static_cast<uint16_t>(o.port)) != 0 ||
                               (o.forgery != exporter::FORGE_NONE && forger.open(static_cast<uint16_t>(o.port)) != 0))) {
        fprintf(stderr, "ferrow_exporter: cannot open its sockets\n");
        return 1;
    }
    if (!o.controlPortFile.empty()) {
        FILE *f = fopen(o.controlPortFile.c_str(), "w");
        if (!f)
            return 1;
        fprintf(f, "%u\n", o.link == LINK_E2X ? peer.controlPort() : 0u);
        fclose(f);
    }

    exporter::FaultPlan faults(o.seed, o.faults);
    uint64_t dataPackets = 0, clockPackets = 0, controlPackets = 0, dataSegments = 0;
    uint64_t silences = 0, reconnects = 0;
    bool burstSent = false;
    bool straySent = false;
    // Under message numbers that a stream of about eleven messages a second
    // reaches only some fifty minutes after it starts.
    auto sendBurst = [&](uint64_t boardNs) {
        const uint16_t first = peer.getNextSeq();
        fprintf(stderr, "ferrow_exporter: board %.3f s: a burst of %u first pieces, segments %u to %u\n",
                boardSeconds(boardNs), static_cast<unsigned>(o.burstPieces), static_cast<unsigned>(first),
                static_cast<unsigned>(static_cast<uint16_t>(first + o.burstPieces - 1)));
        peer.sendFirstPieceBurst(o.burstPieces, 0x8000);
    };
    // Numbered far from the stream, so the engine must refuse them whatever
    // it holds; a clock-type segment is checked against no segment window.
    // Paced so that the engine's socket holds every one.
    const uint32_t kForgedPerPeriod = 128;
    uint32_t farForged = 0, firstFarForged = 0;
    auto sendForgery = [&](uint64_t boardNs, uint32_t streamSeq) {
        if (farForged == 0) {
            firstFarForged = streamSeq + 1000000;
            fprintf(stderr, "ferrow_exporter: board %.3f s: %u forged control packets in clock-type segments, "
                            "numbered %u to %u, %u a period\n",
                    boardSeconds(boardNs), static_cast<unsigned>(o.forgedPackets), static_cast<unsigned>(firstFarForged),
                    static_cast<unsigned>(firstFarForged + o.forgedPackets - 1), static_cast<unsigned>(kForgedPerPeriod));
        }
        for (uint32_t n = 0; n < kForgedPerPeriod && farForged < o.forgedPackets; n++, farForged++) {
            exporter::Segment seg;
            seg.type = exporter::SEG_CLOCK;
            seg.msgNum = static_cast<uint16_t>(farForged);
            seg.payload = exporter::vrlPacket(kFmControl, firstFarForged + farForged, exporter::Bytes(16, 0x5A));
            peer.sendRaw(seg.datagram());
        }
    };
    uint32_t heldBack = 0;
    // Whether this period's data packet is one the hole holds back.
    auto inDataHole = [&](uint64_t boardNs) {
        if (heldBack >= o.holePackets || boardNs < o.holeAtNs)
            return false;
        if (heldBack == 0)
            fprintf(stderr, "ferrow_exporter: board %.3f s: the next %u data packets held back\n", boardSeconds(boardNs),
                    static_cast<unsigned>(o.holePackets));
        if (++heldBack == o.holePackets)
            fprintf(stderr, "ferrow_exporter: board %.3f s: the last data packet held back\n", boardSeconds(boardNs));
        return true;
    };
    exporter::Forgery forgery(o.forgery, o.forgeAtNs);
    auto sendForged = [&](uint64_t boardNs) {
        const std::vector<exporter::Segment> forged = forgery.due(boardNs, peer.getNextSeq());
        if (forged.empty())
            return;
        fprintf(stderr, "ferrow_exporter: board %.3f s: %zu forged segments, %u to %u\n", boardSeconds(boardNs),
                forged.size(), static_cast<unsigned>(forged.front().seq), static_cast<unsigned>(forged.back().seq));
        forger.sendSegments(forged);
    };
    // From a socket of its own, so from another port of the same address.
    HdpSender hdpForger(false, o.port);
    exporter::HdpForgery forgedPair =
        o.forgedPair ? exporter::HdpForgery::pair(static_cast<uint16_t>(o.forgedPairAhead), o.forgedPairAtNs)
                     : exporter::HdpForgery();
    exporter::HdpForgery forgedRun =
        o.forgedRunFrames ? exporter::HdpForgery::run(o.forgedRunFrames, static_cast<uint16_t>(o.forgedRunAhead),
                                                      o.forgedRunAtNs)
                          : exporter::HdpForgery();
    // Told once, as it starts.
    auto sendHdpForged = [&](exporter::HdpForgery &forged, uint64_t boardNs, uint16_t dataSeq) {
        const bool first = forged.sent() == 0;
        const std::vector<uint16_t> seqs = forged.due(boardNs, dataSeq);
        if (seqs.empty())
            return;
        if (first)
            fprintf(stderr,
                    "ferrow_exporter: board %.3f s: forged data frames numbered from %u, %zu before data frame %u, "
                    "%u in all\n",
                    boardSeconds(boardNs), static_cast<unsigned>(seqs.front()), seqs.size(),
                    static_cast<unsigned>(dataSeq), static_cast<unsigned>(forged.frames()));
        for (uint16_t seq : seqs)
            hdpForger.send(kFmData, seq, fmPayload());
    };
    exporter::Restart restart =
        o.restart ? exporter::Restart(o.restartStep, o.restartAtNs, o.restartPauseNs) : exporter::Restart();
    bool stopped = false;
    uint64_t restarts = 0;
    EndStretch endStretch;
    bool silent = false;
    auto sendE2x = [&](const exporter::Bytes &vrl) {
        const std::vector<exporter::Segment> segments = peer.cut(vrl);
        faults.mark(peer, segments);
        peer.sendSegments(segments);
        return segments.size();
    };

    // The packet numbers go on through an outage, as an exporter's do
    // while the network loses what it sends.
    uint32_t seq = 1;
    auto restartNumbering = [&](uint64_t boardNs) {
        stopped = false;
        restarts++;
        const int32_t step = restart.numberStep();
        seq += static_cast<uint32_t>(step);
        if (o.link == LINK_E2X) {
            peer.restart(static_cast<uint16_t>(peer.getNextSeq() + step));
            fprintf(stderr,
                    "ferrow_exporter: board %.3f s: going on as a new exporter, numbers %+d on: clock packets from %u, "
                    "data packets from %u, segments from %u, messages from 0\n",
                    boardSeconds(boardNs), static_cast<int>(step), static_cast<unsigned>(seq),
                    static_cast<unsigned>(seq + kDataLeadPeriods), static_cast<unsigned>(peer.getNextSeq()));
        } else {
            hdp.restart();
            fprintf(stderr, "ferrow_exporter: board %.3f s: going on as a new exporter, numbers %+d on: from %u\n",
                    boardSeconds(boardNs), static_cast<int>(step), static_cast<unsigned>(static_cast<uint16_t>(seq)));
        }
    };
    auto sendPeriod = [&](uint64_t boardNs) {
        switch (restart.at(boardNs)) {
        case exporter::Restart::STOPPED:
            if (!stopped)
                fprintf(stderr, "ferrow_exporter: board %.3f s: stopped, to go on as a new exporter\n",
                        boardSeconds(boardNs));
            stopped = true;
            return;
        case exporter::Restart::RESTARTS:
            restartNumbering(boardNs);
            break;
        case exporter::Restart::GOES_ON:
            break;
        }
        const bool control = seq % 64 == 3; // now and then, so an engine that starts late still gets one
        const bool silentNow = o.silence.within(boardNs);
        if (silentNow != silent) {
            silent = silentNow;
            if (silent) {
                silences++;
                fprintf(stderr, "ferrow_exporter: board %.3f s: silent for %.3f s\n", boardSeconds(boardNs),
                        boardSeconds(o.silence.lengthNs));
            } else {
                fprintf(stderr, "ferrow_exporter: board %.3f s: sending again\n", boardSeconds(boardNs));
            }
        }
        if (o.reconnect.begun(boardNs) > reconnects) {
            reconnects = o.reconnect.begun(boardNs);
            fprintf(stderr, "ferrow_exporter: board %.3f s: dropping the connection to connect again\n",
                    boardSeconds(boardNs));
            hdp.reconnect();
        }
        if (silent) {
            if (o.link == LINK_E2X)
                peer.serviceRequests();
            seq++;
            return;
        }
        const bool loseClock = faults.loseClock();
        if (!loseClock)
            clockPackets++;
        const bool holdData = inDataHole(boardNs);
        if (!holdData)
            dataPackets++;
        if (control)
            controlPackets++;
        if (o.link == LINK_E2X) {
            const uint32_t dataSeq = seq + kDataLeadPeriods;
            endStretch.periodStarts(boardNs, peer.sendings());
            if (!loseClock)
                peer.sendPacket(exporter::vrlPacket(kClock, seq, {}));
            if (!holdData)
                dataSegments += sendE2x(exporter::vrlPacket(kFmData, dataSeq, fmPayload()));
            if (control)
                sendE2x(exporter::vrlPacket(kFmControl, dataSeq + 1, controlPayload()));
            if (o.burstPieces && !burstSent && boardNs >= o.burstAtNs) {
                burstSent = true;
                sendBurst(boardNs);
            }
            if (farForged < o.forgedPackets && boardNs >= o.forgeFarAtNs)
                sendForgery(boardNs, dataSeq);
            sendForged(boardNs);
            peer.serviceRequests();
        } else {
            // Over HDP a clock packet takes the number of the data before it.
            const uint16_t clSeq = static_cast<uint16_t>(seq);
            if (o.stray && !straySent && boardNs >= o.strayAtNs) {
                straySent = true;
                const uint16_t far = static_cast<uint16_t>(clSeq + 0x8000);
                fprintf(stderr,
                        "ferrow_exporter: board %.3f s: a stray data frame numbered %u, half the space from %u, "
                        "its check spoiled\n",
                        boardSeconds(boardNs), static_cast<unsigned>(far), static_cast<unsigned>(clSeq));
                hdp.send(kFmData, far, fmPayload(), true);
            }
            sendHdpForged(forgedPair, boardNs, clSeq);
            sendHdpForged(forgedRun, boardNs, clSeq);
            if (!holdData)
                hdp.send(kFmData, clSeq, fmPayload());
            if (!loseClock)
                hdp.send(kClock, clSeq, {});
            if (control)
                hdp.send(kFmControl, static_cast<uint16_t>(seq + 1), controlPayload());
        }
        seq++;
    };
    auto tellCounts = [&] {
        const uint64_t neverAsked = peer.unaskedDrops(endStretch.sendingsBefore());
        fprintf(stderr,
                "ferrow_exporter: counts data_packets=%" PRIu64 " clock_packets=%" PRIu64 " clocks_lost=%" PRIu64
                " control_packets=%" PRIu64 " data_segments=%" PRIu64 " dropped=%" PRIu64 " swapped=%" PRIu64
                " repeated=%" PRIu64 " requests=%" PRIu64 " asked=%" PRIu64 " resent=%" PRIu64
                " unserved=%" PRIu64 " silences=%" PRIu64 " connections=%" PRIu64 " never_asked=%" PRIu64
                " unasked_at_end=%" PRIu64 " forged=%" PRIu64 " restarts=%" PRIu64 "\n",
                dataPackets, clockPackets, faults.clocksLost(), controlPackets, dataSegments, faults.dropped(),
                faults.swapped(), faults.repeated(), peer.requestCount(), peer.askedCount(), peer.resentCount(),
                peer.unservedCount(), silences, hdp.connections(), neverAsked, peer.unaskedDrops() - neverAsked,
                forgery.sent() + forgedPair.sent() + forgedRun.sent(), restarts);
    };

    if (!o.boardRoot.empty()) {
        // Whether it sent anything again.
        const int status = sendByBoardClock(o, sendPeriod, [&] {
            const uint64_t before = peer.resentCount();
            // A stopped exporter answers nothing.
            if (o.link == LINK_E2X && !stopped)
                peer.serviceRequests();
            return peer.resentCount() != before;
        }, o.link == LINK_E2X ? peer.controlPort() : 0, hdp);
        tellCounts();
        return status;
    }

    const auto period = std::chrono::duration<double>(kPacketSeconds / o.rate);
    auto next = std::chrono::steady_clock::now();
    for (uint64_t k = 0; !stopRequested; k++) {
        sendPeriod(k * kPeriodNsNumerator / kPeriodNsDenominator);
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        std::this_thread::sleep_until(next);
    }
    tellCounts();
    return 0;
}
