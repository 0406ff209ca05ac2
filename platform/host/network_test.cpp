/*
 * Tests of the simulated board's network under the BoardTest fixture. They run ifconfig and route
 * commands through system() and check the state host::eth0() reports afterwards, and they check
 * that bad commands fail without touching that state. They also read ifconfig output through
 * popen(), send ARP ioctls that must land in host::arpTable(), and query interfaces, which the
 * board answers for eth0 and this machine answers for lo. The helpers run() and ip() turn a
 * command's wait status into its exit code and a dotted address into the host-order value the
 * state holds.
 */
#include "platform/host/board_shell.h"
#include "platform/host/network_state.h"
#include "platform/host/test_support/board_fixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using host::test::BoardTest;

// Gives the command's exit code, or -1 when system() reports no normal exit; a status of 7 comes
// back as 7.
int run(const char *command)
{
    int s = system(command);
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

// A parse failure marks the test failed, naming the text, and yields 0; the value is in host byte
// order, which the ntohl comparisons below rely on.
uint32_t ip(const char *text)
{
    uint32_t a = 0;
    EXPECT_TRUE(host::parseIpv4(text, &a)) << text;
    return a;
}

// The network set-up of the daemon, as its shell commands run.
TEST_F(BoardTest, NetworkSetUpCommandsConfigureEth0AndTheDefaultRoute)
{
    EXPECT_EQ(run("ifconfig eth0 down"), 0);
    EXPECT_FALSE(host::eth0().up);
    EXPECT_EQ(run("ifconfig eth0 up 10.0.0.5 netmask 255.255.255.0"), 0);
    EXPECT_EQ(run("route del default 2> /dev/null"), 7);  // nothing to delete yet
    EXPECT_EQ(run("route add default gw 10.0.0.1"), 0);

    host::Eth0State s = host::eth0();
    EXPECT_TRUE(s.up);
    EXPECT_EQ(s.address, ip("10.0.0.5"));
    EXPECT_EQ(s.netmask, ip("255.255.255.0"));
    EXPECT_EQ(s.broadcast, ip("10.0.0.255"));
    ASSERT_TRUE(s.hasDefaultRoute);
    EXPECT_EQ(s.gateway, ip("10.0.0.1"));

    // A second set-up replaces the route as the daemon's restart does.
    EXPECT_EQ(run("ifconfig eth0 down"), 0);
    EXPECT_FALSE(host::eth0().hasDefaultRoute);  // went down with the interface
    EXPECT_EQ(run("ifconfig eth0 up 10.1.0.5 netmask 255.255.0.0"), 0);
    EXPECT_EQ(run("route add default gw 10.1.255.254"), 0);
    EXPECT_EQ(run("route del default 2> /dev/null"), 0);
    EXPECT_FALSE(host::eth0().hasDefaultRoute);
}

TEST_F(BoardTest, BadNetworkCommandsFailAndChangeNothing)
{
    struct Case {
        const char *command;
        int status;
    };
    // Each case must fail: an octet above 255, a mask whose set bits are not contiguous, a netmask
    // keyword with no value, an interface other than eth0, and three route forms; status 7 marks a
    // refused gateway, 1 the malformed commands.
    const Case cases[] = {
        {"ifconfig eth0 up 10.0.0.256 netmask 255.255.255.0", 1},
        {"ifconfig eth0 up 10.0.0.5 netmask 255.0.255.0", 1},
        {"ifconfig eth0 up 10.0.0.5 netmask", 1},
        {"ifconfig eth1 up 10.0.0.5", 1},
        {"route add default gw 10.9.9.9", 7},  // not on eth0's network
        {"route add default", 1},
        {"route add 10.0.0.0 gw 192.168.1.1", 1},
    };
    const host::Eth0State before = host::eth0();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(run(c.command), c.status);
        host::Eth0State now = host::eth0();
        // Compares every byte of the state, so a change to any field, not only the address or the
        // route, fails the case.
        EXPECT_EQ(memcmp(&now, &before, sizeof(now)), 0);
    }
    EXPECT_EQ(run("ifconfig eth0 down"), 0);
    EXPECT_EQ(run("route add default gw 192.168.1.1"), 7);  // no route through a down interface
}

