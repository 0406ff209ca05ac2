// The relay's control-plane master as downstream engines reach it: the
// relay transport wired as the server wires it, sending to a downstream
// peer on loopback, with retransmit requests from the input. Each item of
// the input starts with a kind byte:
//   0: a VRL packet handed to the relay: type, four-byte sequence number,
//      two-byte length and payload;
//   1: a request datagram to the master's port: a two-byte length and its
//      bytes;
//   2: board time passing: a byte of milliseconds.
#include <arpa/inet.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/linkedlist.h"
#include "core/packet.h"
#include "e2xencap/ctrl_plane_master.h"
#include "e2xencap/e2x_config.h"
#include "e2xencap/e2x_transport.h"
#include "e2xencap/test/downstream_peer.h"
#include "fuzz/fuzz_support.h"
#include "platform/host/test_support/free_ports.h"
#include "platform/kernel/sim_kernel.h"
#include "tools/exporter_peer/exporter_peer.h"

namespace {

struct Relay {
    Relay()
    {
        std::vector<uint16_t> ports = host::test::freeLoopbackPorts(2);
        cfg.ferrowIp[0] = ip_addr_t{127, 0, 0, 1};
        cfg.dataPlanePort = ports[0];
        cfg.ctrlPlaneMasterPort = ports[1];
        relay.setFriends(&cfg, &pool);
        if (!peer.open(ports[0]))
            fuzz::fail("the downstream peer does not open");
        requestFd = socket(AF_INET, SOCK_DGRAM, 0);
    }
    ~Relay() { close(requestFd); }
    void turn()
    {
        fd_set readSet;
        FD_ZERO(&readSet);
        relay.addToFdSet(&readSet);
        const int fd = relay.getCtrlPlaneMaster() ? relay.getCtrlPlaneMaster()->getSocket() : -1;
        if (fd >= 0)
            FD_SET(fd, &readSet);
        relay.handleSockets(&readSet);
        relay.handleTimeout();
        peer.drain();
        peer.clear();
    }
    void request(const std::string &bytes)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(cfg.ctrlPlaneMasterPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(requestFd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
    }
    sim::Kernel kernel;
    LinkedList pool;
    e2x_config cfg;
    e2x_transport relay;
    relaytest::DownstreamPeer peer;
    int requestFd = -1;
    unsigned live = 0; // packets made and not yet given back
};

const unsigned kLivePackets = 1024;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::prepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::useBoard();
    static std::unique_ptr<Relay> r(new Relay);
    // The server hands the relay packets of its bounded pool; here they are
    // made, at most kLivePackets at a time, and what the relay gave back goes.
    while (LinkedListItem *spare = r->pool.getHead()) {
        r->pool.removeItem(spare);
        delete spare;
        r->live--;
    }
    fuzz::Reader in(data, size);
    for (int items = 0; items < 64 && in.remaining() > 0; items++) {
        switch (in.u8() % 3) {
        case 0: {
            const uint32_t type = in.u8();
            const uint32_t seq = static_cast<uint32_t>(in.u16()) << 16 | in.u16();
            const std::string body = in.bytes(in.u16() % 4096);
            const exporter::Bytes vrl = exporter::vrlPacket(type, seq, exporter::Bytes(body.begin(), body.end()));
            if (r->live >= kLivePackets)
                break;
            packet *p = new packet(static_cast<unsigned>(vrl.size()));
            memcpy(p->getData(), vrl.data(), vrl.size());
            r->live++;
            r->relay.addNewE2XPacket(p);
            break;
        }
        case 1:
            r->request(in.bytes(in.u16()));
            break;
        case 2:
            r->kernel.advance(static_cast<uint64_t>(in.u8()) * 1000000);
            break;
        }
        r->turn();
    }
    fuzz::endInput();
    return 0;
}
