// The daemon's socket calls, kept on this machine (network_map.h): every
// Internet socket is bound to the loopback interface from its creation,
// destinations are mapped or refused before anything is sent, and the
// addresses the daemon is told are mapped back to the board's.
#include "platform/host/kernel_entry.h"
#include "platform/host/network_map.h"
#include "platform/host/network_state.h"
#include "platform/host/real_libc.h"
#include "platform/host/run_clock.h"

#include <cerrno>
#include <cstring>
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

namespace {

using host::net::Decision;
using host::net::Route;

int fail(int e)
{
    errno = e;
    return -1;
}

host::Eth0State eth0Now()
{
    host::KernelEntry entry;
    return host::eth0();
}

unsigned loopbackIndex()
{
    static const unsigned index = if_nametoindex("lo");
    return index;
}

bool isInet(const struct sockaddr *addr, socklen_t len)
{
    return addr && len >= socklen_t(sizeof(sockaddr_in)) && addr->sa_family == AF_INET;
}

uint32_t addressOf(const struct sockaddr *addr)
{
    sockaddr_in in;
    memcpy(&in, addr, sizeof(in));
    return ntohl(in.sin_addr.s_addr);
}

sockaddr_in withAddress(const struct sockaddr *addr, uint32_t address)
{
    sockaddr_in in;
    memcpy(&in, addr, sizeof(in));
    in.sin_addr.s_addr = htonl(address);
    return in;
}

// An IPv6 destination stays on the machine only as its loopback.
bool ipv6Allowed(const struct sockaddr *addr, socklen_t len)
{
    if (len < socklen_t(sizeof(sockaddr_in6)))
        return false;
    sockaddr_in6 in6;
    memcpy(&in6, addr, sizeof(in6));
    if (IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr))
        return true;
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr))
        return in6.sin6_addr.s6_addr[12] == 127;
    return false;
}

int socketType(int fd)
{
    int type = 0;
    socklen_t len = sizeof(type);
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 ? type : 0;
}

bool boundToAnyAddress(int fd)
{
    sockaddr_in in{};
    socklen_t len = sizeof(in);
    return __real_getsockname(fd, reinterpret_cast<sockaddr *>(&in), &len) == 0 && in.sin_family == AF_INET &&
           in.sin_addr.s_addr == htonl(INADDR_ANY);
}

// A broadcast needs SO_BROADCAST, as on the board.
bool broadcastRefused(int fd, uint32_t dest, const host::Eth0State &eth0)
{
    if (dest != eth0.broadcast)
        return false;
    int on = 0;
    socklen_t len = sizeof(on);
    return getsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, &len) != 0 || !on;
}

// A datagram to eth0's network or link, sent from the board's address (its
// stand-in) when the socket has no address of its own, and out of the
// loopback interface.
ssize_t sendMapped(int fd, const struct msghdr *original, const sockaddr_in &to, const host::Eth0State &eth0,
                   int flags)
{
    struct msghdr msg = *original;
    msg.msg_name = const_cast<sockaddr_in *>(&to);
    msg.msg_namelen = sizeof(to);
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct in_pktinfo))];
    if (msg.msg_controllen == 0 && socketType(fd) == SOCK_DGRAM && boundToAnyAddress(fd)) {
        memset(control, 0, sizeof(control));
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(struct in_pktinfo));
        struct in_pktinfo info{};
        info.ipi_ifindex = 0;  // the socket is the loopback interface's already
        info.ipi_spec_dst.s_addr = htonl(host::net::loopbackOf(eth0.address));
        memcpy(CMSG_DATA(c), &info, sizeof(info));
    }
    return __real_sendmsg(fd, &msg, flags);
}

// Sends on a connected socket whose peer is on eth0's network stop while it is down.
bool connectedSendRefused(int fd)
{
    return host::net::hasEth0Peer(fd) && !eth0Now().up;
}

