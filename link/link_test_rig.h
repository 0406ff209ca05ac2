// The exciter-link input wired to its peers as the server wires it, with a
// configuration that keeps everything on loopback and on free ports.
#pragma once

#include <gtest/gtest.h>

#include <sys/select.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/ferrow_config.h"
#include "core/packet.h"
#include "e2xencap/e2x_transport.h"
#include "hwif/fpga_if.h"
#include "link/ctrl_plane_slave.h"
#include "link/e2x_reassembler.h"
#include "link/vrl_if.h"
#include "panel/fp_if.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/host/test_support/free_ports.h"
#include "tools/exporter_peer/exporter_peer.h"

namespace linktest {

inline ip_addr_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return ip_addr_t{a, b, c, d}; }

struct LinkRig {
    // The rig's own configuration, or one the caller keeps for many rigs (a
    // fuzz target builds it once: it is the same for every input).
    std::unique_ptr<ferrow_config> ownConfig;
    ferrow_config &cfg;
    fpga_if fpga{"/dev/fpga_if"};
    fp_if panel{"/dev/fp_if"};
    ctrl_plane_slave slave;
    e2x_reassembler reassembler{&cfg};
    e2x_transport relay;
    vrl_if link;

    LinkRig() : LinkRig(host::test::freeLoopbackPorts(3)) {}
    explicit LinkRig(const std::vector<uint16_t> &ports) : LinkRig(ports.at(0), ports.at(1), ports.at(2)) {}
    // On ports the caller holds already (a fuzz target's, taken once).
    LinkRig(uint16_t dataPlanePort, uint16_t hdpPort, uint16_t ctrlPlaneSlavePort)
        : LinkRig(nullptr, dataPlanePort, hdpPort, ctrlPlaneSlavePort)
    {
    }
    LinkRig(ferrow_config *shared, uint16_t dataPlanePort, uint16_t hdpPort, uint16_t ctrlPlaneSlavePort)
        : ownConfig(shared ? nullptr : new ferrow_config(true)), cfg(shared ? *shared : *ownConfig)
    {
        cfg.exporterIp = ip(127, 0, 0, 1);
        cfg.ferrowIp = ip(127, 0, 0, 1);
        cfg.netmask = ip(255, 0, 0, 0);
        cfg.dataPlanePort = dataPlanePort;
        cfg.port = hdpPort;
        cfg.ctrlPlaneSlavePort = ctrlPlaneSlavePort;
        slave.setConfig(&cfg);
        reassembler.setFriends(&link, &slave);
        link.setFriends(&cfg, &fpga, &panel, &slave, &reassembler, &relay);
    }
    ~LinkRig() { link.sockClose(); }

    // One VRL packet as the link receives it, in a packet of its own.
    packet *make(uint32_t type, uint32_t seq, unsigned payload = 8, bool badCrc = false)
    {
        exporter::Bytes body(payload);
        for (unsigned i = 0; i < payload; i++)
            body[i] = static_cast<uint8_t>(seq * 31 + i);
        exporter::Bytes bytes = exporter::vrlPacket(type, seq, body);
        if (badCrc)
            bytes[12] ^= 1;
        packet *p = new packet(static_cast<unsigned>(bytes.size()));
        memcpy(p->getData(), bytes.data(), bytes.size());
        return p;
    }
    int feed(uint32_t type, uint32_t seq, unsigned payload = 8, bool badCrc = false)
    {
        return link.handlePacket(make(type, seq, payload, badCrc));
    }

    // One main-loop turn of the link: its sets, a select that does not wait,
    // and its reading.
    int turn()
    {
        fd_set readSet, writeSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        link.setFds(&readSet, &writeSet);
        timeval zero{0, 0};
        if (select(FD_SETSIZE, &readSet, &writeSet, nullptr, &zero) < 0)
            FD_ZERO(&readSet);
        return link.processFds(&readSet, &writeSet);
    }

    // Every packet the server could take now, by sequence number; each goes
    // back to the pool.
    std::vector<uint32_t> drain()
    {
        std::vector<uint32_t> out;
        while (packet *p = link.getPacket()) {
            out.push_back(p->getSeq());
            link.addToFreeList(p);
        }
        return out;
    }

    vrl_stats stats()
    {
        vrl_stats s;
        link.getStats(&s);
        return s;
    }
};

// The rig with its link open and an exporter sending segments to it from
// the given loopback address.
struct OpenLink : LinkRig {
    exporter::ExporterPeer peer;
    uint32_t nextVrl = 1;
    explicit OpenLink(const char *from = "127.0.0.1")
    {
        testing::internal::CaptureStdout();
        link.open();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(peer.open(static_cast<uint16_t>(cfg.dataPlanePort), "127.0.0.1", from), 0);
    }
    void send(int packets)
    {
        for (int i = 0; i < packets; i++)
            peer.sendPacket(exporter::vrlPacket(VRL_FM_CONTROL, nextVrl++, exporter::Bytes(20, 1)));
    }
    int read()
    {
        testing::internal::CaptureStdout();
        const int result = link.readSegPacket();
        lastOutput = testing::internal::GetCapturedStdout();
        return result;
    }
    std::string lastOutput;
};

} // namespace linktest
