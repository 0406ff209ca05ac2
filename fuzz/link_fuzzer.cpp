// The exciter link's input as the exporter reaches it over loopback: E2X
// segments read from the segment port, reassembled, accepted into the
// reorder buffer and taken out as the server takes them, with the
// control-plane slave asking for what is missing and the exporter answering.
// Each item of the input starts with a kind byte:
//   0: a raw datagram, a two-byte length and its bytes;
//   1: a VRL packet the exporter cuts into segments: type, four-byte
//      sequence number, two-byte segment size, two-byte length, payload;
//   2: a fault for the exporter's next sendings: what (drop, swap, repeat)
//      and a two-byte segment number;
//   3: one segment as given: type, version, S, M, N (two bytes each but
//      the first two), a flag byte (bit 0 corrupts its CRC), a two-byte
//      length and the payload.
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "link/link_test_rig.h"
#include "platform/host/kernel_entry.h"
#include "platform/host/real_libc.h"
#include "platform/host/test_support/free_ports.h"

namespace {

// A fresh link for every input, so an input means the same whatever ran
// before it; it takes the ports the first one was given (held for this
// process), so no input hunts for free ports. What no input changes is made
// once: the configuration (the link only reads it), and the exporter, which
// starts each input afresh on the sockets it keeps.
struct Link {
    Link(ferrow_config &config, const std::vector<uint16_t> &ports, exporter::ExporterPeer &exporterPeer)
        : rig(&config, ports[0], ports[1], ports[2]), peer(exporterPeer)
    {
        peer.reset();
        // The slave's retransmit requests go to the exporter, which answers them.
        rig.cfg.ctrlPlaneMasterPort = peer.controlPort();
        rig.link.open();
    }
    // What the exporter kept of this input (its segments, for resending)
    // goes with it: an input that leaves more allocated than it found is
    // run again by libFuzzer and followed by a leak search of the heap.
    ~Link() { peer.reset(); }
    // Up to three main-loop turns, each followed by the exporter answering
    // what the slave asked for. The turns stop once the link has nothing
    // left to read: a later turn would only find its sockets empty.
    void turns()
    {
        for (int i = 0; i < 3; i++) {
            rig.turn();
            peer.serviceRequests();
            if (!readable())
                break;
        }
        rig.drain();
    }
    bool readable()
    {
        fd_set readSet, writeSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        rig.link.setFds(&readSet, &writeSet);
        timeval zero{0, 0};
        return __real_select(FD_SETSIZE, &readSet, nullptr, nullptr, &zero) > 0;
    }
    linktest::LinkRig rig;
    exporter::ExporterPeer &peer;
};

exporter::ExporterPeer &exporterOn(const std::vector<uint16_t> &ports)
{
    static exporter::ExporterPeer *peer = [&] {
        auto *p = new exporter::ExporterPeer;
        if (p->open(ports[0], "127.0.0.1", "127.0.0.1") != 0)
            fuzz::fail("the exporter does not open");
        return p;
    }();
    return *peer;
}

exporter::Bytes bytesOf(const std::string &s)
{
    return exporter::Bytes(s.begin(), s.end());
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
    // One entry into the board for the whole input: nothing here has a
    // signal handler, and each of the input's thousand board calls would
    // otherwise block and restore the signals with two system calls.
    host::KernelEntry input;
    static const std::vector<uint16_t> ports = host::test::freeLoopbackPorts(3);
    static ferrow_config *config = new ferrow_config(true);
    std::unique_ptr<Link> l(new Link(*config, ports, exporterOn(ports)));
    fuzz::Reader in(data, size);
    for (int items = 0; items < 64 && in.remaining() > 0; items++) {
        switch (in.u8() % 4) {
        case 0:
            l->peer.sendRaw(bytesOf(in.bytes(in.u16())));
            break;
        case 1: {
            const uint32_t type = in.u8();
            const uint32_t seq = static_cast<uint32_t>(in.u16()) << 16 | in.u16();
            const unsigned segmentSize = in.u16() % 1500 + 1;
            const exporter::Bytes payload = bytesOf(in.bytes(in.u16()));
            l->peer.sendPacket(exporter::vrlPacket(type, seq, payload), segmentSize);
            break;
        }
        case 2: {
            const uint8_t what = in.u8();
            const uint16_t s = in.u16();
            if (what % 3 == 0)
                l->peer.dropOnce(s);
            else if (what % 3 == 1)
                l->peer.swapWithNext(s);
            else
                l->peer.duplicate(s);
            break;
        }
        case 3: {
            exporter::Segment seg;
            seg.type = in.u8();
            seg.version = in.u8();
            seg.seq = in.u16();
            seg.msgNum = in.u16();
            seg.segNum = in.u16();
            seg.corruptCrc = in.u8() & 1;
            seg.payload = bytesOf(in.bytes(in.u16()));
            l->peer.sendSegments({seg});
            break;
        }
        }
        l->turns();
    }
    l->peer.flushHeld();
    l->turns();
    l.reset();
    fuzz::endInput();
    return 0;
}
