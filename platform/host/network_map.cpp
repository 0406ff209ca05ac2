/*
 * Translates between the board's IPv4 view, where eth0 has its own address and subnet, and this
 * machine, where that subnet lives at 127.b.c.d on loopback. routeTo judges each send, loopbackOf
 * and boardAddressOf map addresses in the two directions, and multicastInterface and bindable
 * judge local addresses. Each of these reads only the Eth0State it is given. The one shared state
 * is a per-descriptor flag table: noteEth0Peer sets it for connected sockets and hasEth0Peer reads
 * it.
 */
#include "platform/host/network_map.h"

#include <atomic>
#include <sys/select.h>

namespace host {
namespace net {

namespace {

constexpr uint32_t kLoopbackNet = 0x7F000000u;
constexpr uint32_t kLoopbackAddress = 0x7F000001u;

bool isLoopback(uint32_t a)
{
    return (a & 0xFF000000u) == kLoopbackNet;
}

bool isMulticast(uint32_t a)
{
    return (a & 0xF0000000u) == 0xE0000000u;
}

// On eth0's network and representable on loopback: a subnet wider than /8
// reaches beyond the first number, which the stand-in cannot keep.
bool onEth0Network(uint32_t a, const Eth0State &eth0)
{
    return eth0.hasAddress && (a & eth0.netmask) == (eth0.address & eth0.netmask) &&
           (a & 0xFF000000u) == (eth0.address & 0xFF000000u);
}

std::atomic<bool> eth0Peer[FD_SETSIZE];

} // namespace

uint32_t loopbackOf(uint32_t boardAddress)
{
    return kLoopbackNet | (boardAddress & 0x00FFFFFFu);
}

uint32_t boardAddressOf(uint32_t address, const Eth0State &eth0)
{
    if (!isLoopback(address) || !eth0.hasAddress)
        return address;
    uint32_t board = (eth0.address & 0xFF000000u) | (address & 0x00FFFFFFu);
    return onEth0Network(board, eth0) ? board : address;
}

Decision routeTo(uint32_t dest, const Eth0State &eth0)
{
    // Loopback is judged first, so it still works while eth0 is down or has no address.
    if (isLoopback(dest))
        return {Route::Loopback, dest};
    if (!eth0.up || !eth0.hasAddress)
        return {Route::Refused, dest};
    if (isMulticast(dest))
        return {Route::Multicast, dest};
    if (onEth0Network(dest, eth0))
        return {Route::Eth0, loopbackOf(dest)};
    return {Route::Refused, dest};
}

bool multicastInterface(uint32_t address, const Eth0State &eth0, uint32_t *local)
{
    if (isLoopback(address)) {
        *local = address;
        return true;
    }
    if (address == 0 || (eth0.hasAddress && address == eth0.address)) {
        *local = kLoopbackAddress;
        return true;
    }
    return false;
}

bool bindable(uint32_t address, const Eth0State &eth0, uint32_t *local)
{
    if (address == 0 || isLoopback(address)) {
        *local = address;
        return true;
    }
    if (eth0.hasAddress && address == eth0.address) {
        *local = loopbackOf(address);
        return true;
    }
    return false;
}

void noteEth0Peer(int fd, bool onEth0)
{
    if (fd >= 0 && fd < FD_SETSIZE)
        eth0Peer[fd].store(onEth0, std::memory_order_relaxed);
}

bool hasEth0Peer(int fd)
{
    return fd >= 0 && fd < FD_SETSIZE && eth0Peer[fd].load(std::memory_order_relaxed);
}

} // namespace net
} // namespace host
