#include "e2xencap/ferrow_if.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/ip.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/error_report.h"
#include "core/trace.h"
#include "e2xencap/e2x_config.h"
#include "link/e2x_segment.h"

namespace {

const char SOURCE[] = "e2xencap/ferrow_if";
const char DEVICE[] = "eth0";
// Requested for both sockets; the kernel may grant a different size, which is traced.
const int SEND_BUFFER_BYTES = 206848;

in_addr_t configuredAddress(const ip_addr_t &ip)
{
    return (static_cast<in_addr_t>(ip.ip3) << 24) | (static_cast<in_addr_t>(ip.ip2) << 16) |
           (static_cast<in_addr_t>(ip.ip1) << 8) | ip.ip0;
}

bool macIsZero(const mac_addr_t &mac)
{
    for (uint8_t b : mac.addr)
        if (b != 0)
            return false;
    return true;
}

// A permanent entry names one station: no group or broadcast address.
bool macIsStation(const mac_addr_t &mac)
{
    // The low bit of the first byte marks a group address, and all-ones is broadcast.
    if (mac.addr[0] & 0x01)
        return false;
    for (uint8_t b : mac.addr)
        if (b != 0xFF)
            return true;
    return false;
}

// Reads eth0's address or netmask in host byte order. Gives false when the ioctl fails, with errno
// left set for the caller's report.
bool interfaceAddress(int sock, unsigned long request, in_addr_t *out)
{
    ifreq req;
    memset(&req, 0, sizeof(req));
    // Copies at most IFNAMSIZ - 1 bytes, so the zeroed last byte ends the name.
    strncpy(req.ifr_name, DEVICE, IFNAMSIZ - 1);
    if (ioctl(sock, request, &req) < 0)
        return false;
    sockaddr_in in;
    memcpy(&in, request == SIOCGIFADDR ? &req.ifr_addr : &req.ifr_netmask, sizeof(in));
    *out = ntohl(in.sin_addr.s_addr);
    return true;
}

// fmt must take one %d, the size read back.
void setSendBuffer(int sock, const char *fmt)
{
    int size = SEND_BUFFER_BYTES;
    setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    socklen_t len = sizeof(size);
    size = 0;
    getsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, &len);
    traceAbove(-1, fmt, size);
}

void fillArpRequest(arpreq *req, const sockaddr_in &dest)
{
    // Each ARP ioctl gets a freshly zeroed request naming the destination's IP on eth0, because a
    // get fills the request in.
    memset(req, 0, sizeof(*req));
    sockaddr_in pa;
    memset(&pa, 0, sizeof(pa));
    pa.sin_family = AF_INET;
    pa.sin_addr = dest.sin_addr;
    memcpy(&req->arp_pa, &pa, sizeof(pa));
    strncpy(req->arp_dev, DEVICE, sizeof(req->arp_dev) - 1);
}

} // namespace

// Sockets start at -1 and isOpen at 0, so closing before an open does nothing.
ferrow_if::ferrow_if(e2x_config *config, int index_)
    : isOpen(0), dataSock(-1), hpSock(-1), e2xConfig(config), destAddr(), dupCount(0), dropCount(0),
      randomDropRate(0), index(index_)
{
}

ferrow_if::~ferrow_if() { closeFerrowSocket(); }

int ferrow_if::resolveBroadcast(in_addr_t *address)
{
    in_addr_t own = 0;
    if (!interfaceAddress(dataSock, SIOCGIFADDR, &own)) {
        // Without eth0's address there is no directed broadcast to form;
        // sending to a guess could reach the wrong network.
        reportError(SOURCE, "openFerrowSocket", "%s\n", strerror(errno));
        return -1;
    }
    in_addr_t mask = 0;
    if (!interfaceAddress(dataSock, SIOCGIFNETMASK, &mask)) {
        reportError(SOURCE, "openFerrowSocket", "%s\n", strerror(errno));
        // Without the netmask, a /24 is assumed.
        mask = 0xFFFFFF00;
    }
    *address = own | ~mask;
    return 0;
}

