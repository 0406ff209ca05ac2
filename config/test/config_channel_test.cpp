// Channel access on the configuration object: routing by channel id, the
// change flags a write raises, and the channel trace.
#include "config/cfg_val.h"
#include "config/ferrow_config.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A 4-byte address image, first octet first. Its first byte alone also serves as a one-byte write
// of 10.
const uint8_t ADDRESS_10_0_0_1[4] = {10, 0, 0, 1};

} // namespace

TEST(ChannelAccess, UnknownChannelAnswersZeroAndChangesNothing)
{
    // Built with its full item table, unlike the objects built with false.
    ferrow_config c(true);
    uint8_t buf[4] = {1, 2, 3, 4};
    // 0x0253 lies just past the last configuration channel, so no item answers it.
    EXPECT_EQ(c.getValue(0x0253, buf, 0, 4), 0u);
    EXPECT_EQ(c.setValue(0x0253, buf, 0, 4), 0u);
    EXPECT_EQ(c.getValueSize(0x0253), 0u);
    EXPECT_EQ(c.getChangeFlags(), 0u);
}

TEST(ChannelAccess, WritesRaiseTheItemsFlagsOnlyOnAChange)
{
    struct Case {
        const char *name;
        uint32_t channel;
        uint8_t image[4];
        uint32_t flags;
    };
    // Each write raises the item's own change mask, and only when the new image differs from the
    // held one. traceLevel has mask 0, so even its change raises nothing.
    const Case cases[] = {
        {"ferrowIp, new address", 0x0227, {10, 0, 0, 1}, CFG_CHANGE_NETWORK | CFG_CHANGE_SAVE},
        {"ferrowIp, the address it has", 0x0227, {0, 0, 0, 0}, 0},
        {"traceLevel has mask 0", 0x0200, {5, 0, 0, 0}, 0},
        {"berModeEnable sends control only", 0x0233, {1, 0, 0, 0}, CFG_CHANGE_CONTROL},
        {"berModeEnable, same value", 0x0233, {0, 0, 0, 0}, 0},
        {"ferrowMode saves and restarts", 0x023C, {1, 0, 0, 0}, CFG_CHANGE_RESTART | CFG_CHANGE_SAVE},
        {"amAnalogGain, real", 0x023E, {0, 0, 0, 0x40}, CFG_CHANGE_CONTROL | CFG_CHANGE_SAVE},
        {"exporterIp only saves", 0x022A, {10, 0, 0, 2}, CFG_CHANGE_SAVE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ferrow_config config(true);
        // Each case starts from a fresh object, so a write of the default image is no change.
        EXPECT_EQ(config.setValue(c.channel, c.image, 0, 4), 1u);
        EXPECT_EQ(config.getChangeFlags(), c.flags);
        uint8_t back[4];
        EXPECT_EQ(config.getValue(c.channel, back, 0, 4), 4u);
        EXPECT_EQ(memcmp(back, c.image, 4), 0);
    }

    ferrow_config config(true);
    // Count 1 at offset 0 replaces only the low byte, so traceLevel becomes 10.
    config.setValue(0x0200, ADDRESS_10_0_0_1, 0, 1);
    EXPECT_EQ(config.traceLevel, 10) << "a write with mask 0 still changes the member";
    config.setValue(0x0227, ADDRESS_10_0_0_1, 0, 4);
    // The image's first byte lands in ip3 and its last in ip0.
    EXPECT_EQ(config.ferrowIp.ip3, 10);
    EXPECT_EQ(config.ferrowIp.ip0, 1);
    // Only the named bits are cleared; the save flag from the same write stays.
    config.clearChangeFlags(CFG_CHANGE_NETWORK);
    EXPECT_EQ(config.getChangeFlags(), CFG_CHANGE_SAVE);
}

TEST(ChannelAccess, CalibrationChannelsAreReadable)
{
    ferrow_config c(true);
    uint8_t buf[4];
    // Calibration channel 0x0300 holds 32768, which is 0x8000, imaged least significant byte
    // first.
    ASSERT_EQ(c.getValue(0x0300, buf, 0, 4), 4u);
    EXPECT_EQ(buf[0], 0x00);
    EXPECT_EQ(buf[1], 0x80);
    EXPECT_EQ(buf[2], 0x00);
    EXPECT_EQ(buf[3], 0x00);
}

TEST(ChannelAccess, TraceLevelTracesWritesAboveOneAndReadsAboveThree)
{
    ferrow_config c(true);
    uint8_t buf[4];

    // At level 2 a read prints nothing, while a write prints the channel, the item name and the
    // bytes written.
    c.setTraceLevel(2);
    testing::internal::CaptureStdout();
    c.getValue(0x0227, buf, 0, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    c.setValue(0x0227, ADDRESS_10_0_0_1, 0, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ferrow_config::setValue (0x0227)\nSetting to item ferrowIp\nValue: 0x0A 0x00 0x00 0x01 \n");

    // At level 4 reads are traced too, and their value line shows the number in decimal rather
    // than as bytes.
    c.setTraceLevel(4);
    testing::internal::CaptureStdout();
    c.getValue(0x0200, buf, 0, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ferrow_config::getValue (0x0200)\nGetting from item traceLevel\nValue: 0\n");
}

// The front panel's status object derives from the configuration, starts
// without items and serves its own status items through the same routing;
// status items are never saved.
namespace {

class StatusObject : public ferrow_config {
public:
    // Built with false there are no table items, so uptime is the only item the routing can find.
    StatusObject() : ferrow_config(false)
    {
        // Added to the inherited item list, the item is found by the same channel lookup as the
        // table items.
        items.addTail(new cfgVal<int>(CFG_STORE_STATUS, CFG_TYPE_INTEGER, &uptime, 5, "uptime", "Uptime.", 0, 0x0010,
                                      nullptr));
    }
    // Through the virtual override, every write refused returns 0 even when it arrives via a
    // ferrow_config reference.
    unsigned setValue(uint32_t, const void *, unsigned, unsigned) override { return 0; }
    int uptime = 0;
};

} // namespace

TEST(ChannelAccess, DerivedStatusObjectServesItsOwnItems)
{
    StatusObject status;
    ferrow_config &base = status;
    uint8_t buf[4];
    ASSERT_EQ(base.getValue(0x0010, buf, 0, 4), 4u);
    EXPECT_EQ(buf[0], 5);
    EXPECT_EQ(base.getValueSize(0x0010), 4u);
    EXPECT_EQ(base.setValue(0x0010, buf, 0, 4), 0u);

    std::vector<char> text(CFG_TEXT_BUFFER_SIZE);
    // The formatted file text holds configuration items only, so the status item does not appear.
    base.formatConfigValues(text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(text.data()).find("uptime"), std::string::npos);
}

// The panel side owns its status object and may release it through the
// configuration type: the whole object must go, its own items included.
TEST(ChannelAccess, StatusObjectReleasedThroughTheConfigurationIsWhole)
{
    // Static so that the local struct's destructor can reach it without a capture.
    static int destroyed;
    destroyed = 0;
    struct CountedStatus : StatusObject {
        // `override` on a destructor compiles only if ferrow_config's destructor is virtual, which
        // is what lets the delete below reach it.
        ~CountedStatus() override { ++destroyed; }
    };
    ferrow_config *base = new CountedStatus;
    // Deleting through the base pointer runs the derived destructor once.
    delete base;
    EXPECT_EQ(destroyed, 1);
}