TEST_F(BoardTest, IfconfigPrintsTheInterfaceWithItsHardwareAddress)
{
    ASSERT_EQ(run("ifconfig eth0 up 10.0.0.5 netmask 255.255.255.0"), 0);
    FILE *p = popen("/sbin/ifconfig eth0", "r");
    ASSERT_NE(p, nullptr);
    char text[2048] = {};
    size_t n = fread(text, 1, sizeof(text) - 1, p);
    EXPECT_EQ(pclose(p), 0);
    std::string out(text, n);
    // rfind from position 0 matches only at the start, so the output must begin with this line.
    EXPECT_EQ(out.rfind("eth0      Link encap:Ethernet  HWaddr 02:00:00:00:00:01", 0), 0u) << out;
    EXPECT_NE(out.find("inet addr:10.0.0.5  Bcast:10.0.0.255  Mask:255.255.255.0\n"), std::string::npos);
    // The leading newline makes the flags line start a line of its own, indented under the
    // interface name.
    EXPECT_NE(out.find("\n          UP BROADCAST RUNNING"), std::string::npos);
}

// arpreq holds its addresses as plain sockaddr, so the sockaddr_in is built separately and its
// bytes copied in; the port stays 0.
sockaddr inet(const char *text)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    inet_pton(AF_INET, text, &in.sin_addr);
    sockaddr sa;
    memcpy(&sa, &in, sizeof(in));
    return sa;
}

TEST_F(BoardTest, ArpIoctlsReachTheSimulatedTable)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    arpreq req{};
    req.arp_pa = inet("10.0.0.9");
    const unsigned char mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    memcpy(req.arp_ha.sa_data, mac, 6);  // address family left 0, as the daemon does
    req.arp_flags = ATF_PERM;
    strcpy(req.arp_dev, "eth0");
    ASSERT_EQ(ioctl(s, SIOCSARP, &req), 0) << strerror(errno);

    auto table = host::arpTable();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].address, ip("10.0.0.9"));
    EXPECT_EQ(memcmp(table[0].mac, mac, 6), 0);
    EXPECT_TRUE(table[0].flags & ATF_PERM);

    arpreq get{};
    get.arp_pa = inet("10.0.0.9");
    strcpy(get.arp_dev, "eth0");
    ASSERT_EQ(ioctl(s, SIOCGARP, &get), 0);
    EXPECT_EQ(memcmp(get.arp_ha.sa_data, mac, 6), 0);
    EXPECT_EQ(ioctl(s, SIOCDARP, &get), 0);
    EXPECT_TRUE(host::arpTable().empty());
    // The entry is already gone, so a second delete fails with ENXIO.
    EXPECT_EQ(ioctl(s, SIOCDARP, &get), -1);
    EXPECT_EQ(errno, ENXIO);

    strcpy(req.arp_dev, "eth7");
    EXPECT_EQ(ioctl(s, SIOCSARP, &req), -1);
    EXPECT_EQ(errno, ENODEV);
    int notSocket = open("/dev/null", O_RDONLY);
    EXPECT_EQ(ioctl(notSocket, SIOCSARP, &req), -1);
    // A descriptor that is not a socket is refused with ENOTTY rather than reaching the table.
    EXPECT_EQ(errno, ENOTTY);
    close(notSocket);
    close(s);
}

TEST_F(BoardTest, InterfaceQueriesOnEth0AreTheBoardsAndOthersTheMachines)
{
    ASSERT_EQ(run("ifconfig eth0 up 10.0.0.5 netmask 255.255.255.0"), 0);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    ifreq req{};
    strcpy(req.ifr_name, "eth0");
    ASSERT_EQ(ioctl(s, SIOCGIFADDR, &req), 0);
    sockaddr_in in;
    // Copied out rather than cast, since ifr_addr is declared as a sockaddr.
    memcpy(&in, &req.ifr_addr, sizeof(in));
    EXPECT_EQ(ntohl(in.sin_addr.s_addr), ip("10.0.0.5"));
    ASSERT_EQ(ioctl(s, SIOCGIFNETMASK, &req), 0);
    memcpy(&in, &req.ifr_netmask, sizeof(in));
    EXPECT_EQ(ntohl(in.sin_addr.s_addr), ip("255.255.255.0"));

    // The loopback interface is this machine's own.
    strcpy(req.ifr_name, "lo");
    ASSERT_EQ(ioctl(s, SIOCGIFADDR, &req), 0);
    memcpy(&in, &req.ifr_addr, sizeof(in));
    EXPECT_EQ(ntohl(in.sin_addr.s_addr), ip("127.0.0.1"));
    close(s);
}

TEST_F(BoardTest, LoopbackSocketsStayReal)
{
    int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(rx, 0);
    ASSERT_GE(tx, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    // Port 0 let the kernel choose one; getsockname reads back the bound port so tx can connect to
    // it.
    ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    ASSERT_EQ(connect(tx, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(write(tx, "ping", 4), 4);
    char buf[8];
    EXPECT_EQ(read(rx, buf, sizeof(buf)), 4);
    close(rx);
    close(tx);
}

} // namespace