ssize_t sendTo(int fd, const struct msghdr *msg, int flags)
{
    const struct sockaddr *dest = static_cast<const struct sockaddr *>(msg->msg_name);
    if (!dest || msg->msg_namelen == 0)
        return connectedSendRefused(fd) ? fail(ENETUNREACH) : __real_sendmsg(fd, msg, flags);
    if (dest->sa_family == AF_INET6)
        return ipv6Allowed(dest, msg->msg_namelen) ? __real_sendmsg(fd, msg, flags) : fail(ENETUNREACH);
    if (dest->sa_family != AF_INET)
        return __real_sendmsg(fd, msg, flags);
    if (!isInet(dest, msg->msg_namelen))
        return fail(EINVAL);
    const host::Eth0State eth0 = eth0Now();
    const uint32_t address = addressOf(dest);
    const Decision d = host::net::routeTo(address, eth0);
    switch (d.route) {
    case Route::Loopback: {
        const ssize_t sent = __real_sendmsg(fd, msg, flags);
        // A peer of a run may take what is sent to this port: the board
        // waits for it to look (board_clock_page.h).
        if (sent >= 0)
            host::runClockSentTo(ntohs(withAddress(dest, address).sin_port));
        return sent;
    }
    case Route::Refused:
        return fail(ENETUNREACH);
    default:
        break;
    }
    if (broadcastRefused(fd, address, eth0))
        return fail(EACCES);
    return sendMapped(fd, msg, withAddress(dest, d.to), eth0, flags);
}

// Whether a message goes to this machine's loopback as it is, with nothing
// to map or refuse.
bool toLoopback(const struct msghdr *msg, const host::Eth0State &eth0)
{
    const struct sockaddr *dest = static_cast<const struct sockaddr *>(msg->msg_name);
    if (!dest || msg->msg_namelen == 0 || dest->sa_family != AF_INET || !isInet(dest, msg->msg_namelen))
        return false;
    return host::net::routeTo(addressOf(dest), eth0).route == Route::Loopback;
}

void mapSourceBack(struct sockaddr *addr, socklen_t len)
{
    if (!isInet(addr, len))
        return;
    const uint32_t a = addressOf(addr);
    const uint32_t board = host::net::boardAddressOf(a, eth0Now());
    if (board != a) {
        sockaddr_in in = withAddress(addr, board);
        memcpy(addr, &in, sizeof(in));
    }
}

// Copies back what the real call wrote, never more than the caller's buffer.
void mapReturnedAddress(struct sockaddr *addr, socklen_t *len, socklen_t given)
{
    if (addr && len && *len >= socklen_t(sizeof(sockaddr_in)) && given >= socklen_t(sizeof(sockaddr_in)))
        mapSourceBack(addr, *len);
}

int setMulticastInterface(int fd, const ip_mreqn &m)
{
    int rc = __real_setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof(m));
    // An emulator without the option (qemu's user mode): the socket is bound
    // to the loopback interface from its creation, so its multicast leaves
    // by it all the same.
    if (rc < 0 && errno == ENOPROTOOPT)
        return 0;
    return rc;
}

int multicastFrom(int fd, uint32_t localAddress)
{
    ip_mreqn m{};
    m.imr_address.s_addr = htonl(localAddress);
    return setMulticastInterface(fd, m);
}

int interfaceLocal(uint32_t address, uint32_t *local)
{
    return host::net::multicastInterface(address, eth0Now(), local) ? 0 : fail(ENODEV);
}

