// An exporter that restarts its numbering, end to end on loopback in board
// time: single-segment packets at a steady rate, then the exporter starts
// again (its retransmission record empty, its message numbers from 0) with
// segment numbers anywhere from where the old ones stopped, after a pause or
// none. The reassembler's requests are answered. Wherever the new numbers
// lie, ahead or behind, near or far, the new stream is followed soon after
// the old one stopped and none of its packets is lost, though the network
// repeat or swap its datagrams meanwhile: the segments refused before the
// window followed are asked for.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "config/ferrow_config.h"
#include "core/packet.h"
#include "link/ctrl_plane_slave.h"
#include "link/e2x_reassembler.h"
#include "link/vrl_if.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/host/test_support/free_ports.h"
#include "platform/kernel/sim_board.h"
#include "platform/kernel/sim_kernel.h"
#include "tools/exporter_peer/exporter_peer.h"

namespace {

using exporter::Bytes;

const uint64_t kMs = 1000000;
const uint64_t kPacketPeriodNs = 92880000;
const unsigned kOldPeriods = 40;
const unsigned kNewPeriods = 65;
// The old numbers cross the wrap of S.
const uint16_t kFirstSeq = 65450;

// What the network does to the new stream's datagrams.
enum class Disturbance {
    none,
    repeatOnce,      // the one sent nearest `atMs` after the new stream's first comes twice
    swapOnce,        // it comes after the one sent next
    every4thRepeated,
    every5thSwapped, // each fifth comes after the one sent next
};

struct Restart {
    int offset;       // the new numbering's first S, past the old one's next
    uint64_t pauseMs; // silence between the old stream's last and the new one's first
    unsigned perPeriod;
    Disturbance disturbance = Disturbance::none;
    uint64_t atMs = 0;
};

struct Outcome {
    unsigned lost = 0;        // packets of the new stream never reassembled
    unsigned oldLost = 0;     // of the old one
    bool followed = false;
    uint64_t firstTakenNs = 0; // from the new stream's first sending to its first packet out
    uint64_t refusedFar = 0;
    uint64_t duplicates = 0;
};

struct ExporterRestart : host::test::BoardTest {
    sim::Kernel kernel;

    // Plans what the network does to the new stream's nth segment, sent nth
    // sending gaps after its first.
    static void disturb(const Restart &r, unsigned nth, exporter::ExporterPeer &peer)
    {
        const uint16_t s = peer.getNextSeq();
        const uint64_t gap = kPacketPeriodNs / r.perPeriod;
        // Whether it is the one sent nearest atMs after the new stream's first.
        const uint64_t twice = 2 * nth * gap, twiceAt = 2 * r.atMs * kMs;
        const bool nearestAt = twice + gap > twiceAt && twice <= twiceAt + gap;
        switch (r.disturbance) {
        case Disturbance::none:
            break;
        case Disturbance::repeatOnce:
            if (nearestAt)
                peer.duplicate(s);
            break;
        case Disturbance::swapOnce:
            if (nearestAt)
                peer.swapWithNext(s);
            break;
        case Disturbance::every4thRepeated:
            if (nth % 4 == 3)
                peer.duplicate(s);
            break;
        case Disturbance::every5thSwapped:
            if (nth % 5 == 4)
                peer.swapWithNext(s);
            break;
        }
    }

    // Plays the restart: nothing of either stream is lost, and the new one's
    // first packet is out within 150 ms and `gaps` of its sending gaps. Each
    // outcome is recorded under "segments a period/restart/pause" and the
    // disturbance.
    void expectFollowedLosingNothing(const Restart &r, const std::string &disturbance, unsigned gaps)
    {
        const std::string label = std::to_string(r.perPeriod) + "/" + std::to_string(r.offset) + "/" +
                                  std::to_string(r.pauseMs) + disturbance;
        SCOPED_TRACE(label);
        const Outcome o = play(r);
        EXPECT_EQ(o.oldLost, 0u);
        EXPECT_EQ(o.lost, 0u);
        ASSERT_TRUE(o.followed);
        EXPECT_LE(o.firstTakenNs, 150 * kMs + gaps * kPacketPeriodNs / r.perPeriod);
        RecordProperty(label, std::to_string(o.lost) + " lost, first after " + std::to_string(o.firstTakenNs / kMs) +
                                  " ms");
    }

