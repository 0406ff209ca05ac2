/*
 * Holds the simulated eth0 interface and ARP table behind one process-wide mutex, and implements
 * the shell commands and socket ioctls that read and change them. The accessors, ifconfig, route,
 * arpIoctl and interfaceIoctl each take the lock for their whole work. eth0() and arpTable()
 * return copies. resetNetwork restores the boot state and empties the ARP table. socketIoctl is
 * the entry point for ioctls: it claims only the ARP requests and the address and netmask queries
 * on eth0, and returns false to leave everything else to its caller.
 */
#include "platform/host/network_state.h"

#include "platform/host/board_files.h"
#include "platform/host/real_libc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace host {

namespace {

// A locally administered address: no maker's prefix.
const uint8_t boardMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

// eth0 as the board's start-up leaves it: up, addressed, with the broadcast derived from address
// and mask, no default route and the fixed MAC above.
Eth0State bootState()
{
    Eth0State s{};
    s.up = true;
    s.hasAddress = true;
    s.address = 0xC0A80164;
    s.netmask = 0xFFFFFF00;
    s.broadcast = s.address | ~s.netmask;
    memcpy(s.mac, boardMac, sizeof(s.mac));
    return s;
}

// One mutex guards both eth0 and the ARP table, and every function below that reads or writes
// either one takes it.
struct Network {
    std::mutex lock;
    Eth0State eth0 = bootState();
    std::vector<ArpEntry> arp;
};

Network &network()
{
    // A function-local static, so it is built on first use and the boot state is in place before
    // any caller reads it.
    static Network n;
    return n;
}

bool contiguous(uint32_t mask)
{
    return ((~mask + 1) & ~mask) == 0 && (mask == 0 || (mask & 0x80000000u));
}

bool onLink(const Eth0State &s, uint32_t address)
{
    // A down or unaddressed eth0 has no link, so no gateway can be on it.
    return s.up && s.hasAddress && (address & s.netmask) == (s.address & s.netmask);
}

void appendEth0Text(const Eth0State &s, std::string &out)
{
    char line[160];
    // ifconfig-style block for eth0; its packet and byte counters are always zero.
    snprintf(line, sizeof(line), "eth0      Link encap:Ethernet  HWaddr %02X:%02X:%02X:%02X:%02X:%02X  \n",
             s.mac[0], s.mac[1], s.mac[2], s.mac[3], s.mac[4], s.mac[5]);
    out += line;
    // Without an address, the inet line is left out.
    if (s.hasAddress) {
        out += "          inet addr:" + formatIpv4(s.address) + "  Bcast:" + formatIpv4(s.broadcast) +
               "  Mask:" + formatIpv4(s.netmask) + "\n";
    }
    out += s.up ? "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n"
                : "          BROADCAST MULTICAST  MTU:1500  Metric:1\n";
    out += "          RX packets:0 errors:0 dropped:0 overruns:0 frame:0\n"
           "          TX packets:0 errors:0 dropped:0 overruns:0 carrier:0\n"
           "          collisions:0 txqueuelen:100 \n"
           "          RX bytes:0 (0.0 B)  TX bytes:0 (0.0 B)\n\n";
}

} // namespace

bool parseIpv4(const std::string &text, uint32_t *address)
{
    unsigned a, b, c, d;
    char tail;
    if (sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 ||
        c > 255 || d > 255)
        return false;
    *address = (a << 24) | (b << 16) | (c << 8) | d;
    return true;
}

