// Two engines chained on loopback, in board time: an exporter of our own
// sends to a relaying engine, which relays to an engine on air. Each main
// loop is driven turn by turn; every data packet the engine on air hands
// out is recorded with its number, whose bytes it carries and when.
#pragma once

#include <gtest/gtest.h>

#include <sys/select.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "e2xencap/ctrl_plane_master.h"
#include "e2xencap/e2x_config.h"
#include "e2xencap/e2x_scheduler.h"
#include "e2xencap/e2x_statistics.h"
#include "e2xencap/ferrow_if_array.h"
#include "hdp/test_support/hdp_test_peer.h"
#include "link/link_test_rig.h"
#include "platform/host/test_support/free_ports.h"
#include "platform/kernel/sim_kernel.h"
#include "tools/exporter_peer/hdp_frames.h"

namespace chaintest {

using exporter::Bytes;
using linktest::LinkRig;

const uint64_t kMs = 1000000;
const uint64_t kPacketPeriodNs = 92800000;

// Whose bytes a data packet carries: its payload's first byte.
const uint8_t kExporterBytes = 0xA0;
const uint8_t kRenumberedBytes = 0xB0;
const uint8_t kForgedBytes = 0xF0;

inline Bytes payloadFrom(uint8_t source, uint32_t seq, unsigned n, uint32_t variant = 0)
{
    Bytes b(n);
    for (unsigned i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(seq * 31 + i + variant * 7);
    if (n)
        b[0] = source;
    return b;
}

inline packet *packetOf(const Bytes &vrl)
{
    packet *p = new packet(static_cast<unsigned>(vrl.size()));
    memcpy(p->getData(), vrl.data(), vrl.size());
    return p;
}

// The exporter's stream: a clock each period, from firstClock, with its data
// packet numbered `lead` ahead (over E2X) or beside it (over HDP, data
// first), and a control packet in its first period and every 64th; the
// clocks go on `tail` periods after the last data packet.
struct Stream {
    uint32_t firstClock = 1000;
    uint32_t dataPackets = 40;
    uint32_t lead = 2;
    uint32_t tail = 20;
    std::function<unsigned(uint32_t seq)> dataBytes = [](uint32_t) { return 300u; };
    bool overHdp = false;
    uint8_t source = kExporterBytes;
    uint32_t periods() const { return dataPackets + tail; }
};

struct Handed {
    uint32_t seq;
    uint8_t source;
    uint64_t at;
};

struct ChainRig : host::test::BoardTest {
    sim::Kernel kernel;
    LinkRig relayEngine;
    LinkRig airEngine;
    e2x_config e2xCfg;
    exporter::ExporterPeer exporterPeer;
    hdptest::UdpExporter hdpExporter;
    uint16_t hdpAflSeq = 0;
    std::vector<Handed> handed;
    uint64_t stepNs = kPacketPeriodNs / 8;

    void SetUp() override
    {
        relayEngine.cfg.e2xTransportMode = 1;
        // Play-out on the received clock packets: no FPGA here.
        relayEngine.cfg.enableTimingRecovery = 0;
        relayEngine.cfg.retransmitWindow = 2;
        airEngine.cfg.retransmitWindow = 2;
        const uint16_t masterPort = host::test::freeLoopbackPorts(1)[0];
        e2xCfg.ferrowIp[0] = linktest::ip(127, 0, 0, 1);
        e2xCfg.dataPlanePort = static_cast<int>(airEngine.cfg.dataPlanePort);
        e2xCfg.ctrlPlaneMasterPort = masterPort;
        airEngine.cfg.ctrlPlaneMasterPort = masterPort;
        relayEngine.relay.setFriends(&e2xCfg, relayEngine.link.getFreeList());
        ASSERT_EQ(exporterPeer.open(static_cast<uint16_t>(relayEngine.cfg.dataPlanePort)), 0);
        relayEngine.cfg.ctrlPlaneMasterPort = exporterPeer.controlPort();
        testing::internal::CaptureStdout();
        relayEngine.link.open();
        airEngine.link.open();
        testing::internal::GetCapturedStdout();
        airEngine.link.setSequenceCheck(1);
    }

    e2x_transport &relay() { return relayEngine.relay; }

    // The relay sends on as HDP frames by UDP to the engine on air.
    void relayOverHdp()
    {
        e2xCfg.transportProtocol = PROTOCOL_UDP;
        e2xCfg.hdpTxIp = linktest::ip(127, 0, 0, 1);
        e2xCfg.hdpTxPort = static_cast<int>(airEngine.cfg.port);
    }

    // The main loop of the relaying engine: its link, then the relay's
    // sockets and time-out; then the engine on air reads and hands out.
    void step()
    {
        kernel.advance(stepNs);
        fireDue();
        testing::internal::CaptureStdout();
        relayEngine.turn();
        exporterPeer.serviceRequests();
        relayEngine.turn();
        fd_set readSet;
        FD_ZERO(&readSet);
        relay().addToFdSet(&readSet);
        timeval zero{0, 0};
        if (select(FD_SETSIZE, &readSet, nullptr, nullptr, &zero) < 0)
            FD_ZERO(&readSet);
        relay().handleSockets(&readSet);
        relay().handleTimeout();
        airEngine.turn();
        testing::internal::GetCapturedStdout();
        while (packet *p = airEngine.link.getPacket()) {
            if (p->getType() == VRL_FM_DATA)
                handed.push_back(Handed{p->getSeq(), p->getLength() ? p->getData()[VRL_HEADER_SIZE] : uint8_t(0),
                                        kernel.now()});
            airEngine.link.addToFreeList(p);
        }
        if (afterStep)
            afterStep();
    }
    std::function<void()> afterStep;

    // Something to do once the board's clock has reached a time.
    void at(uint64_t t, std::function<void()> fn)
    {
        auto where = std::upper_bound(due.begin(), due.end(), t,
                                      [](uint64_t v, const std::pair<uint64_t, std::function<void()>> &e) {
                                          return v < e.first;
                                      });
        due.insert(where, std::make_pair(t, std::move(fn)));
    }
    void runUntil(uint64_t t)
    {
        while (kernel.now() < t)
            step();
    }

    void send(const Bytes &vrl) { exporterPeer.sendPacket(vrl); }
    void sendHdp(uint32_t type, uint32_t seq, const Bytes &payload)
    {
        hdpExporter.send(static_cast<uint16_t>(relayEngine.cfg.port),
                         exporter::hdpFrame(type, static_cast<uint16_t>(seq), hdpAflSeq++, payload));
    }

    // Schedules the stream from board time `from`; the time its last period
    // starts.
    uint64_t schedule(const Stream &s, uint64_t from)
    {
        for (uint32_t k = 0; k < s.periods(); k++)
            at(from + k * kPacketPeriodNs, [this, s, k] { sendPeriod(s, k); });
        return from + (s.periods() - 1) * kPacketPeriodNs;
    }
    // The stream from now, played out to its end.
    void run(const Stream &s) { runUntil(schedule(s, kernel.now() + 1) + 3000 * kMs); }

    // Data packets numbered from `first` with the given source's bytes that
    // the engine on air did not hand out.
    unsigned lost(uint32_t first, uint32_t count, uint8_t source = kExporterBytes) const
    {
        unsigned missing = 0;
        for (uint32_t seq = first; seq < first + count; seq++) {
            const bool out = std::any_of(handed.begin(), handed.end(),
                                         [&](const Handed &h) { return h.seq == seq && h.source == source; });
            missing += out ? 0 : 1;
        }
        return missing;
    }
    unsigned lost(const Stream &s) const
    {
        return lost(s.firstClock + (s.overHdp ? 0 : s.lead), s.dataPackets, s.source);
    }
    size_t handedFrom(uint8_t source) const
    {
        return static_cast<size_t>(
            std::count_if(handed.begin(), handed.end(), [&](const Handed &h) { return h.source == source; }));
    }

private:
    void fireDue()
    {
        while (!due.empty() && due.front().first <= kernel.now()) {
            std::function<void()> fn = std::move(due.front().second);
            due.erase(due.begin());
            fn();
        }
    }

    void sendPeriod(const Stream &s, uint32_t k)
    {
        const uint32_t clock = s.firstClock + k;
        const bool data = k < s.dataPackets;
        const uint32_t dataSeq = clock + (s.overHdp ? 0 : s.lead);
        Bytes control(36, 0);
        control[0] = 1;
        const bool withControl = k % 64 == 0;
        if (s.overHdp) {
            if (data)
                sendHdp(VRL_FM_DATA, dataSeq, payloadFrom(s.source, dataSeq, s.dataBytes(dataSeq)));
            sendHdp(VRL_CLOCK, clock, {});
            if (withControl)
                sendHdp(VRL_FM_CONTROL, clock + 1, control);
            return;
        }
        send(exporter::vrlPacket(VRL_CLOCK, clock, {}));
        if (data)
            send(exporter::vrlPacket(VRL_FM_DATA, dataSeq, payloadFrom(s.source, dataSeq, s.dataBytes(dataSeq))));
        if (withControl)
            send(exporter::vrlPacket(VRL_FM_CONTROL, dataSeq + 1, control));
    }

    std::vector<std::pair<uint64_t, std::function<void()>>> due;
};

} // namespace chaintest
