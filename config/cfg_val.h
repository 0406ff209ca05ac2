// A numeric configuration item: INTEGER, REAL or SWITCH over a member of
// type T. Its channel image is always four little-endian bytes, built
// explicitly so the same bytes come out on the big-endian board and here.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/cfg_val_base.h"
#include "config/cfg_value_conversion.h"
#include "core/byte_order.h"

// Each instance binds one owner member of type T and keeps it as the only store of the value;
// every view below is recomputed from that member on each call, with T's rules taken from Conv.
template <typename T> class cfgVal : public cfgValBase {
public:
    // The member is set to the default here, so it holds a defined value before any file line or
    // channel write reaches it.
    cfgVal(int storage, int valueType, T *member, T defaultValue_, const char *key, const char *help,
           uint32_t changeMask, uint32_t channel, ferrow_config *owner)
        : cfgValBase(storage, valueType, key, help, changeMask, channel, owner),
          defaultValue(defaultValue_), value(member)
    {
        *value = defaultValue;
    }

    int printString(char *buf, int size) override
    {
        switch (valueType) {
        case CFG_TYPE_INTEGER:
            return printLine(buf, size, "%d", getInt());
        case CFG_TYPE_REAL:
            return printLine(buf, size, "%f", getDouble());
        case CFG_TYPE_SWITCH:
            // Any nonzero integer view prints as "enabled", so a float member of 0.5 truncates to
            // 0 and prints "disabled".
            return printLine(buf, size, "%s", getInt() != 0 ? "enabled" : "disabled");
        default:
            return printLine(buf, size, "# unknown configuration value type (%d)", valueType);
        }
    }

    // Conversion goes through Conv, so a double member of 3.9 reads as 3 and a NaN reads as 0.
    int getInt() override { return Conv::toInt(*value); }
    double getDouble() override { return Conv::toDouble(*value); }

    void parseString(const char *text) override
    {
        switch (valueType) {
        case CFG_TYPE_SWITCH: {
            // The switch is on when the text starts with "enable" or with '1', so "10" turns it on
            // and "disabled", "0" or "yes" turn it off.
            bool on = strncmp(text, "enable", 6) == 0 || text[0] == '1';
            *value = Conv::fromSwitch(on);
            traceParse("Got switch %d\n", on ? 1 : 0);
            break;
        }
        case CFG_TYPE_REAL: {
            char *end;
            // The text is read as a single even for a double member; text with no number leaves
            // the member unchanged.
            float f = strtof(text, &end);
            if (end == text)
                return;
            traceParse("Got float %f\n", static_cast<double>(f));
            *value = Conv::fromSingle(f);
            break;
        }
        case CFG_TYPE_INTEGER: {
            char *end;
            // A long long, so that a number past 32 bits keeps its low 32
            // bits whatever the width of a long (strtol would stop at
            // LONG_MAX on the board).
            long long wide = strtoll(text, &end, 10);
            if (end == text)
                return;
            // The low 32 bits are kept by way of unsigned: "4294967297" gives 1 and "-1" gives -1.
            int32_t i = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(wide)));
            traceParse("Got integer %d\n", i);
            *value = Conv::fromInt(i);
            break;
        }
        default:
            break;
        }
    }

    // The four-byte image is rebuilt from the member on every call, then the part from offset is
    // copied; offset 2 with count 8 copies image bytes 2 and 3 and returns 2.
    unsigned getValue(void *dst, unsigned offset, unsigned count, bool verbose) override
    {
        uint8_t image[4];
        switch (valueType) {
        case CFG_TYPE_INTEGER:
        case CFG_TYPE_SWITCH: {
            if (offset > 3)
                return 0;
            int32_t v = imageInt();
            if (verbose)
                printf("Value: %d\n", v);
            storeLe32(image, static_cast<uint32_t>(v));
            break;
        }
        case CFG_TYPE_REAL: {
            if (offset > 3)
                return 0;
            // A real image always carries single-precision bits, whatever T is.
            float f = static_cast<float>(getDouble());
            if (verbose)
                printf("Value: %f\n", static_cast<double>(f));
            storeLe32(image, singleBits(f));
            break;
        }
        default:
            return 0;
        }
        unsigned n = count < 4 - offset ? count : 4 - offset;
        memcpy(dst, image + offset, n);
        return n;
    }

    // Integer and switch writes overlay src onto the current image, so a partial write keeps the
    // other bytes: 0x01020304 with one byte 0xFF at offset 1 becomes 0x0102FF04.
    unsigned setValue(const void *src, unsigned offset, unsigned count, bool verbose) override
    {
        switch (valueType) {
        case CFG_TYPE_INTEGER:
        case CFG_TYPE_SWITCH: {
            if (offset > 3)
                return 0;
            // The old value is taken before the overlay so that the change flags are raised only
            // on a real difference.
            int32_t old = getInt();
            uint8_t image[4];
            storeLe32(image, static_cast<uint32_t>(imageInt()));
            unsigned n = count < 4 - offset ? count : 4 - offset;
            memcpy(image + offset, src, n);
            int32_t v = static_cast<int32_t>(loadLe32(image));
            // A switch stores only 0 or 1, whatever nonzero bytes were written.
            if (valueType == CFG_TYPE_SWITCH)
                v = v != 0 ? 1 : 0;
            if (verbose)
                printf("Value: %d\n", v);
            *value = valueType == CFG_TYPE_SWITCH ? Conv::fromSwitch(v != 0) : Conv::fromInt(v);
            if (v != old)
                raiseChange();
            return 1;
        }
        case CFG_TYPE_REAL: {
            // A real is taken only as all four bytes at offset 0; a partial write returns 0 and
            // changes nothing.
            if (offset != 0 || count < 4)
                return 0;
            float old = Conv::toSingle(*value);
            float f = singleFromBits(loadLe32(static_cast<const uint8_t *>(src)));
            if (verbose)
                printf("Value: %f\n", static_cast<double>(f));
            *value = Conv::fromSingle(f);
            // Written this way, a NaN always counts as a change, while 0.0 and -0.0 compare equal
            // and do not.
            if (!(f == old))
                raiseChange();
            return 1;
        }
        default:
            return 0;
        }
    }

    // The size is 4 exactly for the types that getValue and setValue serve and 0 for the others.
    unsigned getSize() override
    {
        switch (valueType) {
        case CFG_TYPE_INTEGER:
        case CFG_TYPE_REAL:
        case CFG_TYPE_SWITCH:
            return 4;
        default:
            return 0;
        }
    }

private:
    using Conv = cfg_conv::Conversion<T>;

    // The integer the image carries: a switch reads as 1 or 0.
    int32_t imageInt()
    {
        // A switch member holding 7 gives an image integer of 1.
        int32_t v = getInt();
        if (valueType == CFG_TYPE_SWITCH)
            v = v != 0 ? 1 : 0;
        return v;
    }

    // The float's bit pattern is copied into an integer so that storeLe32 can lay it out byte by
    // byte.
    static uint32_t singleBits(float f)
    {
        uint32_t bits;
        memcpy(&bits, &f, sizeof bits);
        return bits;
    }

    static float singleFromBits(uint32_t bits)
    {
        float f;
        memcpy(&f, &bits, sizeof f);
        return f;
    }

    // value points into the owner and is not freed here; defaultValue is the copy given at
    // construction.
    T defaultValue;
    T *value;
};
