// A raw-byte configuration item over a member of type T: its channel image is
// the member's bytes in stored order, never reordered.
#pragma once

#include <cstring>

#include "config/cfg_val_base.h"

template <typename T> class cfgValByteArray : public cfgValBase {
public:
    // The default is taken by reference and copied as bytes, so that T may
    // also be a plain array (a fixed text).
    cfgValByteArray(int storage, int valueType, T *member, const T &defaultValue_, const char *key,
                    const char *help, uint32_t changeMask, uint32_t channel, ferrow_config *owner)
        : cfgValBase(storage, valueType, key, help, changeMask, channel, owner), value(member)
    {
        memcpy(static_cast<void *>(&defaultValue), &defaultValue_, sizeof(T));
        memcpy(static_cast<void *>(value), &defaultValue, sizeof(T));
    }

    unsigned getValue(void *dst, unsigned offset, unsigned count, bool verbose) override
    {
        if (offset >= sizeof(T))
            return 0;
        unsigned n = rangeLength(offset, count);
        memcpy(dst, bytes() + offset, n);
        if (verbose)
            dumpValueBytes(bytes(), sizeof(T));
        return n;
    }

    unsigned setValue(const void *src, unsigned offset, unsigned count, bool verbose) override
    {
        if (offset >= sizeof(T))
            return 0;
        unsigned n = rangeLength(offset, count);
        if (memcmp(src, bytes() + offset, n) != 0)
            raiseChange();
        memmove(bytes() + offset, src, n);
        if (verbose)
            dumpValueBytes(bytes(), sizeof(T));
        return 1;
    }

    unsigned getSize() override { return sizeof(T); }

protected:
    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(value); }

    static unsigned rangeLength(unsigned offset, unsigned count)
    {
        unsigned room = static_cast<unsigned>(sizeof(T)) - offset;
        return count < room ? count : room;
    }

    T defaultValue;
    T *value;
};
