// The board's Ethernet interface eth0, its default route and its ARP table,
// as the shell commands and socket ioctls of the daemon change them.
// Addresses are in host order (10.0.0.5 is 0x0A000005).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct Eth0State {
    bool up;
    bool hasAddress;
    uint32_t address;
    uint32_t netmask;
    uint32_t broadcast;
    bool hasDefaultRoute;
    uint32_t gateway;
    uint8_t mac[6];
};

struct ArpEntry {
    uint32_t address;
    uint8_t mac[6];
    int flags;
};

// A freshly booted board: eth0 up as its start-up scripts left it
// (192.168.1.100/24), no default route, an empty ARP table.
Eth0State eth0();
void setEth0(const Eth0State &state);
std::vector<ArpEntry> arpTable();
void resetNetwork();

// Dotted quad to host order; false when text is not one.
bool parseIpv4(const std::string &text, uint32_t *address);
std::string formatIpv4(uint32_t address);

namespace net {

// The shell commands. Each returns the exit status and appends what the
// command prints to out and err.
int ifconfig(const std::vector<std::string> &argv, std::string &out, std::string &err);
int route(const std::vector<std::string> &argv, std::string &out, std::string &err);

// Socket ioctls on the simulated interface. Returns true when request is
// one of them (then *result is the call's result, errno set on -1).
bool socketIoctl(int fd, unsigned long request, void *arg, int *result);

} // namespace net
} // namespace host
