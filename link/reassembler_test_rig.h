// The reassembler as its tests build it: with its pool and its slave, whose
// requests go to an exporter of our own on loopback, and, on the board
// clock, with its times moved by the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "config/ferrow_config.h"
#include "core/packet.h"
#include "link/ctrl_plane_slave.h"
#include "link/e2x_reassembler.h"
#include "link/vrl_if.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/host/test_support/free_ports.h"
#include "platform/kernel/sim_kernel.h"
#include "tools/exporter_peer/exporter_peer.h"

namespace reassemblytest {

using exporter::Bytes;
using exporter::Segment;

struct Rig {
    ferrow_config cfg{true};
    vrl_if pool;
    ctrl_plane_slave slave;
    e2x_reassembler r{&cfg};
    exporter::ExporterPeer peer;

    Rig()
    {
        const std::vector<uint16_t> ports = host::test::freeLoopbackPorts(2);
        EXPECT_EQ(ports.size(), 2u);
        EXPECT_EQ(peer.open(ports.at(0)), 0);
        cfg.exporterIp = ip_addr_t{127, 0, 0, 1};
        cfg.ctrlPlaneMasterPort = peer.controlPort();
        cfg.ctrlPlaneSlavePort = ports.at(1);
        slave.setConfig(&cfg);
        r.setFriends(&pool, &slave);
    }

    packet *give(const Segment &s)
    {
        const Bytes d = s.datagram();
        e2x_segment *seg = r.getFreeSegment(static_cast<unsigned>(s.payload.size()));
        memcpy(seg->getData(), d.data(), d.size());
        return r.reassembleSegPacket(seg);
    }

    // A single-segment packet numbered S, the VRL number following it.
    packet *single(uint16_t s) { return give(singleSegment(s)); }
    static Segment singleSegment(uint16_t s)
    {
        Segment seg;
        seg.seq = s;
        seg.payload = exporter::vrlPacket(VRL_FM_DATA, 1000u + s, Bytes(12, static_cast<uint8_t>(s)));
        return seg;
    }

    // Every request the exporter has received so far.
    std::vector<std::vector<uint32_t>> requests()
    {
        peer.serviceRequests();
        std::vector<std::vector<uint32_t>> out;
        for (const auto &req : peer.requests()) {
            EXPECT_EQ(req.type, CTRL_PKT_RETX_REQUEST);
            out.push_back(req.entries);
        }
        return out;
    }

    void release(packet *p)
    {
        if (p)
            pool.addToFreeList(p);
    }
};

inline Bytes bytesOf(packet *p) { return Bytes(p->getData(), p->getData() + 16 + p->getLength()); }

// One segment as given, with a payload of len bytes.
inline Segment piece(uint8_t type, uint16_t s, uint16_t m, uint16_t n, size_t len)
{
    Segment seg;
    seg.type = type;
    seg.seq = s;
    seg.msgNum = m;
    seg.segNum = n;
    seg.payload = Bytes(len, 0x33);
    return seg;
}

const uint64_t kMs = 1000000;
const uint64_t kSec = 1000 * kMs;

struct OnBoardTime : host::test::BoardTest {
    sim::Kernel kernel;
    Rig rig;
    void at(uint64_t ns) { kernel.advance(ns - kernel.now()); }
    std::vector<std::vector<uint32_t>> requests() { return rig.requests(); }
};

} // namespace reassemblytest