std::string formatIpv4(uint32_t a)
{
    char text[16];
    snprintf(text, sizeof(text), "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return text;
}

Eth0State eth0()
{
    std::lock_guard<std::mutex> g(network().lock);
    return network().eth0;
}

void setEth0(const Eth0State &state)
{
    std::lock_guard<std::mutex> g(network().lock);
    network().eth0 = state;
}

std::vector<ArpEntry> arpTable()
{
    std::lock_guard<std::mutex> g(network().lock);
    return network().arp;
}

void resetNetwork()
{
    std::lock_guard<std::mutex> g(network().lock);
    network().eth0 = bootState();
    network().arp.clear();
    // writeLinkState is called with the lock held, passing up as the boot state has it.
    writeLinkState(true);
}

namespace net {

int ifconfig(const std::vector<std::string> &argv, std::string &out, std::string &err)
{
    std::lock_guard<std::mutex> g(network().lock);
    Eth0State &live = network().eth0;
    // argv[0] is the command itself; with no interface named, eth0 is listed only while up.
    if (argv.size() < 2) {
        if (live.up)
            appendEth0Text(live, out);
        return 0;
    }
    if (argv[1] != "eth0") {
        err += "ifconfig: " + argv[1] + ": error fetching interface information: Device not found\n";
        return 1;
    }
    // Naming eth0 alone prints it whether it is up or down.
    if (argv.size() == 2) {
        appendEth0Text(live, out);
        return 0;
    }
    // Judged whole before anything changes, so a bad argument leaves eth0 as it was.
    Eth0State s = live;
    bool upWanted = false, downWanted = false, addressGiven = false, broadcastGiven = false;
    for (size_t i = 2; i < argv.size(); ++i) {
        const std::string &a = argv[i];
        uint32_t v;
        if (a == "up") {
            upWanted = true;
        } else if (a == "down") {
            downWanted = true;
        } else if (a == "netmask" || a == "broadcast") {
            // netmask and broadcast take the next argument, which must parse as an address and is
            // then skipped.
            if (i + 1 >= argv.size() || !parseIpv4(argv[i + 1], &v)) {
                err += "ifconfig: bad address '" + (i + 1 < argv.size() ? argv[i + 1] : "") + "'\n";
                return 1;
            }
            ++i;
            if (a == "netmask") {
                if (!contiguous(v)) {
                    err += "SIOCSIFNETMASK: Invalid argument\n";
                    return 1;
                }
                s.netmask = v;
            } else {
                s.broadcast = v;
                broadcastGiven = true;
            }
        } else if (parseIpv4(a, &v)) {
            s.address = v;
            s.hasAddress = true;
            addressGiven = true;
        } else {
            err += "ifconfig: bad address '" + a + "'\n";
            return 1;
        }
    }
    if (!broadcastGiven && s.hasAddress)
        s.broadcast = s.address | ~s.netmask;
    if (addressGiven || upWanted)
        s.up = true;
    if (downWanted)
        s.up = false;
    // The kernel drops the routes that no longer lead anywhere.
    if (s.hasDefaultRoute && !onLink(s, s.gateway))
        s.hasDefaultRoute = false;
    const bool wasUp = live.up;
    live = s;
    // writeLinkState is called only when up actually changes.
    if (s.up != wasUp)
        writeLinkState(s.up);
    return 0;
}

int route(const std::vector<std::string> &argv, std::string &, std::string &err)
{
    const char *usage = "Usage: route [{add|del}] default gw <address>\n";
    // Only the default route is kept: argv must be route add or del, then default, then gw with an
    // address and optionally dev eth0.
    if (argv.size() < 3 || argv[2] != "default" || (argv[1] != "add" && argv[1] != "del")) {
        err += usage;
        return 1;
    }
    bool hasGw = false;
    uint32_t gw = 0;
    for (size_t i = 3; i < argv.size(); ++i) {
        if (argv[i] == "gw" && i + 1 < argv.size() && parseIpv4(argv[i + 1], &gw)) {
            hasGw = true;
            ++i;
        } else if (argv[i] == "dev" && i + 1 < argv.size() && argv[i + 1] == "eth0") {
            ++i;
        } else {
            err += "route: bad argument '" + argv[i] + "'\n" + usage;
            return 1;
        }
    }
    std::lock_guard<std::mutex> g(network().lock);
    Eth0State &s = network().eth0;
    if (argv[1] == "del") {
        // del without gw removes any default route; with gw, the address must match the gateway
        // that is set. Both failures exit with 7.
        if (!s.hasDefaultRoute || (hasGw && gw != s.gateway)) {
            err += "SIOCDELRT: No such process\n";
            return 7;
        }
        s.hasDefaultRoute = false;
        return 0;
    }
    if (!hasGw) {
        err += usage;
        return 1;
    }
    // Only one default route can exist; a second add fails even with the same gateway.
    if (s.hasDefaultRoute) {
        err += "SIOCADDRT: File exists\n";
        return 7;
    }
    // The gateway must be on eth0's network while eth0 is up and addressed.
    if (!onLink(s, gw)) {
        err += "SIOCADDRT: Network is unreachable\n";
        return 7;
    }
    s.hasDefaultRoute = true;
    s.gateway = gw;
    return 0;
}

namespace {

bool isSocket(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

uint32_t inetOf(const sockaddr &sa)
{
    sockaddr_in in;
    // The sockaddr is read as a sockaddr_in, and only its address field is used.
    memcpy(&in, &sa, sizeof(in));
    return ntohl(in.sin_addr.s_addr);
}

void setInet(sockaddr &sa, uint32_t address)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(address);
    memcpy(&sa, &in, sizeof(in));
}

int fail(int e)
{
    errno = e;
    return -1;
}

int arpIoctl(unsigned long request, arpreq *req)
{
    if (req->arp_pa.sa_family != AF_INET)
        return fail(EAFNOSUPPORT);
    // An empty device name is taken as eth0; any other name gives ENODEV.
    if (req->arp_dev[0] && strncmp(req->arp_dev, "eth0", sizeof(req->arp_dev)) != 0)
        return fail(ENODEV);
    uint32_t address = inetOf(req->arp_pa);
    std::lock_guard<std::mutex> g(network().lock);
    auto &table = network().arp;
    auto it = table.begin();
    // Linear search; there is at most one entry per address, because SIOCSARP replaces a match
    // instead of adding another.
    while (it != table.end() && it->address != address)
        ++it;
    switch (request) {
    case SIOCSARP: {
        ArpEntry e{};
        e.address = address;
        memcpy(e.mac, req->arp_ha.sa_data, sizeof(e.mac));
        // ATF_COM is always added to the caller's flags, so every entry that is set reads back as
        // complete.
        e.flags = req->arp_flags | ATF_COM;
        if (it != table.end())
            *it = e;
        else
            table.push_back(e);
        return 0;
    }
    case SIOCGARP:
        if (it == table.end())
            return fail(ENXIO);
        memset(&req->arp_ha, 0, sizeof(req->arp_ha));
        req->arp_ha.sa_family = ARPHRD_ETHER;
        memcpy(req->arp_ha.sa_data, it->mac, sizeof(it->mac));
        req->arp_flags = it->flags;
        return 0;
    // socketIoctl passes only SIOCSARP, SIOCGARP and SIOCDARP here, so this case is the delete.
    default:
        if (it == table.end())
            return fail(ENXIO);
        table.erase(it);
        return 0;
    }
}

int interfaceIoctl(unsigned long request, ifreq *req)
{
    std::lock_guard<std::mutex> g(network().lock);
    const Eth0State &s = network().eth0;
    // Both queries fail with EADDRNOTAVAIL while eth0 has no address.
    if (!s.hasAddress)
        return fail(EADDRNOTAVAIL);
    // Only SIOCGIFADDR or SIOCGIFNETMASK reach here, so any other request is the netmask query.
    if (request == SIOCGIFADDR)
        setInet(req->ifr_addr, s.address);
    else
        setInet(req->ifr_netmask, s.netmask);
    return 0;
}

} // namespace

bool socketIoctl(int fd, unsigned long request, void *arg, int *result)
{
    bool arp = request == SIOCSARP || request == SIOCGARP || request == SIOCDARP;
    bool query = request == SIOCGIFADDR || request == SIOCGIFNETMASK;
    if (!arp && !query)
        return false;
    // An address query for another interface, or one with no argument, is not claimed. A null ARP
    // argument is claimed and gets EFAULT.
    if (query && (!arg || strncmp(static_cast<ifreq *>(arg)->ifr_name, "eth0", IFNAMSIZ) != 0))
        return false;
    // A descriptor that is not a socket gets ENOTTY before the argument is looked at.
    if (!isSocket(fd))
        *result = fail(ENOTTY);
    else if (!arg)
        *result = fail(EFAULT);
    else
        *result = arp ? arpIoctl(request, static_cast<arpreq *>(arg)) : interfaceIoctl(request, static_cast<ifreq *>(arg));
    return true;
}

} // namespace net
} // namespace host
