/*
 * Text forms of the address items. printString writes the bound bytes through printLine, either as
 * a dotted decimal quad or as six two-digit lower-case hexadecimal bytes. parseString reads the
 * same shapes back with sscanf into the member's bytes in stored order.
 */
#include "config/cfg_val_address.h"

#include <cstdio>
#include <cstring>

int cfgValIp::printString(char *buf, int size)
{
    const uint8_t *b = bytes();
    return printLine(buf, size, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

void cfgValIp::parseString(const char *text)
{
    traceParse("parseString (IP)\n");
    if (valueType != CFG_TYPE_IP)
        return;
    uint8_t *b = bytes();
    // The address is cleared before parsing, so a line that does not yield four fields leaves it
    // all zero.
    memset(b, 0, 4);
    int f[4];
    // Each field at most three characters, as the file format has always
    // read them; no range check, so 300 keeps its low byte.
    if (sscanf(text, "%3d.%3d.%3d.%3d", &f[0], &f[1], &f[2], &f[3]) != 4)
        return;
    traceParse("IP %d.%d.%d.%d\n", f[0], f[1], f[2], f[3]);
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(f[i]);
}

int cfgValMac::printString(char *buf, int size)
{
    const uint8_t *b = bytes();
    return printLine(buf, size, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
}

void cfgValMac::parseString(const char *text)
{
    traceParse("parseString (IP)\n");
    uint8_t *b = bytes();
    // The bytes are cleared before the type check and the scan, so text without six fields leaves
    // them cleared.
    memset(b, 0, 6);
    if (valueType != CFG_TYPE_MAC)
        return;
    unsigned f[6];
    if (sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) != 6)
        return;
    for (int i = 0; i < 6; ++i)
        b[i] = static_cast<uint8_t>(f[i]);
}