void ferrow_if::setPermanentArpEntry(in_addr_t address, int *failed)
{
    const mac_addr_t &mac = e2xConfig->ferrowMac[index];
    const unsigned first = address >> 24;
    // Only unicast addresses get an entry: not 0.x, not 127.x, and nothing from 224 up.
    bool arpable = first != 0 && first != 127 && first < 224;
    in_addr_t own = 0;
    in_addr_t mask = 0;
    if (arpable && interfaceAddress(dataSock, SIOCGIFADDR, &own) && interfaceAddress(dataSock, SIOCGIFNETMASK, &mask))
        arpable = !((address & mask) == (own & mask) && (address | mask) == 0xFFFFFFFF);
    if (!arpable) {
        if (!macIsZero(mac))
            reportError(SOURCE, "openFerrowSocket", "No ARP entry for %s (destination %d): not a station address\n",
                        inet_ntoa(destAddr.sin_addr), index);
        return;
    }

    arpreq req;
    fillArpRequest(&req, destAddr);
    // Any existing entry is read and then deleted first, with the results only traced, so a zero
    // MAC leaves the kernel to resolve the address itself.
    const int rc1 = ioctl(dataSock, SIOCGARP, &req);
    traceAbove(0, "RC1 %d\n", rc1);
    fillArpRequest(&req, destAddr);
    const int rc2 = ioctl(dataSock, SIOCDARP, &req);
    traceAbove(0, "RC2 %d\n", rc2);
    if (macIsZero(mac))
        return;
    // A group or broadcast MAC is reported but does not fail the open.
    if (!macIsStation(mac)) {
        reportError(SOURCE, "openFerrowSocket",
                    "No ARP entry for destination %d: %02x:%02x:%02x:%02x:%02x:%02x is not a station address\n", index,
                    mac.addr[0], mac.addr[1], mac.addr[2], mac.addr[3], mac.addr[4], mac.addr[5]);
        return;
    }
    traceAbove(0, "Setting dst MAC to %02x:%02x:%02x:%02x:%02x:%02x\n", mac.addr[0], mac.addr[1], mac.addr[2],
               mac.addr[3], mac.addr[4], mac.addr[5]);
    fillArpRequest(&req, destAddr);
    req.arp_ha.sa_family = 0;
    memcpy(req.arp_ha.sa_data, mac.addr, sizeof(mac.addr));
    // ATF_PERM keeps the entry from aging out.
    req.arp_flags = ATF_PERM;
    // A failed set is the only outcome here that makes openFerrowSocket give up.
    if (ioctl(dataSock, SIOCSARP, &req) < 0) {
        reportError(SOURCE, "openFerrowSocket", "%s", strerror(errno));
        *failed = 1;
    }
}

int ferrow_if::openFerrowSocket()
{
    if (isOpen)
        return 0;
    const ip_addr_t &ip = e2xConfig->ferrowIp[index];
    const in_addr_t configured = configuredAddress(ip);
    if (configured == 0)
        return 0;

    dataSock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (dataSock < 0) {
        reportError(SOURCE, "openFerrowSocket", "%s\n", strerror(errno));
        return -1;
    }
    int on = 1;
    // Broadcast is allowed on both sockets because the destination may be a broadcast address.
    setsockopt(dataSock, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    hpSock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (hpSock < 0) {
        reportError(SOURCE, "openFerrowSocket", "2 - %s\n", strerror(errno));
        close(dataSock);
        dataSock = -1;
        return -1;
    }
    setsockopt(hpSock, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));

    in_addr_t address = configured;
    // A full broadcast is narrowed to eth0's subnet; if that fails, the open fails.
    if (configured == 0xFFFFFFFF && resolveBroadcast(&address) != 0) {
        close(dataSock);
        close(hpSock);
        dataSock = hpSock = -1;
        return -1;
    }

    memset(&destAddr, 0, sizeof(destAddr));
    destAddr.sin_family = AF_INET;
    destAddr.sin_port = htons(static_cast<uint16_t>(e2xConfig->dataPlanePort));
    destAddr.sin_addr.s_addr = htonl(address);
    traceAbove(-1, "Sending E2X to %x\n", static_cast<unsigned>(address));

    setSendBuffer(dataSock, "Set send buffer to %d bytes\n");
    setSendBuffer(hpSock, "2 - Set send buffer to %d bytes\n");

    if (e2xConfig->e2xTosField != 0) {
        // Only the low 8 bits are used, and 0 keeps the system default.
        int tos = e2xConfig->e2xTosField & 0xFF;
        setsockopt(dataSock, IPPROTO_IP, IP_TOS, &tos, sizeof(tos));
        traceAbove(-1, "Setting IP TOS to 0x%x\n", static_cast<unsigned>(e2xConfig->e2xTosField));
    }
    if (e2xConfig->e2xTosFieldHp != 0) {
        int tos = e2xConfig->e2xTosFieldHp & 0xFF;
        setsockopt(hpSock, IPPROTO_IP, IP_TOS, &tos, sizeof(tos));
        traceAbove(-1, "Setting IP TOS to 0x%x for high priority socket\n",
                   static_cast<unsigned>(e2xConfig->e2xTosFieldHp));
    }

    // 255.255.255.x, or any address ending in 255, is treated as broadcast and gets no ARP entry.
    const bool broadcastLike = (ip.ip3 == 255 && ip.ip2 == 255 && ip.ip1 == 255) || ip.ip0 == 255;
    if (!broadcastLike) {
        int failed = 0;
        setPermanentArpEntry(address, &failed);
        if (failed) {
            close(dataSock);
            close(hpSock);
            dataSock = hpSock = -1;
            return -1;
        }
    }
    // Set only when every step above has succeeded.
    isOpen = 1;
    return 0;
}