// Multicast memberships and the multicast interface, on eth0's link: the
// loopback interface.
int setMulticastOption(int fd, int name, const void *value, socklen_t len, bool *handled)
{
    *handled = true;
    if (!value)
        return fail(EFAULT);
    switch (name) {
    case IP_ADD_MEMBERSHIP:
    case IP_DROP_MEMBERSHIP:
    case IP_MULTICAST_IF: {
        // The interface is the second address of ip_mreq and ip_mreqn (or an
        // index), or a lone address for IP_MULTICAST_IF.
        if (len >= socklen_t(sizeof(ip_mreqn))) {
            ip_mreqn m;
            memcpy(&m, value, sizeof(m));
            uint32_t local = 0;
            if (m.imr_ifindex == 0 && interfaceLocal(ntohl(m.imr_address.s_addr), &local) < 0)
                return -1;
            m.imr_address.s_addr = htonl(local);
            m.imr_ifindex = m.imr_ifindex ? int(loopbackIndex()) : 0;
            if (name == IP_MULTICAST_IF)
                return setMulticastInterface(fd, m);
            return __real_setsockopt(fd, IPPROTO_IP, name, &m, sizeof(m));
        }
        if (len >= socklen_t(sizeof(ip_mreq)) && name != IP_MULTICAST_IF) {
            ip_mreq m;
            memcpy(&m, value, sizeof(m));
            uint32_t local = 0;
            if (interfaceLocal(ntohl(m.imr_interface.s_addr), &local) < 0)
                return -1;
            m.imr_interface.s_addr = htonl(local);
            return __real_setsockopt(fd, IPPROTO_IP, name, &m, sizeof(m));
        }
        if (name == IP_MULTICAST_IF && len >= socklen_t(sizeof(in_addr))) {
            // The interface address alone, or the second of an ip_mreq;
            // given on as an ip_mreqn, which every kernel takes.
            in_addr a;
            memcpy(&a, static_cast<const char *>(value) + (len >= socklen_t(sizeof(ip_mreq)) ? sizeof(in_addr) : 0),
                   sizeof(a));
            uint32_t local = 0;
            if (interfaceLocal(ntohl(a.s_addr), &local) < 0)
                return -1;
            return multicastFrom(fd, local);
        }
        return fail(EINVAL);
    }
    case IP_ADD_SOURCE_MEMBERSHIP:
    case IP_DROP_SOURCE_MEMBERSHIP: {
        if (len < socklen_t(sizeof(ip_mreq_source)))
            return fail(EINVAL);
        ip_mreq_source m;
        memcpy(&m, value, sizeof(m));
        uint32_t local = 0;
        if (interfaceLocal(ntohl(m.imr_interface.s_addr), &local) < 0)
            return -1;
        m.imr_interface.s_addr = htonl(local);
        return __real_setsockopt(fd, IPPROTO_IP, name, &m, sizeof(m));
    }
    default:
        *handled = false;
        return 0;
    }
}

// The protocol-independent joins name an interface by index: the board's one
// interface is the loopback.
int setGroupOption(int fd, int level, int name, const void *value, socklen_t len)
{
    if (!value || len < socklen_t(sizeof(uint32_t)))
        return fail(EINVAL);
    std::vector<char> copy(static_cast<const char *>(value), static_cast<const char *>(value) + len);
    uint32_t index = loopbackIndex();
    memcpy(copy.data(), &index, sizeof(index));
    return __real_setsockopt(fd, level, name, copy.data(), len);
}

} // namespace

extern "C" {

int __wrap_socket(int domain, int type, int protocol)
{
    int fd = __real_socket(domain, type, protocol);
    if (fd >= 0 && (domain == AF_INET || domain == AF_INET6)) {
        // The loopback interface only: even a mapping gone wrong cannot send
        // anything out of this machine.
        static const char lo[] = "lo";
        __real_setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, lo, sizeof(lo));
        // Multicast, too, leaves by the loopback interface unless told
        // otherwise (and the layer maps what it is told).
        if (domain == AF_INET)
            multicastFrom(fd, INADDR_LOOPBACK);
        host::net::noteEth0Peer(fd, false);
    }
    return fd;
}

int __wrap_bind(int fd, const struct sockaddr *addr, socklen_t len)
{
    if (!isInet(addr, len))
        return __real_bind(fd, addr, len);
    uint32_t local = 0;
    if (!host::net::bindable(addressOf(addr), eth0Now(), &local))
        return fail(EADDRNOTAVAIL);
    sockaddr_in in = withAddress(addr, local);
    return __real_bind(fd, reinterpret_cast<sockaddr *>(&in), sizeof(in));
}

