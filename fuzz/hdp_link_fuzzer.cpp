// The HDP receive link as an exporter reaches it over loopback: over UDP
// each input is a run of datagrams, over TCP a run of writes on one
// connection (so DLMX registration and ping are answered too); each
// datagram or write is a two-byte length and its bytes. Every packet the
// link makes goes back to its pool.
#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "hdp/test_support/hdp_test_peer.h"
#include "platform/host/kernel_entry.h"
#include "platform/host/real_libc.h"

using namespace hdptest;

namespace {

struct Link {
    Link() : port(FUZZ_HDP_TCP ? freeTcpPort() : freeUdpPort()), link(FUZZ_HDP_TCP ? PROTOCOL_TCP : PROTOCOL_UDP, port)
    {
        if (link.hdp.openConnections() != 0)
            fuzz::fail("the HDP link does not open");
    }
    uint16_t port;
    HdpLink link;
};

// The machine's own poll, one call for both sockets: the link's sockets
// are this machine's, and the board's poll would only add its bookkeeping.
bool waiting(HdpLink &link)
{
    pollfd pf[2] = {{link.hdp.getDataFd(), POLLIN, 0}, {link.hdp.getListenFd(), POLLIN, 0}};
    return __real_poll(pf, 2, 0) > 0;
}

// Receive passes until one finds nothing and the link's sockets have
// nothing left: a further pass would find the same.
void drain(Link &l)
{
    for (;;) {
        packet *p = l.link.hdp.receiveHDPPackets();
        if (p) {
            l.link.pool.addToFreeList(p);
            continue;
        }
        if (!waiting(l.link))
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::prepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::useBoard();
    // One entry into the board for the whole input: the link has no signal
    // handler, and every board call would otherwise cost two system calls.
    host::KernelEntry input;
    static std::unique_ptr<Link> l(new Link);
    fuzz::Reader in(data, size);
#if FUZZ_HDP_TCP
    TcpExporter exporter(l->port);
    if (!exporter.connected())
        fuzz::fail(std::string("cannot connect to the HDP link: ") + strerror(errno));
    drain(*l);
    while (in.remaining() > 0) {
        const std::string bytes = in.bytes(in.u16());
        exporter.send(Bytes(bytes.begin(), bytes.end()));
        drain(*l);
    }
    exporter.close();
    drain(*l);
#else
    static UdpExporter exporter;
    while (in.remaining() > 0) {
        const std::string bytes = in.bytes(in.u16());
        exporter.send(l->port, Bytes(bytes.begin(), bytes.end()));
        drain(*l);
    }
#endif
    fuzz::endInput();
    return 0;
}
