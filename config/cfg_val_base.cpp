/*
 * Shared machinery of the configuration items. The key and help text are copied at construction
 * and freed at destruction. printLine builds the fixed-column file line out of length-counting
 * appends, and raiseChange passes the item's mask to its owner. The base virtuals answer zero or
 * do nothing.
 */
#include "config/cfg_val_base.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "config/ferrow_config.h"
#include "core/trace.h"

namespace {

char *copyText(const char *text)
{
    // A null text becomes an empty copy, so printLine and the destructor always have an array to
    // use.
    if (!text)
        text = "";
    size_t len = strlen(text) + 1;
    char *copy = new char[len];
    memcpy(copy, text, len);
    return copy;
}

// Appends one piece at buf + n with the room that is left; n grows by the
// piece's full length even when it was cut, so the caller sees the shortfall.
void vappendPiece(char *buf, int size, int &n, const char *fmt, va_list ap)
{
    char dummy[1];
    int room = size - n;
    // When no room is left, vsnprintf with size 0 only measures, so the length still counts toward
    // n.
    int len = room > 0 ? vsnprintf(buf + n, static_cast<size_t>(room), fmt, ap)
                       : vsnprintf(dummy, 0, fmt, ap);
    if (len > 0)
        n += len;
}

void appendPiece(char *buf, int size, int &n, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
void appendPiece(char *buf, int size, int &n, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vappendPiece(buf, size, n, fmt, ap);
    va_end(ap);
}

} // namespace

cfgValBase::cfgValBase(int storage_, int valueType_, const char *key_, const char *help_,
                       uint32_t changeMask_, uint32_t channel_, ferrow_config *owner_)
    : key(copyText(key_)), help(copyText(help_)), valueType(valueType_), storage(storage_),
      channel(channel_), changeMask(changeMask_), owner(owner_)
{
}

cfgValBase::~cfgValBase()
{
    delete[] key;
    delete[] help;
}

int cfgValBase::printString(char *, int) { return 0; }
int cfgValBase::getInt() { return 0; }
double cfgValBase::getDouble() { return 0.0; }
void cfgValBase::parseString(const char *) {}
unsigned cfgValBase::getValue(void *, unsigned, unsigned, bool) { return 0; }
unsigned cfgValBase::setValue(const void *, unsigned, unsigned, bool) { return 0; }
unsigned cfgValBase::getSize() { return 0; }

int cfgValBase::printLine(char *buf, int size, const char *valueFmt, ...)
{
    int n = 0;
    // With no buffer, every piece only measures, so the return is the length the line needs.
    if (!buf)
        size = 0;
    appendPiece(buf, size, n, "%s: ", key);
    // Pads to column 25: key "rate" gives "rate: " (6 characters) and then 19 spaces; a key of 23
    // or more characters gets a single space after its ": ", as does a value reaching column 42
    // below.
    while (n <= 24)
        appendPiece(buf, size, n, " ");
    va_list ap;
    va_start(ap, valueFmt);
    vappendPiece(buf, size, n, valueFmt, ap);
    va_end(ap);
    while (n <= 41)
        appendPiece(buf, size, n, " ");
    appendPiece(buf, size, n, " # ");
    // The channel is printed only for numbers up to CFG_CHANNEL_MAX.
    if (channel <= CFG_CHANNEL_MAX)
        appendPiece(buf, size, n, "(Channel 0x%04X) ", static_cast<unsigned>(channel));
    appendPiece(buf, size, n, "%s\n", help);
    return n;
}

void cfgValBase::raiseChange()
{
    if (owner)
        owner->setChangeFlags(changeMask);
}

void dumpValueBytes(const uint8_t *bytes, unsigned n)
{
    printf("Value: ");
    for (unsigned i = 0; i < n; ++i)
        printf((i % 8) == 7 ? "0x%02X\n" : "0x%02X ", bytes[i]);
    printf("\n");
}

void traceParse(const char *fmt, ...)
{
    // Nothing is printed unless the global trace level is above 8.
    if (globalTraceLevel <= 8)
        return;
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}