void ferrow_if::removeArpEntry()
{
    arpreq req;
    fillArpRequest(&req, destAddr);
    const int rc1 = ioctl(dataSock, SIOCGARP, &req);
    traceAbove(0, "RC1 %d\n", rc1);
    fillArpRequest(&req, destAddr);
    const int rc2 = ioctl(dataSock, SIOCDARP, &req);
    traceAbove(0, "RC2 %d\n", rc2);
}

int ferrow_if::closeFerrowSocket()
{
    if (!isOpen)
        return 0;
    removeArpEntry();
    close(dataSock);
    close(hpSock);
    dataSock = hpSock = -1;
    isOpen = 0;
    return 0;
}

int ferrow_if::sendSegment(e2x_segment *segment)
{
    // Header plus payload, capped at the buffer size so a wrong length never reads past it.
    uint32_t length = segment->getLength() + E2X_HEADER_SIZE;
    if (length > segment->getBufferSize())
        length = segment->getBufferSize();
    traceAbove(2, "Sending len=%d\n", static_cast<int>(length));
    // The length is traced even for an unopened destination, whose segments are discarded with 0.
    if (!isOpen)
        return 0;
    // A randomDropRate of N drops about one segment in N.
    if (randomDropRate != 0 && static_cast<unsigned>(rand()) % static_cast<unsigned>(randomDropRate) == 0)
        dropCount = 1;
    bool corrupted = false;
    if (dropCount > 0) {
        dropCount--;
        traceAbove(0, "Dropping seq no %d (type %d)\n", segment->getSeq(), segment->getType());
        // A dropped segment is still sent, but with its CRC inverted so it arrives with a wrong
        // CRC. The CRC is restored afterwards, so the caller's segment ends up unchanged.
        segment->invertCrc();
        corrupted = true;
    }
    const uint8_t *datagram = segment->getData();
    const sockaddr *to = reinterpret_cast<const sockaddr *>(&destAddr);
    // Pending duplicates all go out on the data socket before the segment itself. Clock segments
    // are never duplicated and leave the count for the next non-clock segment.
    if (segment->getType() != E2X_SEG_CLOCK) {
        while (dupCount > 0) {
            traceAbove(0, "Duplicating %d (type %d)\n", segment->getSeq(), segment->getType());
            sendto(dataSock, datagram, length, 0, to, sizeof(destAddr));
            dupCount--;
        }
    }
    // High-priority segments use the second socket only when enabled; only errors on the data
    // socket are traced.
    if (e2xConfig->enableHpTraffic && segment->highPriority == 1) {
        sendto(hpSock, datagram, length, 0, to, sizeof(destAddr));
    } else if (sendto(dataSock, datagram, length, 0, to, sizeof(destAddr)) < 0) {
        traceAbove(-1, "Sendto: %s %x\n", strerror(errno), static_cast<unsigned>(ntohl(destAddr.sin_addr.s_addr)));
    }
    if (corrupted)
        segment->invertCrc();
    return 0;
}
