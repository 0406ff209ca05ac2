// A synthetic FM stream for a run of the engine on this machine: one clock
// and one data packet every packet period and a control packet now and
// then, as E2X segments by UDP, answering the engine's retransmit requests.
// Everything goes to loopback. It is a plain program of this machine: it
// runs on the host's clock, not on a board.
//
//   ferrow_exporter --port P [--rate N] [--control-port-file F]
//
// --port: the engine's segment port.
// --rate: the board clock's rate, so packets keep the board's period.
// --control-port-file: where to write the port the retransmit requests are
// to reach (E2X), before the first packet goes out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tools/exporter_peer/exporter_peer.h"

namespace {

volatile sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

const double kPacketSeconds = 0.092878;
const uint32_t kFmData = 4, kFmControl = 5, kClock = 12;

struct Options {
    int port = 0;
    double rate = 1.0;
    std::string controlPortFile;
};

int usage()
{
    fprintf(stderr, "usage: ferrow_exporter --port P [--rate N] [--control-port-file F]\n");
    return 2;
}

exporter::Bytes fmPayload()
{
    exporter::Bytes payload(3000, 0);
    payload[0] = 1; // MP1
    return payload;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--port") && i + 1 < argc)
            o.port = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--rate") && i + 1 < argc)
            o.rate = atof(argv[++i]);
        else if (!strcmp(argv[i], "--control-port-file") && i + 1 < argc)
            o.controlPortFile = argv[++i];
        else
            return usage();
    }
    if (o.port <= 0 || o.port > 65535 || o.rate <= 0)
        return usage();
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);

    exporter::ExporterPeer peer;
    if (peer.open(static_cast<uint16_t>(o.port)) != 0) {
        fprintf(stderr, "ferrow_exporter: cannot open its sockets\n");
        return 1;
    }
    if (!o.controlPortFile.empty()) {
        FILE *f = fopen(o.controlPortFile.c_str(), "w");
        if (!f)
            return 1;
        fprintf(f, "%u\n", peer.controlPort());
        fclose(f);
    }

    const auto period = std::chrono::duration<double>(kPacketSeconds / o.rate);
    auto next = std::chrono::steady_clock::now();
    uint32_t seq = 1;
    while (!stopRequested) {
        peer.sendPacket(exporter::vrlPacket(kClock, seq, {}));
        peer.sendPacket(exporter::vrlPacket(kFmData, seq, fmPayload()));
        // Control packets now and then, so an engine that starts late still
        // gets one.
        if (seq % 64 == 3) {
            exporter::Bytes control(36, 0);
            control[0] = 1;
            peer.sendPacket(exporter::vrlPacket(kFmControl, seq + 1, control));
        }
        peer.serviceRequests();
        seq++;
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        std::this_thread::sleep_until(next);
    }
    return 0;
}