int __wrap_connect(int fd, const struct sockaddr *addr, socklen_t len)
{
    if (addr && len >= socklen_t(sizeof(sa_family_t)) && addr->sa_family == AF_INET6 && !ipv6Allowed(addr, len))
        return fail(ENETUNREACH);
    if (!isInet(addr, len)) {
        host::net::noteEth0Peer(fd, false);
        return __real_connect(fd, addr, len);
    }
    const host::Eth0State eth0 = eth0Now();
    const Decision d = host::net::routeTo(addressOf(addr), eth0);
    if (d.route == Route::Refused)
        return fail(ENETUNREACH);
    if (d.route == Route::Loopback) {
        host::net::noteEth0Peer(fd, false);
        return __real_connect(fd, addr, len);
    }
    if (d.route == Route::Eth0 && boundToAnyAddress(fd)) {
        // Unbound: from the board's address, as its peer should see it.
        sockaddr_in self{};
        socklen_t selfLen = sizeof(self);
        if (__real_getsockname(fd, reinterpret_cast<sockaddr *>(&self), &selfLen) == 0 && self.sin_port == 0) {
            self.sin_addr.s_addr = htonl(host::net::loopbackOf(eth0.address));
            __real_bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof(self));
        }
    }
    sockaddr_in to = withAddress(addr, d.to);
    int rc = __real_connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof(to));
    if (rc == 0 || errno == EINPROGRESS)
        host::net::noteEth0Peer(fd, true);
    return rc;
}

ssize_t __wrap_sendto(int fd, const void *buf, size_t len, int flags, const struct sockaddr *addr, socklen_t alen)
{
    if (!addr)
        return connectedSendRefused(fd) ? fail(ENETUNREACH) : __real_sendto(fd, buf, len, flags, addr, alen);
    struct iovec iov = {const_cast<void *>(buf), len};
    struct msghdr msg{};
    msg.msg_name = const_cast<struct sockaddr *>(addr);
    msg.msg_namelen = alen;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    return sendTo(fd, &msg, flags);
}

ssize_t __wrap_send(int fd, const void *buf, size_t len, int flags)
{
    return connectedSendRefused(fd) ? fail(ENETUNREACH) : __real_send(fd, buf, len, flags);
}

ssize_t __wrap_sendmsg(int fd, const struct msghdr *msg, int flags)
{
    return msg ? sendTo(fd, msg, flags) : __real_sendmsg(fd, msg, flags);
}

// Messages go in order, as the real call sends them: a refused one ends the
// call with the number sent before it (or the refusal, if it was the
// first). A run of messages to this machine's loopback goes in one real
// call, so a peer sending many datagrams pays one system call, not one each.
int __wrap_sendmmsg(int fd, struct mmsghdr *msgs, unsigned int n, int flags)
{
    if (!msgs)
        return __real_sendmmsg(fd, msgs, n, flags);
    const host::Eth0State eth0 = eth0Now();
    unsigned sent = 0;
    while (sent < n) {
        unsigned run = 0;
        while (sent + run < n && toLoopback(&msgs[sent + run].msg_hdr, eth0))
            ++run;
        if (run == 0) {
            ssize_t rc = sendTo(fd, &msgs[sent].msg_hdr, flags);
            if (rc < 0)
                return sent ? int(sent) : -1;
            msgs[sent].msg_len = unsigned(rc);
            ++sent;
            continue;
        }
        const int rc = __real_sendmmsg(fd, msgs + sent, run, flags);
        if (rc <= 0)
            return sent ? int(sent) : rc;
        for (int i = 0; i < rc; ++i) {
            const struct sockaddr *dest = static_cast<const struct sockaddr *>(msgs[sent + i].msg_hdr.msg_name);
            host::runClockSentTo(ntohs(withAddress(dest, addressOf(dest)).sin_port));
        }
        sent += unsigned(rc);
        if (unsigned(rc) < run)
            return int(sent);
    }
    return int(sent);
}

