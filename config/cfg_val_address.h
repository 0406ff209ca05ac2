// Byte-array items with a text form: an IPv4 address as a dotted quad and a
// MAC address as six colon-separated hexadecimal bytes.
#pragma once

#include "config/cfg_val_byte_array.h"

class cfgValIp : public cfgValByteArray<ip_addr_t> {
public:
    using cfgValByteArray<ip_addr_t>::cfgValByteArray;
    int printString(char *buf, int size) override;
    void parseString(const char *text) override;
};

class cfgValMac : public cfgValByteArray<mac_addr_t> {
public:
    using cfgValByteArray<mac_addr_t>::cfgValByteArray;
    int printString(char *buf, int size) override;
    void parseString(const char *text) override;
};
