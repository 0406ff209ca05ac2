/*
 * Checks the slave against loopback sockets standing in for the control-plane master: the byte
 * layout of requests, the six-entry limit, the subnet-broadcast fallback when no exporter address
 * is set, a port changed between requests, and that a slave port already taken stops no request.
 * Each test fills a configuration, hands it to a slave, sends, then drains what the listener
 * holds.
 */
#include "link/ctrl_plane_slave.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/ferrow_config.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/host/test_support/free_ports.h"
#include "tools/exporter_peer/exporter_peer.h"

namespace {

// A control-plane master stand-in: a socket on 127.0.0.1 that keeps the
// datagrams it receives whole.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    // Port 0 lets the system choose a free port; getsockname reads it back into port so a
    // configuration can name it.
    explicit Listener(const char *address = "127.0.0.1", uint16_t at = 0)
    {
        fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_aton(address, &a.sin_addr);
        a.sin_port = htons(at);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0) << address;
        socklen_t len = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
    // Drains the queue without waiting, stopping at the first recv that fails, so it returns only
    // what had arrived when called; 256 bytes leave room beyond a 32-byte request.
    std::vector<std::vector<uint8_t>> take()
    {
        std::vector<std::vector<uint8_t>> out;
        uint8_t buf[256];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT)) >= 0)
            out.emplace_back(buf, buf + n);
        return out;
    }
};

// Members are built in declaration order, so master already has its port when the constructor body
// copies it into the configuration; the slave gets a free loopback port of its own to bind.
struct SlaveRig {
    ferrow_config cfg{true};
    ctrl_plane_slave slave;
    Listener master;
    SlaveRig()
    {
        cfg.exporterIp = ip_addr_t{127, 0, 0, 1};
        cfg.ctrlPlaneMasterPort = master.port;
        cfg.ctrlPlaneSlavePort = host::test::freeLoopbackPorts(1).at(0);
        slave.setConfig(&cfg);
    }
};

// Reads the big-endian word at byte at: bytes 00 00 12 34 give 0x1234.
uint32_t be32(const std::vector<uint8_t> &d, size_t at)
{
    return (static_cast<uint32_t>(d[at]) << 24) | (d[at + 1] << 16) | (d[at + 2] << 8) | d[at + 3];
}

TEST(CtrlPlaneSlave, SendsA32ByteRequestWithBigEndianEntries)
{
    SlaveRig rig;
    // Nothing opens before the first request.
    EXPECT_FALSE(rig.slave.isOpen());
    const uint32_t one[] = {0};
    EXPECT_EQ(rig.slave.retransmitSegment(1, one), 1);
    const uint32_t two[] = {65535, 0x1234};
    rig.slave.retransmitSegment(2, two);
    rig.slave.retxDataPackets(nullptr, 77);
    const auto got = rig.master.take();
    ASSERT_EQ(got.size(), 3u);
    for (const auto &d : got) {
        ASSERT_EQ(d.size(), 32u);
        EXPECT_EQ(d[0], CTRL_PKT_RETX_REQUEST);
        EXPECT_EQ(d[1], 0);
    }
    // Offsets follow ctrl_plane_packet: type at 0, reserved1 at 1, count at 3, then four-byte
    // entries from byte 4.
    EXPECT_EQ(got[0][3], 1);
    EXPECT_EQ(be32(got[0], 4), 0u);
    EXPECT_EQ(got[1][3], 2);
    EXPECT_EQ(be32(got[1], 4), 65535u);
    EXPECT_EQ(be32(got[1], 8), 0x1234u);
    EXPECT_EQ(got[2][3], 1);
    EXPECT_EQ(be32(got[2], 4), 77u);
}

TEST(CtrlPlaneSlave, NeverCountsMoreThanSixEntries)
{
    SlaveRig rig;
    const uint32_t many[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    rig.slave.retransmitSegment(9, many);
    const auto got = rig.master.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][3], 6);
    // The sixth entry sits at 4 + 5 * 4 = 24 and holds 6; the seventh to ninth numbers are not
    // sent.
    EXPECT_EQ(be32(got[0], 24), 6u);
}

struct OnTheBoardsNetwork : host::test::BoardTest {};

// The board's eth0 network is kept on this machine: 192.168.1.x is
// 127.168.1.x here, so the subnet's broadcast reaches a peer on loopback.
TEST_F(OnTheBoardsNetwork, WithoutAnExporterAddressRequestsGoToTheEnginesSubnetBroadcast)
{
    const uint16_t port = host::test::freeLoopbackPorts(1).at(0);
    Listener subnet("127.168.1.255", port);
    ferrow_config cfg(true);
    cfg.exporterIp = ip_addr_t{0, 0, 0, 0};
    cfg.ferrowIp = ip_addr_t{192, 168, 1, 20};
    cfg.netmask = ip_addr_t{255, 255, 255, 0};
    cfg.ctrlPlaneMasterPort = port;
    cfg.ctrlPlaneSlavePort = host::test::freeLoopbackPorts(1).at(0);
    ctrl_plane_slave slave;
    slave.setConfig(&cfg);
    const uint32_t s[] = {12};
    slave.retransmitSegment(1, s);
    const auto got = subnet.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(be32(got[0], 4), 12u);
}

TEST(CtrlPlaneSlave, FollowsAChangedDestinationAtTheNextRequest)
{
    SlaveRig rig;
    Listener other;
    const uint32_t s[] = {3};
    rig.slave.retransmitSegment(1, s);
    // Only the configuration changes; the slave reads the new port at its next send without
    // reopening anything.
    rig.cfg.ctrlPlaneMasterPort = other.port;
    rig.slave.retransmitSegment(1, s);
    EXPECT_EQ(rig.master.take().size(), 1u);
    EXPECT_EQ(other.take().size(), 1u);
}

TEST(CtrlPlaneSlave, ATakenSlavePortDoesNotStopTheRequests)
{
    SlaveRig rig;
    Listener squatter; // holds the slave's port
    // Pointing the slave port at a socket already bound makes the slave's bind fail.
    rig.cfg.ctrlPlaneSlavePort = squatter.port;
    const uint32_t s[] = {4};
    testing::internal::CaptureStdout();
    rig.slave.retransmitSegment(1, s);
    rig.slave.retransmitSegment(1, s);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rig.master.take().size(), 2u);
    EXPECT_TRUE(rig.slave.isOpen());
    size_t reports = 0;
    // Counts openCtrlSockets error reports in the captured output; one is expected, since the
    // second request finds the sockets marked open and does not try to bind again.
    for (size_t at = out.find("ERROR in ctrl_plane_slave::openCtrlSockets()"); at != std::string::npos;
         at = out.find("ERROR in ctrl_plane_slave::openCtrlSockets()", at + 1))
        reports++;
    EXPECT_EQ(reports, 1u) << out;
}

} // namespace
