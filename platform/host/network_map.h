// The board's network kept on this machine. The daemon believes it is eth0's
// address; eth0's own network (its address, its subnet, its directed
// broadcast, multicast on its link) is a loopback network that peers on
// this machine use: a.b.c.d is 127.b.c.d. Every send to an address that is
// neither loopback nor eth0's network, and every send over eth0 while it is
// down, is refused with ENETUNREACH, so nothing leaves the machine.
// Addresses are in host order.
#pragma once

#include "platform/host/network_state.h"

#include <cstdint>

namespace host {
namespace net {

enum class Route {
    Loopback,   // the machine's loopback: as it is
    Eth0,       // a host or the broadcast of eth0's network: to its loopback stand-in
    Multicast,  // a group on eth0's link: over the loopback interface
    Refused,    // would leave the machine, or eth0 is down: ENETUNREACH
};

struct Decision {
    Route route;
    uint32_t to;  // where the datagram really goes
};

// Where a send to dest goes while eth0 is as given.
Decision routeTo(uint32_t dest, const Eth0State &eth0);

// The loopback stand-in of an address of eth0's network: 127.b.c.d.
uint32_t loopbackOf(uint32_t boardAddress);

// The board address a loopback address stands for, when it is one of eth0's
// network; otherwise the address as it is. Sources of what arrives are
// mapped back so.
uint32_t boardAddressOf(uint32_t address, const Eth0State &eth0);

// The local interface address a multicast join or IP_MULTICAST_IF names,
// as this machine must be told it: eth0's address (and "any", which would
// pick the machine's own network) is the loopback interface; a loopback
// address stays. False for any other: the board has no such interface.
bool multicastInterface(uint32_t address, const Eth0State &eth0, uint32_t *local);

// Whether a local address may be bound: "any", loopback, or eth0's own
// (bound as its stand-in, *local).
bool bindable(uint32_t address, const Eth0State &eth0, uint32_t *local);

// Connected sockets whose peer is on eth0's network: their sends are
// refused while eth0 is down.
void noteEth0Peer(int fd, bool onEth0);
bool hasEth0Peer(int fd);

} // namespace net
} // namespace host
