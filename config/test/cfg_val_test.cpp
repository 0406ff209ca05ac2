// Configuration items on their own: the file line, the value text, and the
// little-endian channel image in both directions with its change flags.
#include "config/cfg_val.h"
#include "config/cfg_val_address.h"
#include "config/ferrow_config.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One member of every kind an item can be bound to.
struct Members {
    // Every member starts at zero so that a test sees only what the item it built wrote into it.
    int i = 0;
    unsigned u = 0;
    short s = 0;
    unsigned short us = 0;
    unsigned char uc = 0;
    float f = 0;
    double d = 0;
    protocol_enum e = PROTOCOL_UDP;
    // The brace order runs from ip3 down to ip0: {10, 1, 2, 3} puts 10 in ip3 and 3 in ip0, as the
    // construction test checks, and ip3 is the octet printed and imaged first.
    ip_addr_t ip = {0, 0, 0, 0};
    // The double braces are needed because the six bytes sit in an array inside the struct.
    mac_addr_t mac = {{0, 0, 0, 0, 0, 0}};
};

// Chooses which item class and member makeItem uses. It is kept apart from the value type passed
// as `type`, so a test can pair a member with a value type that does not fit it.
enum Kind { INT, UINT, SHORT, USHORT, UCHAR, FLOAT, DOUBLE, ENUM, IP, MAC };

// The change mask given to every item makeItem builds. The write tests expect the owner's change
// flags to equal exactly this after a change, and 0 when nothing changed.
const uint32_t MASK = CFG_CHANGE_CONTROL | CFG_CHANGE_SAVE;

// Builds an item of the kind over its member, with its default 0 (the test
// sets the member afterwards).
std::unique_ptr<cfgValBase> makeItem(Kind kind, int type, Members &m, ferrow_config *owner,
                                     const char *key = "key", uint32_t channel = 0x0200,
                                     const char *help = "Help.")
{
    // Every item built here lives in the configuration store; only the byte-array tests build
    // status items.
    const int st = CFG_STORE_CFG;
    // Each case binds a different member of `m`, so items built over one Members object never
    // share storage.
    switch (kind) {
    case INT: return std::make_unique<cfgVal<int>>(st, type, &m.i, 0, key, help, MASK, channel, owner);
    case UINT: return std::make_unique<cfgVal<unsigned>>(st, type, &m.u, 0u, key, help, MASK, channel, owner);
    case SHORT: return std::make_unique<cfgVal<short>>(st, type, &m.s, short(0), key, help, MASK, channel, owner);
    case USHORT:
        return std::make_unique<cfgVal<unsigned short>>(st, type, &m.us, (unsigned short)0, key, help, MASK, channel,
                                                        owner);
    case UCHAR:
        return std::make_unique<cfgVal<unsigned char>>(st, type, &m.uc, (unsigned char)0, key, help, MASK, channel,
                                                       owner);
    case FLOAT: return std::make_unique<cfgVal<float>>(st, type, &m.f, 0.0f, key, help, MASK, channel, owner);
    case DOUBLE: return std::make_unique<cfgVal<double>>(st, type, &m.d, 0.0, key, help, MASK, channel, owner);
    case ENUM:
        return std::make_unique<cfgVal<protocol_enum>>(st, type, &m.e, PROTOCOL_UDP, key, help, MASK, channel, owner);
    // Addresses use their own item classes rather than cfgVal<T>, because their text and image
    // forms are per byte.
    case IP: return std::make_unique<cfgValIp>(st, type, &m.ip, ip_addr_t{0, 0, 0, 0}, key, help, MASK, channel, owner);
    case MAC: return std::make_unique<cfgValMac>(st, type, &m.mac, mac_addr_t{}, key, help, MASK, channel, owner);
    }
    // Reached only for a value outside Kind, since every enumerator returns above.
    return nullptr;
}

// Prints the item's file line. With a buffer this large, the count printString returns must equal
// the characters actually written, without the terminator.
std::string line(cfgValBase &item)
{
    // 512 bytes is well above the longest line expected here, which is 116 characters.
    char buf[512];
    int n = item.printString(buf, sizeof buf);
    EXPECT_EQ(n, static_cast<int>(strlen(buf)));
    return buf;
}