ssize_t __wrap_recvfrom(int fd, void *buf, size_t len, int flags, struct sockaddr *addr, socklen_t *alen)
{
    socklen_t given = alen ? *alen : 0;
    ssize_t n = __real_recvfrom(fd, buf, len, flags, addr, alen);
    if (n >= 0)
        mapReturnedAddress(addr, alen, given);
    return n;
}

ssize_t __wrap_recvmsg(int fd, struct msghdr *msg, int flags)
{
    socklen_t given = msg ? msg->msg_namelen : 0;
    ssize_t n = __real_recvmsg(fd, msg, flags);
    if (n >= 0 && msg && msg->msg_name)
        mapReturnedAddress(static_cast<struct sockaddr *>(msg->msg_name), &msg->msg_namelen, given);
    return n;
}

int __wrap_accept(int fd, struct sockaddr *addr, socklen_t *len)
{
    socklen_t given = len ? *len : 0;
    int s = __real_accept(fd, addr, len);
    if (s >= 0) {
        mapReturnedAddress(addr, len, given);
        host::net::noteEth0Peer(s, false);
    }
    return s;
}

int __wrap_accept4(int fd, struct sockaddr *addr, socklen_t *len, int flags)
{
    socklen_t given = len ? *len : 0;
    int s = __real_accept4(fd, addr, len, flags);
    if (s >= 0) {
        mapReturnedAddress(addr, len, given);
        host::net::noteEth0Peer(s, false);
    }
    return s;
}

int __wrap_getsockname(int fd, struct sockaddr *addr, socklen_t *len)
{
    socklen_t given = len ? *len : 0;
    int rc = __real_getsockname(fd, addr, len);
    if (rc == 0)
        mapReturnedAddress(addr, len, given);
    return rc;
}

int __wrap_getpeername(int fd, struct sockaddr *addr, socklen_t *len)
{
    socklen_t given = len ? *len : 0;
    int rc = __real_getpeername(fd, addr, len);
    if (rc == 0)
        mapReturnedAddress(addr, len, given);
    return rc;
}

int __wrap_setsockopt(int fd, int level, int name, const void *value, socklen_t len)
{
    if (level == IPPROTO_IP) {
        bool handled = false;
        int rc = setMulticastOption(fd, name, value, len, &handled);
        if (handled)
            return rc;
        if (name == MCAST_JOIN_GROUP || name == MCAST_LEAVE_GROUP || name == MCAST_JOIN_SOURCE_GROUP ||
            name == MCAST_LEAVE_SOURCE_GROUP)
            return setGroupOption(fd, level, name, value, len);
    }
    if (level == IPPROTO_IPV6 && (name == IPV6_ADD_MEMBERSHIP || name == IPV6_DROP_MEMBERSHIP)) {
        if (!value || len < socklen_t(sizeof(ipv6_mreq)))
            return fail(EINVAL);
        ipv6_mreq m;
        memcpy(&m, value, sizeof(m));
        m.ipv6mr_interface = loopbackIndex();
        return __real_setsockopt(fd, level, name, &m, sizeof(m));
    }
    if (level == SOL_SOCKET && name == SO_BINDTODEVICE) {
        static const char lo[] = "lo";  // the board's one interface is the loopback here
        return __real_setsockopt(fd, level, name, lo, sizeof(lo));
    }
    return __real_setsockopt(fd, level, name, value, len);
}

// Names are looked up on this machine only: a lookup that would ask a name
// server (a packet out of the machine) is refused, numeric addresses pass.
int __wrap_getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res)
{
    struct addrinfo numeric{};
    if (hints)
        numeric = *hints;
    else
        numeric.ai_family = AF_UNSPEC;
    if (node)
        numeric.ai_flags |= AI_NUMERICHOST;
    return __real_getaddrinfo(node, service, &numeric, res);
}

struct hostent *__wrap_gethostbyname(const char *name)
{
    struct in_addr a;
    if (name && inet_aton(name, &a))
        return __real_gethostbyname(name);
    h_errno = HOST_NOT_FOUND;
    return nullptr;
}

} // extern "C"
