// The relay transport as the server wires it, on a fresh board whose clock
// the test moves, sending to a downstream peer on loopback and free ports.
#pragma once

#include <gtest/gtest.h>

#include <sys/select.h>

#include <cstring>
#include <vector>

#include "core/linkedlist.h"
#include "core/packet.h"
#include "e2xencap/ctrl_plane_master.h"
#include "e2xencap/e2x_config.h"
#include "e2xencap/e2x_scheduler.h"
#include "e2xencap/e2x_segmentor.h"
#include "e2xencap/e2x_statistics.h"
#include "e2xencap/e2x_transport.h"
#include "e2xencap/ferrow_if_array.h"
#include "e2xencap/test/downstream_peer.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/host/test_support/free_ports.h"
#include "platform/kernel/sim_kernel.h"
#include "tools/exporter_peer/exporter_peer.h"

namespace relaytest {

const uint64_t kMs = 1000000;

inline ip_addr_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return ip_addr_t{a, b, c, d}; }

// A payload whose bytes follow from the sequence number and type.
inline Bytes payloadFor(uint32_t type, uint32_t seq, unsigned n)
{
    Bytes body(n);
    for (unsigned i = 0; i < n; i++)
        body[i] = static_cast<uint8_t>(seq * 7 + type * 13 + i);
    return body;
}

inline Bytes vrlBytes(uint32_t type, uint32_t seq, unsigned n) { return exporter::vrlPacket(type, seq, payloadFor(type, seq, n)); }

inline packet *makePacket(const Bytes &bytes)
{
    packet *p = new packet(static_cast<unsigned>(bytes.size()));
    memcpy(p->getData(), bytes.data(), bytes.size());
    return p;
}

class RelayTest : public host::test::BoardTest {
protected:
    sim::Kernel kernel;
    LinkedList pool;
    e2x_config cfg;
    e2x_transport relay;
    DownstreamPeer peer;
    uint16_t dataPort = 0;
    uint16_t masterPort = 0;

    void SetUp() override
    {
        std::vector<uint16_t> ports = host::test::freeLoopbackPorts(2);
        dataPort = ports[0];
        masterPort = ports[1];
        cfg.ferrowIp[0] = ip(127, 0, 0, 1);
        cfg.dataPlanePort = dataPort;
        cfg.ctrlPlaneMasterPort = masterPort;
        relay.setFriends(&cfg, &pool);
        ASSERT_TRUE(peer.open(dataPort));
    }

    int hand(uint32_t type, uint32_t seq, unsigned payload) { return relay.addNewE2XPacket(makePacket(vrlBytes(type, seq, payload))); }

    // Main-loop turns over the given board time, one every step.
    void run(uint64_t ns, uint64_t step = 5 * kMs)
    {
        for (uint64_t t = 0; t < ns; t += step) {
            kernel.advance(step);
            turn();
        }
    }

    // As run, with a clock handed to the output every block, so the shaper
    // runs a cycle every 92.8 ms as it does behind a live stream.
    void runCycles(uint64_t ns)
    {
        const uint64_t block = 92800 * 1000;
        for (uint64_t t = 0; t < ns; t += block) {
            relay.sendE2XPacket(makePacket(vrlBytes(VRL_CLOCK, nextClock++, 16)));
            run(block, 4 * kMs);
        }
    }
    uint32_t nextClock = 1000000;

    void turn()
    {
        // As the main loop does: a select that does not wait.
        fd_set readSet;
        FD_ZERO(&readSet);
        relay.addToFdSet(&readSet);
        timeval zero{0, 0};
        if (select(FD_SETSIZE, &readSet, nullptr, nullptr, &zero) < 0)
            FD_ZERO(&readSet);
        relay.handleSockets(&readSet);
        relay.handleTimeout();
        peer.drain();
    }
};

} // namespace relaytest
