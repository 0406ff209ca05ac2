// Numbers and small types that the configuration store shares with the rest
// of the daemon: value types, storage classes, change flags, the address
// records and the 32-bit enumerations that settings are held in.
#pragma once

#include <cstdint>

// Value types of a configuration item: they decide its text form and its
// channel image.
enum {
    CFG_TYPE_INTEGER = 0,
    CFG_TYPE_REAL = 1,
    CFG_TYPE_IP = 2,
    CFG_TYPE_SWITCH = 3,
    CFG_TYPE_MAC = 4,
    CFG_TYPE_BYTES = 5,
};

// Storage classes: which file an item is saved in.
enum {
    CFG_STORE_CAL = 0,    // "ferrow.cal"
    CFG_STORE_CFG = 1,    // "ferrow.cfg" (and "e2x.cfg" for the relay's items)
    CFG_STORE_STATUS = 2, // front-panel status, never saved
};

// Bits of the configuration's change-flag word, consumed by the main loop.
enum : uint32_t {
    CFG_CHANGE_NETWORK = 0x1,
    CFG_CHANGE_CONTROL = 0x2,
    CFG_CHANGE_RESTART = 0x4,
    CFG_CHANGE_SAVE = 0x8,
};

// An item whose channel is above this has no channel.
const uint32_t CFG_CHANNEL_MAX = 0xFFFF;
const uint32_t CFG_NO_CHANNEL = 0xFFFFFFFFu;

// IPv4 address: the dotted quad from the left, first octet first.
struct ip_addr_t {
    uint8_t ip3;
    uint8_t ip2;
    uint8_t ip1;
    uint8_t ip0;
};

// MAC address: six bytes in the order in which the address is written.
struct mac_addr_t {
    uint8_t addr[6];
};

// Settings held as enumerations are 32 bits wide and read, written and
// transferred as unsigned integers; values outside the named ones are legal.
enum protocol_enum : uint32_t {
    PROTOCOL_UDP = 0,
    PROTOCOL_TCP = 1,
    PROTOCOL_E2X = 2,
};

enum ferrowMode_t : uint32_t {
    FERROW_MODE_FM = 0,
    FERROW_MODE_AM = 1,
    FERROW_MODE_TRANSPORT_FM = 2,
    FERROW_MODE_TRANSPORT_AM = 3,
};

enum VRL_FM_PRI_SRV_MODE_t : uint32_t {};
enum VRL_FM_SEC_SRV_MODE_t : uint32_t {};
enum VRL_FM_SEC_SCALE_t : uint32_t {};
enum VRL_FM_BER_MODE_t : uint32_t {};
enum VRL_FM_P3_INTLVR_t : uint32_t {};
enum VRL_AM_SRV_MODE_t : uint32_t {};
enum VRL_AM_SIDEBAND_ASSIGNMENT_t : uint32_t {};
enum VRL_AM_ANALOG_AUDIO_BW_t : uint32_t {};
enum VRL_AM_ENHANCED_PWR_LVL_t : uint32_t {};

static_assert(sizeof(ip_addr_t) == 4, "an address is four bytes");
static_assert(sizeof(mac_addr_t) == 6, "a MAC address is six bytes");
static_assert(sizeof(protocol_enum) == 4, "enumerated settings are 32 bits");
