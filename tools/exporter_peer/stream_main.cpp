// A synthetic FM stream for a run of the engine on this machine: one clock
// and one data packet every packet period and a control packet now and
// then, as E2X segments by UDP (answering the engine's retransmit
// requests), or as HDP frames by UDP or TCP (registering its link first).
// Everything goes to loopback. It is a plain program of this machine.
//
//   ferrow_exporter --port P [--link e2x|hdp-udp|hdp-tcp]
//                   [--board-root DIR | --rate N] [--control-port-file F]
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
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/host/board_clock_page.h"
#include "tools/exporter_peer/exporter_peer.h"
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

enum Link { LINK_E2X, LINK_HDP_UDP, LINK_HDP_TCP };

struct Options {
    int port = 0;
    Link link = LINK_E2X;
    double rate = 1.0;
    std::string boardRoot;
    std::string controlPortFile;
};

int usage()
{
    fprintf(stderr, "usage: ferrow_exporter --port P [--link e2x|hdp-udp|hdp-tcp] [--board-root DIR | --rate N] "
                    "[--control-port-file F]\n");
    return 2;
}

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

    void send(uint32_t type, uint16_t seq, const exporter::Bytes &payload)
    {
        const exporter::Bytes frame = exporter::hdpFrame(type, seq, aflSeq++, payload);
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
int sendByBoardClock(const Options &o, const std::function<void()> &sendPeriod,
                     const std::function<void()> &serviceRequests, HdpSender &hdp)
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
        serviceRequests();
        if (r.boot != boot || !r.running || r.boardNs < due)
            continue;
        sendPeriod();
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
        else
            return usage();
    }
    if (o.port <= 0 || o.port > 65535 || !(o.rate > 0))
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

    exporter::ExporterPeer peer;
    HdpSender hdp(o.link == LINK_HDP_TCP, o.port);
    if (o.link == LINK_E2X && peer.open(static_cast<uint16_t>(o.port)) != 0) {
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

    uint32_t seq = 1;
    auto sendPeriod = [&] {
        const bool control = seq % 64 == 3; // now and then, so an engine that starts late still gets one
        if (o.link == LINK_E2X) {
            peer.sendPacket(exporter::vrlPacket(kClock, seq, {}));
            peer.sendPacket(exporter::vrlPacket(kFmData, seq, fmPayload()));
            if (control)
                peer.sendPacket(exporter::vrlPacket(kFmControl, seq + 1, controlPayload()));
            peer.serviceRequests();
        } else {
            // Over HDP a clock packet takes the number of the data before it.
            const uint16_t clSeq = static_cast<uint16_t>(seq);
            hdp.send(kFmData, clSeq, fmPayload());
            hdp.send(kClock, clSeq, {});
            if (control)
                hdp.send(kFmControl, static_cast<uint16_t>(seq + 1), controlPayload());
        }
        seq++;
    };

    if (!o.boardRoot.empty())
        return sendByBoardClock(o, sendPeriod, [&] {
            if (o.link == LINK_E2X)
                peer.serviceRequests();
        }, hdp);

    const auto period = std::chrono::duration<double>(kPacketSeconds / o.rate);
    auto next = std::chrono::steady_clock::now();
    while (!stopRequested) {
        sendPeriod();
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        std::this_thread::sleep_until(next);
    }
    return 0;
}
