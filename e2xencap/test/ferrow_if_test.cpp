// The relay destinations on the board's network: the test settings that
// corrupt and repeat segments, the high-priority socket, the directed
// broadcast of eth0 and the permanent ARP entries.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2xencap/e2x_config.h"
#include "e2xencap/ferrow_if.h"
#include "e2xencap/ferrow_if_array.h"
#include "link/e2x_segment.h"
#include "platform/host/network_state.h"
#include "platform/host/syslog_capture.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/host/test_support/free_ports.h"
#include "tools/exporter_peer/exporter_peer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One received datagram with its sender's port, which tells the sending sockets apart.
struct Datagram {
    Bytes bytes;
    uint16_t sourcePort;
};

// A UDP socket bound to the given address and port; bound reports whether bind succeeded, and
// tests assert it before relying on it.
class Receiver {
public:
    Receiver(const char *address, uint16_t port)
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        inet_pton(AF_INET, address, &local.sin_addr);
        bound = bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) == 0;
    }
    ~Receiver() { close(fd); }
    // Reads without blocking until recvfrom fails, as it does once nothing is queued, returning
    // every datagram in arrival order; longer than 2048 bytes is cut.
    std::vector<Datagram> drain()
    {
        std::vector<Datagram> out;
        uint8_t buffer[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            ssize_t n = recvfrom(fd, buffer, sizeof(buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
            if (n < 0)
                return out;
            out.push_back(Datagram{Bytes(buffer, buffer + n), ntohs(from.sin_port)});
        }
    }
    bool bound = false;

private:
    int fd = -1;
};

// The CRC sits big-endian in bytes 12 to 15 and covers the whole segment with that field zeroed; a
// copy is zeroed so the datagram stays untouched. Needs at least 16 bytes.
bool crcValid(const Bytes &d)
{
    Bytes copy = d;
    memset(&copy[12], 0, 4);
    const uint32_t stored = (uint32_t(d[12]) << 24) | (uint32_t(d[13]) << 16) | (uint32_t(d[14]) << 8) | d[15];
    return exporter::crc32Mpeg2(copy.data(), copy.size()) == stored;
}

// A 16-byte header and zeroed payload; clock segments get high priority, and the CRC is computed
// last so it covers every field set before it.
e2x_segment *segment(unsigned type, unsigned seq, unsigned payload)
{
    e2x_segment *s = new e2x_segment(16 + payload);
    memset(s->getData(), 0, 16 + payload);
    s->setType(type);
    s->setVersion(E2X_VERSION);
    s->setSeq(seq);
    s->setSegNum(1);
    s->setLength(payload);
    s->highPriority = type == E2X_SEG_CLOCK ? 1 : 0;
    s->computeCrc();
    return s;
}

class Destinations : public host::test::BoardTest {
protected:
    e2x_config cfg;
    // Each test gets its own free loopback port, which SetUp makes the data-plane port, so
    // destinations send straight to the test's Receiver.
    uint16_t port = host::test::freeLoopbackPorts(1)[0];

    void SetUp() override { cfg.dataPlanePort = port; }
};

TEST_F(Destinations, TestSettingsCorruptAndRepeatOnlyWhatTheyName)
{
    cfg.ferrowIp[0] = ip_addr_t{127, 0, 0, 1};
    ferrow_if_array array(&cfg);
    Receiver rx("127.0.0.1", port);
    ASSERT_TRUE(rx.bound);
    array.openSockets();
    e2x_segment *data = segment(E2X_SEG_SINGLE, 7, 20);
    e2x_segment *clock = segment(E2X_SEG_CLOCK, 0, 16);
    // The 16-byte header and 20 payload bytes as built, CRC included.
    const Bytes clean(data->getData(), data->getData() + 36);

    // A drop count of 2 sends the next two copies with a bad CRC, then clean ones.
    array.setDropCount(2);
    for (int i = 0; i < 3; i++)
        array.sendSegment(data);
    std::vector<Datagram> got = rx.drain();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(crcValid(got[0].bytes));
    EXPECT_FALSE(crcValid(got[1].bytes));
    EXPECT_TRUE(crcValid(got[2].bytes));
    // Corruption touches only what is sent; the segment in memory keeps its bytes.
    EXPECT_EQ(Bytes(data->getData(), data->getData() + 36), clean) << "the segment keeps its CRC";

    // The clock segment goes once and leaves the duplicate count at 3; the data segment then goes
    // four times, five datagrams in all.
    array.setDuplicateCount(3);
    array.sendSegment(clock);
    EXPECT_EQ(array.get(0)->getDuplicateCount(), 3);
    array.sendSegment(data);
    got = rx.drain();
    ASSERT_EQ(got.size(), 5u);
    for (size_t i = 1; i < got.size(); i++)
        EXPECT_EQ(got[i].bytes, clean);

    // A random drop rate of 1 corrupts the send and 0 leaves it clean.
    array.setRandomDropRate(1);
    array.sendSegment(data);
    array.setRandomDropRate(0);
    array.sendSegment(data);
    got = rx.drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(crcValid(got[0].bytes));
    EXPECT_TRUE(crcValid(got[1].bytes));

    // The console passes any number: negative counts send nothing extra.
    array.setDropCount(-5);
    array.setDuplicateCount(-2);
    EXPECT_EQ(array.get(0)->getDropCount(), 0);
    EXPECT_EQ(array.get(0)->getDuplicateCount(), 0);
    array.sendSegment(data);
    got = rx.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(crcValid(got[0].bytes));

    // Closed destinations send nothing and keep their counts.
    array.closeSockets();
    array.setDropCount(1);
    array.sendSegment(data);
    EXPECT_EQ(array.get(0)->getDropCount(), 1);
    EXPECT_TRUE(rx.drain().empty());
    delete data;
    delete clock;
}

TEST_F(Destinations, ClockSegmentsTakeTheHighPrioritySocketWhenEnabled)
{
    cfg.ferrowIp[0] = ip_addr_t{127, 0, 0, 1};
    Receiver rx("127.0.0.1", port);
    // Tried with the high-priority socket off and on, a TOS of 0xb8 when on, opening a fresh
    // destination each time.
    for (int hp : {0, 1}) {
        cfg.enableHpTraffic = hp;
        cfg.e2xTosFieldHp = hp ? 0xb8 : 0;
        ferrow_if dest(&cfg, 0);
        ASSERT_EQ(dest.openFerrowSocket(), 0);
        e2x_segment *data = segment(E2X_SEG_SINGLE, 7, 20);
        e2x_segment *clock = segment(E2X_SEG_CLOCK, 0, 16);
        dest.sendSegment(data);
        dest.sendSegment(clock);
        std::vector<Datagram> got = rx.drain();
        ASSERT_EQ(got.size(), 2u);
        // On, data and clock leave from different sockets and so different source ports; off, they
        // share one.
        if (hp)
            EXPECT_NE(got[0].sourcePort, got[1].sourcePort);
        else
            EXPECT_EQ(got[0].sourcePort, got[1].sourcePort);
        delete data;
        delete clock;
    }
}

TEST_F(Destinations, AllOnesIsEth0sDirectedBroadcastAndUnusedOnesStayClosed)
{
    cfg.ferrowIp[1] = ip_addr_t{255, 255, 255, 255};
    cfg.ferrowMac[1] = mac_addr_t{{0x02, 0, 0, 0, 0, 1}};
    ferrow_if_array array(&cfg);
    Receiver rx("127.168.1.255", port);
    ASSERT_TRUE(rx.bound);
    array.openSockets();
    // Index 0 is not configured and stays closed.
    EXPECT_EQ(array.get(0)->getIsOpen(), 0);
    ASSERT_EQ(array.get(1)->getIsOpen(), 1);
    EXPECT_EQ(ntohl(array.get(1)->getDestAddr().sin_addr.s_addr), 0xC0A801FFu);
    EXPECT_EQ(ntohs(array.get(1)->getDestAddr().sin_port), port);
    e2x_segment *data = segment(E2X_SEG_SINGLE, 9, 30);
    array.sendSegment(data);
    EXPECT_EQ(rx.drain().size(), 1u);
    // No ARP entry is set for a broadcast destination even with a MAC configured.
    EXPECT_TRUE(host::arpTable().empty());
    delete data;

    host::Eth0State eth = host::eth0();
    eth.address = 0x0A010203;
    eth.netmask = 0xFFFF0000;
    host::setEth0(eth);
    ferrow_if other(&cfg, 1);
    ASSERT_EQ(other.openFerrowSocket(), 0);
    EXPECT_EQ(ntohl(other.getDestAddr().sin_addr.s_addr), 0x0A01FFFFu);
}

TEST_F(Destinations, WithoutEth0sAddressABroadcastDestinationStaysClosed)
{
    host::Eth0State eth = host::eth0();
    eth.hasAddress = false;
    host::setEth0(eth);
    cfg.ferrowIp[0] = ip_addr_t{255, 255, 255, 255};
    ferrow_if dest(&cfg, 0);
    // With no eth0 address there is no broadcast to aim at: opening returns -1 and the destination
    // stays closed.
    EXPECT_EQ(dest.openFerrowSocket(), -1);
    EXPECT_EQ(dest.getIsOpen(), 0);
}

// entrySet: a permanent ARP entry is expected; reported: the syslog is expected to mention ARP or
// the station.
struct ArpCase {
    const char *name;
    ip_addr_t address;
    mac_addr_t mac;
    bool entrySet;
    bool reported;
};

TEST_F(Destinations, PermanentArpEntriesOnlyForStationAddresses)
{
    host::Eth0State eth = host::eth0();
    eth.netmask = 0xFFFFFF80; // 192.168.1.0/25: its broadcast is .127
    host::setEth0(eth);
    const mac_addr_t station = {{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};
    const mac_addr_t none = {{0, 0, 0, 0, 0, 0}};
    // Only a station address with a unicast MAC gets an entry; no MAC is skipped silently, the
    // rest are refused with a log line, and every destination still opens.
    const ArpCase cases[] = {
        {"station", {192, 168, 1, 20}, station, true, false},
        {"no MAC", {192, 168, 1, 21}, none, false, false},
        {"loopback", {127, 0, 0, 1}, station, false, true},
        {"this network", {0, 1, 2, 3}, station, false, true},
        {"multicast", {224, 0, 0, 5}, station, false, true},
        {"class E", {240, 0, 0, 1}, station, false, true},
        {"subnet broadcast", {192, 168, 1, 127}, station, false, true},
        {"group MAC", {192, 168, 1, 22}, {{0x01, 0x00, 0x5e, 0, 0, 1}}, false, true},
        {"all-ones MAC", {192, 168, 1, 23}, {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}}, false, true},
    };
    for (const ArpCase &c : cases) {
        // Network, eth0 and syslog are reset per case so one case's entries and log lines cannot
        // reach the next.
        host::resetNetwork();
        host::setEth0(eth);
        host::clearSyslog();
        cfg.ferrowIp[4] = c.address;
        cfg.ferrowMac[4] = c.mac;
        ferrow_if dest(&cfg, 4);
        EXPECT_EQ(dest.openFerrowSocket(), 0) << c.name;
        EXPECT_EQ(dest.getIsOpen(), 1) << c.name;
        const std::vector<host::ArpEntry> table = host::arpTable();
        if (c.entrySet) {
            ASSERT_EQ(table.size(), 1u) << c.name;
            EXPECT_EQ(table[0].address, 0xC0A80114u);
            EXPECT_EQ(memcmp(table[0].mac, station.addr, 6), 0);
            EXPECT_TRUE(table[0].flags & ATF_PERM);
        } else {
            EXPECT_TRUE(table.empty()) << c.name;
        }
        bool reported = false;
        for (const host::SyslogEntry &e : host::syslogEntries())
            reported = reported || e.text.find("ARP") != std::string::npos || e.text.find("station") != std::string::npos;
        EXPECT_EQ(reported, c.reported) << c.name;
        // Closing removes the entry that opening set.
        dest.closeFerrowSocket();
        EXPECT_TRUE(host::arpTable().empty()) << c.name;
    }
}

TEST_F(Destinations, AnOldEntryIsRemovedWhenNoMacIsConfigured)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    arpreq req{};
    sockaddr_in pa{};
    pa.sin_family = AF_INET;
    pa.sin_addr.s_addr = htonl(0xC0A80115);
    memcpy(&req.arp_pa, &pa, sizeof(pa));
    strcpy(req.arp_dev, "eth0");
    req.arp_flags = ATF_PERM;
    ASSERT_EQ(ioctl(s, SIOCSARP, &req), 0);
    close(s);
    ASSERT_EQ(host::arpTable().size(), 1u);
    cfg.ferrowIp[0] = ip_addr_t{192, 168, 1, 21};
    ferrow_if dest(&cfg, 0);
    // Opening with that address and no MAC configured removes the old entry.
    EXPECT_EQ(dest.openFerrowSocket(), 0);
    EXPECT_TRUE(host::arpTable().empty());
}

} // namespace
