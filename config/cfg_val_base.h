// A configuration item: bound to one plain member of its owner, it converts
// that member between the line of a configuration file, the little-endian
// channel image the front panel reads and writes, and int/double views.
#pragma once

#include <cstdint>

#include "config/config_types.h"
#include "core/linkedlist.h"

class ferrow_config;

class cfgValBase : public LinkedListItem {
public:
    cfgValBase(int storage, int valueType, const char *key, const char *help, uint32_t changeMask,
               uint32_t channel, ferrow_config *owner);
    ~cfgValBase() override;

    cfgValBase(const cfgValBase &) = delete;
    cfgValBase &operator=(const cfgValBase &) = delete;

    // The item's line of a configuration file, written into buf (at most
    // size bytes, terminated); returns the length of the whole line.
    virtual int printString(char *buf, int size);
    virtual int getInt();
    virtual double getDouble();
    // Sets the member from the value text of a file line.
    virtual void parseString(const char *text);
    // Copies image bytes offset.. into dst; returns the number copied.
    virtual unsigned getValue(void *dst, unsigned offset, unsigned count, bool verbose);
    // Places src at image byte offset; 1 when taken, 0 when refused.
    virtual unsigned setValue(const void *src, unsigned offset, unsigned count, bool verbose);
    virtual unsigned getSize();

    const char *getName() const { return key; }
    uint32_t getChannel() const { return channel; }
    int getValueType() const { return valueType; }
    uint32_t getChangeMask() const { return changeMask; }
    bool isCfgValue() const { return storage == CFG_STORE_CFG; }
    bool isCalValue() const { return storage == CFG_STORE_CAL; }

    // The item a link of a configuration's item list belongs to (null for
    // none). Those lists hold configuration items only, each added where
    // the configuration registers its items; no type check is needed (the
    // run-time one compared class names, a string compare each, on every
    // look-up of every item).
    static cfgValBase *fromLink(LinkedListItem *link) { return static_cast<cfgValBase *>(link); }

protected:
    // Builds the line around a value text: key, padding to column 25, the
    // value, padding to column 42, " # ", the channel and the help text.
    int printLine(char *buf, int size, const char *valueFmt, ...) __attribute__((format(printf, 4, 5)));
    // Raises the change mask on the owner, when there is one.
    void raiseChange();

    char *key;
    char *help;
    int valueType;
    int storage;
    uint32_t channel;
    uint32_t changeMask;
    ferrow_config *owner;
};

// The verbose dump of a byte image: "Value: ", each byte as "0x%02X ", a line
// break after every eighth, then "\n".
void dumpValueBytes(const uint8_t *bytes, unsigned n);

// Trace of the text parsers (printed above trace level 8).
void traceParse(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