    Outcome play(const Restart &r)
    {
        const int engine = socket(AF_INET, SOCK_DGRAM, 0);
        EXPECT_GE(engine, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(engine, reinterpret_cast<sockaddr *>(&local), sizeof(local)), 0);
        socklen_t len = sizeof(local);
        getsockname(engine, reinterpret_cast<sockaddr *>(&local), &len);

        ferrow_config cfg(true);
        vrl_if pool;
        ctrl_plane_slave slave;
        e2x_reassembler reassembler(&cfg);
        exporter::ExporterPeer peer;
        EXPECT_EQ(peer.open(ntohs(local.sin_port)), 0);
        cfg.exporterIp = ip_addr_t{127, 0, 0, 1};
        cfg.ctrlPlaneMasterPort = peer.controlPort();
        cfg.ctrlPlaneSlavePort = host::test::freeLoopbackPorts(1).at(0);
        slave.setConfig(&cfg);
        reassembler.setFriends(&pool, &slave);
        peer.setNextSeq(kFirstSeq);

        Outcome o;
        std::set<uint32_t> out;
        uint64_t newStart = 0;
        const auto readAll = [&] {
            uint8_t buf[2048];
            for (;;) {
                const ssize_t n = recv(engine, buf, sizeof(buf), MSG_DONTWAIT);
                if (n <= 0)
                    break;
                e2x_segment *seg = reassembler.getFreeSegment(static_cast<unsigned>(n));
                memcpy(seg->getData(), buf, static_cast<size_t>(n));
                if (packet *p = reassembler.reassembleSegPacket(seg)) {
                    if (p->getSeq() >= kOldPeriods * r.perPeriod && !o.followed) {
                        o.followed = true;
                        o.firstTakenNs = kernel.now() - newStart;
                    }
                    out.insert(p->getSeq());
                    pool.addToFreeList(p);
                }
            }
        };

        const uint64_t gap = kPacketPeriodNs / r.perPeriod;
        uint64_t t = kernel.now();
        uint32_t vrl = 0;
        testing::internal::CaptureStdout();
        for (unsigned p = 0; p < kOldPeriods + kNewPeriods; p++) {
            if (p == kOldPeriods) {
                const uint16_t next = peer.getNextSeq();
                peer.reset();
                peer.setNextSeq(static_cast<uint16_t>(next + r.offset));
                t += r.pauseMs * kMs;
            }
            for (unsigned k = 0; k < r.perPeriod; k++) {
                kernel.advance((t += gap) - kernel.now());
                if (vrl == kOldPeriods * r.perPeriod)
                    newStart = kernel.now();
                if (vrl >= kOldPeriods * r.perPeriod)
                    disturb(r, vrl - kOldPeriods * r.perPeriod, peer);
                peer.sendPacket(exporter::vrlPacket(VRL_FM_DATA, vrl, Bytes(40, static_cast<uint8_t>(vrl))));
                vrl++;
                readAll();
                peer.serviceRequests();
                readAll();
            }
        }
        // A swapped last segment goes out with nothing after it.
        peer.flushHeld();
        readAll();
        testing::internal::GetCapturedStdout();
        close(engine);

        for (uint32_t v = 0; v < vrl; v++)
            if (!out.count(v))
                (v < kOldPeriods * r.perPeriod ? o.oldLost : o.lost)++;
        o.refusedFar = reassembler.getFarSegments();
        o.duplicates = reassembler.getDuplicateSegments();
        return o;
    }
};

TEST_F(ExporterRestart, IsFollowedWhereverItsNumbersLieAndLosesNothing)
{
    for (const unsigned perPeriod : {3u, 30u}) {
        for (const int offset : {32767, 32768, 32769, -100, -400, -20000, 100, 512, 2000, 20000}) {
            for (const uint64_t pauseMs : {0u, 100u, 200u, 1500u}) {
                // Once nothing near the old numbers came for 150 ms, the next
                // segment that carries the new numbers on is taken.
                expectFollowedLosingNothing({offset, pauseMs, perPeriod}, "", 2);
            }
        }
    }
}

// While the new numbers are still refused, the network repeats or swaps a
// datagram of the new stream, once or all along: the segments refused
// before it are asked for all the same, and nothing is lost.
TEST_F(ExporterRestart, IsFollowedThoughTheNetworkRepeatsOrSwapsItsDatagrams)
{
    struct Disturbed {
        const char *name;
        Disturbance disturbance;
        uint64_t atMs;
    };
    const Disturbed disturbances[] = {
        {"one repeated about 20 ms in", Disturbance::repeatOnce, 20},
        {"one repeated about 100 ms in", Disturbance::repeatOnce, 100},
        {"one swapped about 20 ms in", Disturbance::swapOnce, 20},
        {"one swapped about 100 ms in", Disturbance::swapOnce, 100},
        {"every 4th repeated", Disturbance::every4thRepeated, 0},
        {"every 5th swapped", Disturbance::every5thSwapped, 0},
    };
    for (const unsigned perPeriod : {3u, 30u}) {
        for (const int offset : {20000, 32768, -100}) {
            for (const uint64_t pauseMs : {0u, 200u}) {
                for (const Disturbed &d : disturbances) {
                    // A swap can hold back the segment that carries the new
                    // numbers on by one more.
                    expectFollowedLosingNothing({offset, pauseMs, perPeriod, d.disturbance, d.atMs},
                                                std::string("/") + d.name, 3);
                }
            }
        }
    }
}

} // namespace