// Builds the runs of blanks that pad the expected lines to their columns.
std::string sp(int n) { return std::string(static_cast<size_t>(n), ' '); }

} // namespace

TEST(ItemConstruction, WritesTheDefaultIntoTheMember)
{
    int member = 0;
    ip_addr_t ip = {0, 0, 0, 0};
    // Mask 0 and a null owner: the item has nowhere to raise a change, so only the effect on the
    // member is observed.
    cfgVal<int> item(CFG_STORE_CFG, CFG_TYPE_INTEGER, &member, 42, "k", "h", 0, 0x200, nullptr);
    cfgValIp ipItem(CFG_STORE_CFG, CFG_TYPE_IP, &ip, ip_addr_t{10, 1, 2, 3}, "k", "h", 0, 0x201, nullptr);
    EXPECT_EQ(member, 42);
    EXPECT_EQ(ip.ip3, 10);
    // The construction copies all four address octets in order, not just a value.
    EXPECT_EQ(ip.ip0, 3);
}

TEST(ItemLine, ColumnsChannelAndHelp)
{
    Members m;
    // The example line: key and ": " (12), padding to column 25, the value,
    // padding to column 42, " # ", the channel part, the help text.
    int traceLevel = 0;
    cfgVal<int> trace(CFG_STORE_CFG, CFG_TYPE_INTEGER, &traceLevel, 0, "traceLevel",
                      "Sets the debug tracelevel for the system (default 0).", 0, 0x0200, nullptr);
    const std::string golden = "traceLevel:" + sp(14) + "0" + sp(17) +
                               "# (Channel 0x0200) Sets the debug tracelevel for the system (default 0).\n";
    EXPECT_EQ(line(trace), golden);
    // 116 = 43 columns up to the "#", 19 for "# (Channel 0x0200) ", 53 of help text and the line
    // break. The short-buffer test relies on the same count.
    EXPECT_EQ(golden.size(), 116u);

    // The setter runs after makeItem, because constructing the item overwrites its member with the
    // default 0.
    struct Case {
        const char *name;
        Kind kind;
        int type;
        const char *key;
        uint32_t channel;
        void (*set)(Members &);
        std::string expected;
    };
    // Padding traced on the cases: a key of 22 characters plus ": " ends at column 24, so one more
    // blank puts the value at 25. A 23-character key reaches 25 with ": " alone. A 30-character
    // key puts a 10-character value at 32..41, so " # " follows with no padding. Channels above
    // 0xFFFF print no channel part. Unsigned values print as signed, reals print with six
    // decimals, and switches print enabled or disabled. A value type the item cannot print writes
    // a message with the type number in place of the value.
    const Case cases[] = {
        {"key of 22 characters is padded", INT, CFG_TYPE_INTEGER, "abcdefghijklmnopqrstuv", 0x0201,
         [](Members &m) { m.i = -7; }, "abcdefghijklmnopqrstuv:  -7" + sp(15) + " # (Channel 0x0201) Help.\n"},
        {"key of 23 characters is not", INT, CFG_TYPE_INTEGER, "abcdefghijklmnopqrstuvw", 0x0201,
         [](Members &m) { m.i = 5; }, "abcdefghijklmnopqrstuvw: 5" + sp(16) + " # (Channel 0x0201) Help.\n"},
        {"value reaching column 42 meets the comment", INT, CFG_TYPE_INTEGER, "abcdefghijklmnopqrstuvwxyzabcd",
         0x0201, [](Members &m) { m.i = 1234567890; },
         "abcdefghijklmnopqrstuvwxyzabcd: 1234567890 # (Channel 0x0201) Help.\n"},
        {"channel 0xFFFF is printed", INT, CFG_TYPE_INTEGER, "k", 0xFFFF, [](Members &) {},
         "k:" + sp(23) + "0" + sp(16) + " # (Channel 0xFFFF) Help.\n"},
        {"channel 0x10000 is none", INT, CFG_TYPE_INTEGER, "k", 0x10000, [](Members &) {},
         "k:" + sp(23) + "0" + sp(16) + " # Help.\n"},
        {"channel with all bits set is none", INT, CFG_TYPE_INTEGER, "k", 0xFFFFFFFFu, [](Members &) {},
         "k:" + sp(23) + "0" + sp(16) + " # Help.\n"},
        {"unsigned 4294967295 is written as -1", UINT, CFG_TYPE_INTEGER, "k", 0x10000,
         [](Members &m) { m.u = 4294967295u; }, "k:" + sp(23) + "-1" + sp(15) + " # Help.\n"},
        {"double keeps six decimals", DOUBLE, CFG_TYPE_REAL, "k", 0x10000,
         [](Members &m) { m.d = 0.0008169934640522876; }, "k:" + sp(23) + "0.000817" + sp(9) + " # Help.\n"},
        {"negative float", FLOAT, CFG_TYPE_REAL, "k", 0x10000, [](Members &m) { m.f = -100.5f; },
         "k:" + sp(23) + "-100.500000" + sp(6) + " # Help.\n"},
        {"switch on", UCHAR, CFG_TYPE_SWITCH, "k", 0x10000, [](Members &m) { m.uc = 3; },
         "k:" + sp(23) + "enabled" + sp(10) + " # Help.\n"},
        {"switch off", INT, CFG_TYPE_SWITCH, "k", 0x10000, [](Members &) {},
         "k:" + sp(23) + "disabled" + sp(9) + " # Help.\n"},
        {"address bytes are unsigned, first octet first", IP, CFG_TYPE_IP, "k", 0x10000,
         [](Members &m) { m.ip = {192, 168, 1, 254}; }, "k:" + sp(23) + "192.168.1.254" + sp(4) + " # Help.\n"},
        {"MAC in lower-case hex", MAC, CFG_TYPE_MAC, "k", 0x10000,
         [](Members &m) { m.mac = {{0x00, 0x1a, 0x2b, 0xFC, 0x4d, 0x5e}}; },
         "k:" + sp(23) + "00:1a:2b:fc:4d:5e" + " # Help.\n"},
        {"numeric item of another value type", INT, CFG_TYPE_IP, "k", 0x10000, [](Members &) {},
         "k:" + sp(23) + "# unknown configuration value type (2) # Help.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One Members object serves every case. That is harmless, because each new item resets its
        // own member to 0 before the setter runs.
        auto item = makeItem(c.kind, c.type, m, nullptr, c.key, c.channel);
        c.set(m);
        EXPECT_EQ(line(*item), c.expected);
    }
}

TEST(ItemLine, ShortBufferGetsWhatFitsAndTheFullLength)
{
    int v = 0;
    cfgVal<int> item(CFG_STORE_CFG, CFG_TYPE_INTEGER, &v, 0, "traceLevel",
                     "Sets the debug tracelevel for the system (default 0).", 0, 0x0200, nullptr);
    char buf[32];
    memset(buf, 'x', sizeof buf);
    // Like snprintf: with room for 20, the item writes 19 characters and a terminator, and still
    // returns the 116 the whole line needs.
    EXPECT_EQ(item.printString(buf, 20), 116);
    // 19 characters: the 11 of "traceLevel:" and 8 of the padding.
    EXPECT_EQ(std::string(buf), "traceLevel:" + sp(8));
    // The byte after the terminator keeps its fill, so nothing was written past the given size.
    EXPECT_EQ(buf[20], 'x');

    memset(buf, 'x', sizeof buf);
    // A size of 0 writes nothing at all, not even a terminator, but the full length is still
    // returned.
    EXPECT_EQ(item.printString(buf, 0), 116);
    EXPECT_EQ(buf[0], 'x');
}

TEST(ItemText, ParsesEachValueForm)
{
    struct Case {
        const char *name;
        Kind kind;
        int type;
        // The value text as it would stand after the colon, including any leading blanks and
        // trailing comment.
        const char *text;
        Bytes image; // the channel image read back afterwards
    };
    // Traced narrowings: 70000 - 65536 = 4464 = 0x1170, so a short reads back as bytes 0x70 0x11.
    // An unsigned char keeps 300 - 256 = 44. A real value into an int member truncates -2.9 to -2,
    // and the real image shows it as the single -2.0. A switch is 1 only for text beginning with
    // lower-case "enable" or a non-zero number, so "on" and "Enabled" give 0. An address field
    // keeps its low byte, and -1 gives 255. Three fields, a four-digit field or a MAC without
    // colons leave all zeros.
    const Case cases[] = {
        {"integer stops at the fraction", INT, CFG_TYPE_INTEGER, "3.9", {3, 0, 0, 0}},
        {"integer after blanks, before a comment", INT, CFG_TYPE_INTEGER, "  -12 # x", {0xF4, 0xFF, 0xFF, 0xFF}},
        {"short narrows 70000 to 4464", SHORT, CFG_TYPE_INTEGER, "70000", {0x70, 0x11, 0, 0}},
        {"unsigned char narrows 300 to 44", UCHAR, CFG_TYPE_INTEGER, "300", {44, 0, 0, 0}},
        {"unsigned reads -1 back as all ones", UINT, CFG_TYPE_INTEGER, "-1", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"enumeration as unsigned", ENUM, CFG_TYPE_INTEGER, "2", {2, 0, 0, 0}},
        {"real into an int truncates", INT, CFG_TYPE_REAL, "-2.9", {0x00, 0x00, 0x00, 0xC0}},
        {"switch: enabled", INT, CFG_TYPE_SWITCH, "enabled", {1, 0, 0, 0}},
        {"switch: enable", INT, CFG_TYPE_SWITCH, "enable", {1, 0, 0, 0}},
        {"switch: 1", UCHAR, CFG_TYPE_SWITCH, "1", {1, 0, 0, 0}},
        {"switch: 10", UINT, CFG_TYPE_SWITCH, "10", {1, 0, 0, 0}},
        {"switch: disabled", INT, CFG_TYPE_SWITCH, "disabled", {0, 0, 0, 0}},
        {"switch: 0", INT, CFG_TYPE_SWITCH, "0", {0, 0, 0, 0}},
        {"switch: on", INT, CFG_TYPE_SWITCH, "on", {0, 0, 0, 0}},
        {"switch: capital Enabled", INT, CFG_TYPE_SWITCH, "Enabled", {0, 0, 0, 0}},
        {"address with a field over 255 keeps its low byte", IP, CFG_TYPE_IP, "192.168.1.300", {192, 168, 1, 44}},
        {"address of three fields", IP, CFG_TYPE_IP, "10.0.0", {0, 0, 0, 0}},
        {"address field of four digits", IP, CFG_TYPE_IP, "1234.1.1.1", {0, 0, 0, 0}},
        {"address -1 is 255", IP, CFG_TYPE_IP, "-1.0.0.7", {255, 0, 0, 7}},
        {"MAC in either case", MAC, CFG_TYPE_MAC, "00:1A:2b:3C:4d:5E", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
        {"MAC without colons", MAC, CFG_TYPE_MAC, "001A2B3C4D5E", {0, 0, 0, 0, 0, 0}},
        {"MAC item of IP type reads nothing", MAC, CFG_TYPE_IP, "00:1A:2b:3C:4d:5E", {0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Members m;
        auto item = makeItem(c.kind, c.type, m, nullptr);
        // The address members are preset to 9s after construction, so the expected zeros show that
        // the failed parse wrote zeros rather than leaving the old value in place.
        m.ip = {9, 9, 9, 9};
        m.mac = {{9, 9, 9, 9, 9, 9}};
        item->parseString(c.text);
        Bytes got(c.image.size());
        // Asking for exactly the expected length must return it, which pins the image size at 4
        // for numbers and addresses and 6 for a MAC.
        ASSERT_EQ(item->getValue(got.data(), 0, static_cast<unsigned>(got.size()), false), got.size());
        EXPECT_EQ(got, c.image);
    }
}

TEST(ItemText, RealKeepsSinglePrecisionAndUnreadableTextKeepsTheValue)
{
    Members m;
    auto d = makeItem(DOUBLE, CFG_TYPE_REAL, m, nullptr);
    d->parseString("0.000817");
    // Real text is read in single precision and then widened, so the double holds the float
    // nearest 0.000817, not the double nearest it.
    EXPECT_EQ(m.d, static_cast<double>(0.000817f));
    EXPECT_EQ(m.d, 0.0008169999928213656);

    m.d = 2.5;
    // Text that does not start with a number leaves the member untouched.
    d->parseString("abc");
    EXPECT_EQ(m.d, 2.5);

    auto i = makeItem(INT, CFG_TYPE_INTEGER, m, nullptr);
    m.i = 77;
    // A leading letter is not passed over, so "x12" is unreadable too and 77 stays.
    i->parseString("x12");
    EXPECT_EQ(m.i, 77);
}

// Each row: the member set to a value, then a read of `count` image bytes from
// `offset`. The bytes are written out literally so that a host-order image
// fails on one of the two byte orders the suite runs on.
TEST(ChannelImage, ReadsTheLittleEndianImage)
{
    struct Case {
        const char *name;
        Kind kind;
        int type;
        void (*set)(Members &);
        // Byte offset into the item's image and the number of bytes asked for. The result may be
        // fewer when the image ends first.
        unsigned offset, count;
        // Exactly the bytes the read returned, as many as it reported.
        Bytes expected;
    };
    // Reads are clipped to the image: offset 2 with count 4 gives 2 bytes, and offset 4 gives
    // none. A short is sign-extended and an unsigned short zero-extended to 4 bytes. A switch
    // images any non-zero as 1. A double is narrowed to a single, so -5.0 reads as 0xC0A00000
    // least significant byte first. An integer view of a float truncates -2.7 to -2. A numeric
    // member of the MAC type returns nothing.
    const Case cases[] = {
        {"int -2", INT, CFG_TYPE_INTEGER, [](Members &m) { m.i = -2; }, 0, 4, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"int 0x12345678", INT, CFG_TYPE_INTEGER, [](Members &m) { m.i = 0x12345678; }, 0, 4,
         {0x78, 0x56, 0x34, 0x12}},
        {"high half", INT, CFG_TYPE_INTEGER, [](Members &m) { m.i = 0x12345678; }, 2, 2, {0x34, 0x12}},
        {"count cut at the end", INT, CFG_TYPE_INTEGER, [](Members &m) { m.i = -2; }, 2, 4, {0xFF, 0xFF}},
        {"offset beyond the image", INT, CFG_TYPE_INTEGER, [](Members &m) { m.i = -2; }, 4, 4, {}},
        {"unsigned short 32768 zero-extends", USHORT, CFG_TYPE_INTEGER, [](Members &m) { m.us = 32768; }, 0, 4,
         {0x00, 0x80, 0x00, 0x00}},
        {"short -2 sign-extends", SHORT, CFG_TYPE_INTEGER, [](Members &m) { m.s = -2; }, 0, 4,
         {0xFE, 0xFF, 0xFF, 0xFF}},
        {"unsigned char 200", UCHAR, CFG_TYPE_INTEGER, [](Members &m) { m.uc = 200; }, 0, 4, {200, 0, 0, 0}},
        {"unsigned all ones", UINT, CFG_TYPE_INTEGER, [](Members &m) { m.u = 0xFFFFFFFFu; }, 0, 4,
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"enumeration", ENUM, CFG_TYPE_INTEGER, [](Members &m) { m.e = PROTOCOL_E2X; }, 0, 4, {2, 0, 0, 0}},
        {"switch reads 7 as 1", INT, CFG_TYPE_SWITCH, [](Members &m) { m.i = 7; }, 0, 4, {1, 0, 0, 0}},
        {"float 1.0 as a little-endian single", FLOAT, CFG_TYPE_REAL, [](Members &m) { m.f = 1.0f; }, 0, 4,
         {0x00, 0x00, 0x80, 0x3F}},
        {"double -5.0 narrows to a single", DOUBLE, CFG_TYPE_REAL, [](Members &m) { m.d = -5.0; }, 0, 4,
         {0x00, 0x00, 0xA0, 0xC0}},
        {"part of a real", FLOAT, CFG_TYPE_REAL, [](Members &m) { m.f = 0.1f; }, 1, 2, {0xCC, 0xCC}},
        {"integer view of a float truncates", FLOAT, CFG_TYPE_INTEGER, [](Members &m) { m.f = -2.7f; }, 0, 4,
         {0xFE, 0xFF, 0xFF, 0xFF}},
        {"address in stored order", IP, CFG_TYPE_IP, [](Members &m) { m.ip = {192, 168, 1, 1}; }, 0, 4,
         {0xC0, 0xA8, 0x01, 0x01}},
        {"address from offset 2, count 10", IP, CFG_TYPE_IP, [](Members &m) { m.ip = {192, 168, 1, 2}; }, 2, 10,
         {0x01, 0x02}},
        {"address offset 4", IP, CFG_TYPE_IP, [](Members &m) { m.ip = {192, 168, 1, 2}; }, 4, 1, {}},
        {"MAC middle bytes", MAC, CFG_TYPE_MAC, [](Members &m) { m.mac = {{1, 2, 3, 4, 5, 6}}; }, 1, 3, {2, 3, 4}},
        {"numeric item of another type refuses", INT, CFG_TYPE_MAC, [](Members &m) { m.i = 1; }, 0, 4, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Members m;
        auto item = makeItem(c.kind, c.type, m, nullptr);
        c.set(m);
        uint8_t buf[16];
        // The 0xAA fill is a guard: 16 bytes exceed the largest count asked for (10), so any write
        // beyond the reported bytes shows up below.
        memset(buf, 0xAA, sizeof buf);
        unsigned n = item->getValue(buf, c.offset, c.count, false);
        EXPECT_EQ(Bytes(buf, buf + n), c.expected);
        EXPECT_EQ(buf[n], 0xAA) << "wrote past the bytes it reported";
    }
}

TEST(ChannelImage, WritesPlaceBytesAndRaiseTheMaskOnlyOnAChange)
{
    struct Case {
        const char *name;
        Kind kind;
        int type;
        void (*set)(Members &);
        // Byte offset in the item's image where src is placed.
        unsigned offset;
        Bytes src;
        // Bytes offered; a write may use fewer, where the image ends.
        unsigned count;
        // 1 when the write is taken, whether or not the value changed; 0 when it is refused.
        unsigned result;
        // Whether the owner's flags must hold the item's mask afterwards.
        bool changed;
        Bytes image; // whole image read back afterwards
    };
    // Traced writes: one byte 0x01 over 1000 (0x03E8) gives 0x0301. A short member keeps 400
    // (0x0190), but the upper image bytes 0x01 0x00 still differ from its own image, so a change
    // is raised. A real needs offset 0 and at least 4 bytes, and takes only the first 4. Reals
    // compare as singles, so 3.0 against the single 3.0 is no change, while NaN never compares
    // equal. 0xC03C0000 is -2.9375 and truncates to -2 in an int. Address and MAC writes are
    // clipped at the image end, so 0xEF past the MAC's sixth byte is dropped.
    const Case cases[] = {
        {"one byte into an int", INT, CFG_TYPE_INTEGER, [](Members &m) { m.i = 1000; }, 0, {0x01}, 1, 1, true,
         {0x01, 0x03, 0x00, 0x00}},
        {"the same value again", INT, CFG_TYPE_INTEGER, [](Members &m) { m.i = 1000; }, 0, {0xE8, 0x03, 0, 0}, 4, 1,
         false, {0xE8, 0x03, 0x00, 0x00}},
        {"upper half only", INT, CFG_TYPE_INTEGER, [](Members &m) { m.i = 1; }, 2, {0x01, 0x00, 0xFF}, 3, 1, true,
         {0x01, 0x00, 0x01, 0x00}},
        {"offset 4 is refused", INT, CFG_TYPE_INTEGER, [](Members &m) { m.i = 5; }, 4, {1}, 1, 0, false,
         {5, 0, 0, 0}},
        {"all ones into unsigned", UINT, CFG_TYPE_INTEGER, [](Members &) {}, 0, {0xFF, 0xFF, 0xFF, 0xFF}, 4, 1, true,
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"short narrows but the upper bytes count as a change", SHORT, CFG_TYPE_INTEGER,
         [](Members &m) { m.s = 400; }, 0, {0x90, 0x01, 0x01, 0x00}, 4, 1, true, {0x90, 0x01, 0x00, 0x00}},
        {"unsigned char narrows 300 to 44", UCHAR, CFG_TYPE_INTEGER, [](Members &m) { m.uc = 5; }, 0,
         {0x2C, 0x01, 0, 0}, 4, 1, true, {0x2C, 0, 0, 0}},
        {"switch takes 2 as 1", INT, CFG_TYPE_SWITCH, [](Members &) {}, 0, {2, 0, 0, 0}, 4, 1, true, {1, 0, 0, 0}},
        {"switch already on", INT, CFG_TYPE_SWITCH, [](Members &m) { m.i = 1; }, 0, {2, 0, 0, 0}, 4, 1, false,
         {1, 0, 0, 0}},
        {"real from offset 1 is refused", FLOAT, CFG_TYPE_REAL, [](Members &m) { m.f = 2.0f; }, 1,
         {0, 0, 0x80, 0x3F}, 4, 0, false, {0, 0, 0, 0x40}},
        {"real of 3 bytes is refused", FLOAT, CFG_TYPE_REAL, [](Members &m) { m.f = 2.0f; }, 0, {0, 0, 0x80}, 3, 0,
         false, {0, 0, 0, 0x40}},
        {"real of 8 bytes takes the first 4", FLOAT, CFG_TYPE_REAL, [](Members &m) { m.f = 2.0f; }, 0,
         {0, 0, 0x80, 0x3F, 1, 2, 3, 4}, 8, 1, true, {0, 0, 0x80, 0x3F}},
        {"double from a single", DOUBLE, CFG_TYPE_REAL, [](Members &m) { m.d = 3.0; }, 0, {0, 0, 0xA0, 0xC0}, 4, 1,
         true, {0, 0, 0xA0, 0xC0}},
        {"double with the same single", DOUBLE, CFG_TYPE_REAL, [](Members &m) { m.d = 3.0; }, 0,
         {0, 0, 0x40, 0x40}, 4, 1, false, {0, 0, 0x40, 0x40}},
        {"NaN differs from everything", FLOAT, CFG_TYPE_REAL, [](Members &) {}, 0, {0, 0, 0xC0, 0x7F}, 4, 1, true,
         {0, 0, 0xC0, 0x7F}},
        {"real into an int truncates", INT, CFG_TYPE_REAL, [](Members &) {}, 0, {0x00, 0x00, 0x3C, 0xC0}, 4, 1,
         true, {0x00, 0x00, 0x00, 0xC0}},
        {"address from offset 2, count 10", IP, CFG_TYPE_IP, [](Members &m) { m.ip = {10, 0, 0, 1}; }, 2,
         {7, 8, 9, 9, 9, 9, 9, 9, 9, 9}, 10, 1, true, {10, 0, 7, 8}},
        {"address offset 4 is refused", IP, CFG_TYPE_IP, [](Members &m) { m.ip = {10, 0, 0, 1}; }, 4, {7}, 1, 0,
         false, {10, 0, 0, 1}},
        {"the same address", IP, CFG_TYPE_IP, [](Members &m) { m.ip = {10, 0, 0, 1}; }, 0, {10, 0, 0, 1}, 4, 1,
         false, {10, 0, 0, 1}},
        {"MAC tail", MAC, CFG_TYPE_MAC, [](Members &) {}, 4, {0xAB, 0xCD, 0xEF}, 3, 1, true,
         {0, 0, 0, 0, 0xAB, 0xCD}},
        {"numeric item of another type refuses", INT, CFG_TYPE_BYTES, [](Members &m) { m.i = 3; }, 0, {1, 0, 0, 0},
         4, 0, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Members m;
        // Built without items, the owner serves only to collect the change flags the item raises.
        ferrow_config owner(false);
        auto item = makeItem(c.kind, c.type, m, &owner);
        c.set(m);
        EXPECT_EQ(item->setValue(c.src.data(), c.offset, c.count, false), c.result);
        // Raised flags must equal the mask exactly; a write that keeps the value raises nothing.
        EXPECT_EQ(owner.getChangeFlags(), c.changed ? MASK : 0u);
        Bytes got(16);
        // Asks for 16 bytes, more than any image, so the returned count is the image size and
        // trims `got` to it.
        unsigned n = item->getValue(got.data(), 0, 16, false);
        got.resize(n);
        EXPECT_EQ(got, c.image);
    }
}

TEST(ChannelImage, ItemWithoutOwnerRaisesNothingAndSizesFollowTheType)
{
    Members m;
    auto item = makeItem(INT, CFG_TYPE_INTEGER, m, nullptr);
    const uint8_t v[4] = {9, 0, 0, 0};
    // With no owner the write is still taken and reaches the member; there is simply no object to
    // flag.
    EXPECT_EQ(item->setValue(v, 0, 4, false), 1u);
    EXPECT_EQ(m.i, 9);

    struct Case { Kind kind; int type; unsigned size; };
    // The size follows the value type rather than the member: a switch over an unsigned char and a
    // real over a double both image 4 bytes, and a numeric member of the MAC type has none.
    const Case cases[] = {
        {INT, CFG_TYPE_INTEGER, 4}, {UCHAR, CFG_TYPE_SWITCH, 4}, {DOUBLE, CFG_TYPE_REAL, 4},
        {INT, CFG_TYPE_MAC, 0},     {IP, CFG_TYPE_IP, 4},        {MAC, CFG_TYPE_MAC, 6},
    };
    for (const auto &c : cases) {
        auto it = makeItem(c.kind, c.type, m, nullptr);
        EXPECT_EQ(it->getSize(), c.size) << "kind " << c.kind;
    }
}

TEST(ChannelImage, VerboseDumpsTheBytes)
{
    Members m;
    auto ip = makeItem(IP, CFG_TYPE_IP, m, nullptr);
    m.ip = {192, 168, 1, 1};
    uint8_t buf[4];
    testing::internal::CaptureStdout();
    // With verbose set, a read prints "Value: " and each byte in upper-case hex, each followed by
    // a blank.
    ip->getValue(buf, 0, 4, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Value: 0xC0 0xA8 0x01 0x01 \n");

    struct Seventeen { uint8_t b[17]; } wide = {}, def = {};
    for (int i = 0; i < 17; ++i)
        def.b[i] = static_cast<uint8_t>(i);
    // A 17-byte array exercises the dump's line breaks: after every eighth byte the blank is
    // replaced by a line break, and the last partial line ends with a blank and a line break.
    cfgValByteArray<Seventeen> bytes(CFG_STORE_STATUS, CFG_TYPE_BYTES, &wide, def, "k", "h", 0, 0x10, nullptr);
    testing::internal::CaptureStdout();
    uint8_t out[17];
    EXPECT_EQ(bytes.getValue(out, 0, 17, true), 17u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Value: 0x00 0x01 0x02 0x03 0x04 0x05 0x06 0x07\n"
              "0x08 0x09 0x0A 0x0B 0x0C 0x0D 0x0E 0x0F\n"
              "0x10 \n");
    // A byte array without a text form leaves no line in a file.
    char text[8] = "x";
    // Returns 0 and writes nothing into the buffer, not even a terminator.
    EXPECT_EQ(bytes.printString(text, sizeof text), 0);
    EXPECT_EQ(text[0], 'x');
}

TEST(ByteArrayItem, ServesAPlainCharacterArray)
{
    // A fixed text such as a MAC address string held as a character array.
    using Text17 = char[17];
    Text17 member;
    // Sixteen characters and the terminator fill all 17 bytes.
    const Text17 def = "00:11:22:33:44:5";
    ferrow_config owner(false);
    cfgValByteArray<Text17> item(CFG_STORE_STATUS, CFG_TYPE_BYTES, &member, def, "k", "h", CFG_CHANGE_SAVE, 0x130,
                                 &owner);
    // The construction copies the whole default array into the member.
    EXPECT_EQ(memcmp(member, def, sizeof member), 0);
    EXPECT_EQ(item.getSize(), 17u);

    char out[4] = {};
    // From offset 15 only 2 of the 17 bytes remain: '5' and the terminator.
    EXPECT_EQ(item.getValue(out, 15, 4, false), 2u);
    EXPECT_EQ(std::string(out, 2), std::string("5\0", 2));
    // A byte write replaces the first two characters and keeps the rest, and it raises this item's
    // own mask, CFG_CHANGE_SAVE.
    EXPECT_EQ(item.setValue("AB", 0, 2, false), 1u);
    EXPECT_EQ(std::string(member, 3), "AB:");
    EXPECT_EQ(owner.getChangeFlags(), CFG_CHANGE_SAVE);
    // Offset 17 equals the size, so nothing fits and the write is refused.
    EXPECT_EQ(item.setValue("x", 17, 1, false), 0u);
}
