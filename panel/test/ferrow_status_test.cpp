// The status object: its items as the panel reads them by channel, the
// events it queues for changes, and the panel's clock. Time is the board's:
// the test's kernel holds it still until the test moves it.
#include "panel/ferrow_status.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <memory>
#include <string>
#include <vector>

#include "panel/fp_transaction.h"
#include "platform/host/board_clock.h"
#include "platform/host/board_shell.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/kernel/test_support/module_checks.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::test::kSecond;

// The board clock's epoch in whole seconds. Because the kernel holds time still, this is the
// engine time at which the fixture's status object is built.
const uint32_t kBootSeconds = uint32_t(host::kTestBoardEpochNs / 1000000000);

class FerrowStatusTest : public host::test::BoardTest {
protected:
    Bytes read(uint32_t channel, unsigned offset = 0, unsigned count = 64)
    {
        Bytes b(count);
        // The vector is cut to the length getValue reports, so an empty vector means the channel
        // gave no bytes.
        b.resize(status->getValue(channel, b.data(), offset, count));
        return b;
    }

    struct Event {
        uint16_t channel;
        Bytes value;
        uint32_t count;
        bool operator==(const Event &o) const
        {
            // Events compare by channel, value bytes and count; the time is left out.
            return channel == o.channel && value == o.value && count == o.count;
        }
    };

    // Takes every queued event, oldest first.
    std::vector<Event> drain()
    {
        std::vector<Event> v;
        // getOldestEvent only peeks; removeEvent drops the entry so the loop moves on.
        while (const status_event *e = status->getOldestEvent()) {
            v.push_back({e->channel, Bytes(e->value, e->value + e->length), e->count});
            status->removeEvent();
        }
        return v;
    }

    sim::Kernel kernel;
    // Each test gets a new object, so each starts with the two events queued at construction.
    std::unique_ptr<ferrow_status> status = std::make_unique<ferrow_status>();
};

TEST_F(FerrowStatusTest, ItemsReadAsTheirChannelImages)
{
    // rxPackets 0x01020304 reads back on channel 0x0110 as 04 03 02 01, because every numeric
    // image is little-endian.
    status->vrlStats.rxPackets = 0x01020304;
    status->vrlStats.pktDiscards = 7;
    status->vrlStats.crcErrors = 8;
    status->vrlStats.seqErrors = 9;
    status->clockpacketjitterinms = 1.5f;   // 0x3FC00000
    status->dpllalignerrorinms = -2.0f;     // 0xC0000000
    status->packetfifodepth = 0.25f;        // 0x3E800000
    status->mp_mode = 3;
    status->ms_mode = 5;
    status->sec_scale = 2;
    // The value -2 reads back on 0x0143 as the 32-bit pattern FE FF FF FF.
    status->iq_scale_factor = -2;

    struct Case {
        uint32_t channel;
        Bytes image;
    };
    const Case cases[] = {
        {0x0000, {0x04, 0x4A, 0, 0, 0, 0}},
        {0x0001, {0, 0, 0, 0}},
        {0x0002, {0x01, 0x00, 0x02, 0x02}},
        {0x0004, {0x0E, 0, 0, 0}},
        {0x000a, {0, 0, 0, 0}},
        {0x0680, {0}},
        {0x0100, {0, 0, 0, 0}},
        {0x0110, {0x04, 0x03, 0x02, 0x01}},
        {0x0112, {7, 0, 0, 0}},
        {0x0113, {8, 0, 0, 0}},
        {0x0114, {9, 0, 0, 0}},
        {0x0120, {0x00, 0x00, 0xC0, 0x3F}},
        {0x0121, {0x00, 0x00, 0x00, 0xC0}},
        {0x0122, {0x00, 0x00, 0x80, 0x3E}},
        {0x0600, {0, 0, 0, 0}},
        {0x0607, {0, 0, 0, 0}},
        {0x0130, Bytes{'0', '2', ':', '0', '0', ':', '0', '0', ':', '0', '0', ':', '0', '0', ':', '0', '1'}},
        {0x0140, {3, 0, 0, 0}},
        {0x0141, {5, 0, 0, 0}},
        {0x0142, {2, 0, 0, 0}},
        {0x0143, {0xFE, 0xFF, 0xFF, 0xFF}},
        {0x0608, {}},
        {0x0227, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(read(c.channel), c.image);
        // getValueSize must match each image. The empty images, 0x0608 and 0x0227, are channels
        // with no item.
        EXPECT_EQ(status->getValueSize(c.channel), c.image.size());
    }
    // The 6-byte image at 0x0000 leaves 2 bytes from offset 4 and none from offset 6.
    EXPECT_EQ(read(0x0000, 4), (Bytes{0, 0})) << "a read from an offset";
    EXPECT_EQ(read(0x0000, 6), Bytes{}) << "an offset past the image";
    // Reading never sets change flags.
    EXPECT_EQ(status->getChangeFlags(), 0u);
}

TEST_F(FerrowStatusTest, ReceivedBytesAreTheNearestFloat)
{
    const struct {
        uint64_t bytes;
        Bytes image;
    } cases[] = {
        {0, {0, 0, 0, 0}},
        {16777217, {0x00, 0x00, 0x80, 0x4B}},             // 2^24 + 1 rounds to 2^24
        {16777219, {0x02, 0x00, 0x80, 0x4B}},             // ties to even: 2^24 + 4
        {0xFFFFFFFFFFFFFFFFull, {0x00, 0x00, 0x80, 0x5F}}, // 2^64, taken as unsigned
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        status->vrlStats.rxBytes = c.bytes;
        // updateRxBytes must run before channel 0x0111 shows the new count as a little-endian
        // float.
        status->updateRxBytes();
        EXPECT_EQ(read(0x0111), c.image);
    }
}

TEST_F(FerrowStatusTest, MacAddressItemOnlyWhenIfconfigNamesOne)
{
    // The object the fixture builds has the address item.
    EXPECT_TRUE(status->hasMacAddress());
    const struct {
        const char *name;
        int exitStatus;
        std::string output;
        std::string mac; // empty: no item
    } cases[] = {
        {"found after the label", 0, "eth0 HWaddr 00:11:22:aa:BB:cc  \n", "00:11:22:aa:BB:cc"},
        {"exactly 17 characters left", 0, "HWaddr  0a:11:22:33:44:55", "0a:11:22:33:44:55"},
        {"one character short", 0, "HWaddr  0a:11:22:33:44:5", ""},
        {"no label", 0, "eth0 Link encap:Ethernet\n", ""},
        {"nothing printed", 0, "", ""},
        {"command fails", 127, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case scripts the command's output and then builds a new object, since the address
        // is taken when the object is constructed.
        host::scriptCommand("/sbin/ifconfig eth0", c.exitStatus, c.output);
        ferrow_status s;
        EXPECT_EQ(s.hasMacAddress(), !c.mac.empty());
        char text[32] = {};
        // Without an address the item reads 0 bytes, and the zeroed buffer stays an empty string.
        EXPECT_EQ(s.getValue(0x0130, text, 0, sizeof text), c.mac.size());
        EXPECT_EQ(std::string(text), c.mac);
        // The items after it are there either way.
        uint8_t mode[4];
        EXPECT_EQ(s.getValue(0x0143, mode, 0, 4), 4u);
    }
}

TEST_F(FerrowStatusTest, StartsWithTheStateAndTheEightAlarmChannels)
{
    // The state channel 0x0100 with count 1, and the alarm block from 0x0600 with count 8, both
    // with value 0.
    const std::vector<Event> expected = {{0x0100, {0}, 1}, {0x0600, {0}, 8}};
    EXPECT_EQ(status->getEventCount(), 2u);
    const status_event *first = status->getOldestEvent();
    ASSERT_NE(first, nullptr);
    // The first event was queued at construction, so its time is the boot second.
    EXPECT_EQ(first->time, kBootSeconds);
    EXPECT_EQ(drain(), expected);
}

TEST_F(FerrowStatusTest, ServerStateChangesQueueOneEventEach)
{
    drain();
    status->setServerState(0);
    // Setting the current value 0 queues nothing, and repeating 1 adds no second event.
    EXPECT_EQ(status->getEventCount(), 0u) << "unchanged";
    status->setServerState(1);
    status->setServerState(1);
    status->setServerState(3);
    EXPECT_EQ(drain(), (std::vector<Event>{{0x0100, {1}, 1}, {0x0100, {3}, 1}}));
    EXPECT_EQ(read(0x0100), (Bytes{3, 0, 0, 0}));
}

TEST_F(FerrowStatusTest, ARefusedChangeIsOfferedAgain)
{
    // Filler events are queued until queueEvent refuses; the queue holds 32.
    while (status->queueEvent(0x0001, nullptr, 0, 1)) {
    }
    EXPECT_EQ(status->getEventCount(), 32u);
    const uint8_t linkDown = 0x10;
    status->setServerState(2);
    // 0x10 is bit 4, so the alarm concerned is channel 0x0604.
    status->setAlarms(&linkDown, 1);
    EXPECT_EQ(status->getEventCount(), 32u) << "full: refused";
    EXPECT_EQ(read(0x0100), (Bytes{2, 0, 0, 0})) << "the values change all the same";
    EXPECT_EQ(read(0x0604), (Bytes{1, 0, 0, 0}));

    status->removeEvent();
    // With one slot free, repeating the same state queues the change that was refused earlier. The
    // alarm does the same after the next slot is freed.
    status->setServerState(2);
    status->removeEvent();
    status->setAlarms(&linkDown, 1);
    // These repeats add nothing, because both changes are now queued.
    status->setServerState(2);
    status->setAlarms(&linkDown, 1);
    ASSERT_EQ(status->getEventCount(), 32u);
    std::vector<Event> all = drain();
    // The 30 remaining fillers come first, then the two late changes in the order they were
    // offered.
    EXPECT_EQ(all[30], (Event{0x0100, {2}, 1}));
    EXPECT_EQ(all[31], (Event{0x0604, {1}, 1}));
}

TEST_F(FerrowStatusTest, AlarmBitsBecomeEventsInBitOrder)
{
    drain();
    const uint8_t first = 0x05, second = 0x04;
    status->setAlarms(&first, 1);
    // 0x05 sets bits 0 and 2, which gives one event each on channel 0x0600 plus the bit number,
    // lowest bit first.
    EXPECT_EQ(drain(), (std::vector<Event>{{0x0600, {1}, 1}, {0x0602, {1}, 1}}));
    EXPECT_EQ(read(0x0600), (Bytes{1, 0, 0, 0})) << "the switch image, while the event carries one byte";
    EXPECT_EQ(read(0x0680), (Bytes{0x05}));
    status->setAlarms(&second, 1);
    // 0x04 clears bit 0 and keeps bit 2, so only 0x0600 reports, with value 0.
    EXPECT_EQ(drain(), (std::vector<Event>{{0x0600, {0}, 1}}));
    status->setAlarms(&first, 0);
    EXPECT_EQ(status->getEventCount(), 0u) << "a length of 0 takes nothing";
    // The raw byte keeps the last accepted value, 0x04.
    EXPECT_EQ(read(0x0680), (Bytes{0x04}));
    status->setAlarms(nullptr, 1);
    EXPECT_EQ(status->getEventCount(), 0u);
}

TEST_F(FerrowStatusTest, QueuedEventsAreClamped)
{
    drain();
    const uint8_t value[6] = {1, 2, 3, 4, 5, 6};
    const struct {
        uint32_t length, count;
        Bytes stored;
        uint32_t storedCount;
    } cases[] = {
        {1, 0, {1}, 1},
        {2, 300, {1, 2}, 255},
        {6, 255, {1, 2, 3, 4}, 255},
        {0, 2, {}, 2},
    };
    // A count of 0 is stored as 1 and counts above 255 as 255. A value longer than 4 bytes keeps
    // its first 4, and a length of 0 stores no bytes.
    for (const auto &c : cases) {
        ASSERT_TRUE(status->queueEvent(0x0123, value, c.length, c.count));
        EXPECT_EQ(drain(), (std::vector<Event>{{0x0123, c.stored, c.storedCount}}));
    }
}

TEST_F(FerrowStatusTest, OnlyTheNumberOfEventsPerReadIsWritable)
{
    const uint8_t two[4] = {2, 0, 0, 0};
    // Channel 0x000a takes a 4-byte value and answers 1; the value becomes the number of events
    // sent per read.
    EXPECT_EQ(status->setValue(0x000a, two, 0, 4), 1u);
    EXPECT_EQ(status->getMaxLogsPerPacket(), 2);
    for (uint32_t channel : {0x0000u, 0x0100u, 0x0600u, 0x0680u, 0x0143u, 0x0227u, 0x9999u}) {
        SCOPED_TRACE(channel);
        const Bytes before = read(channel);
        // Every other channel answers 0 and keeps its image, whether it is a known item or
        // unknown, like 0x9999.
        EXPECT_EQ(status->setValue(channel, two, 0, 1), 0u);
        EXPECT_EQ(read(channel), before);
    }
    EXPECT_EQ(status->getChangeFlags(), 0u);
}

TEST_F(FerrowStatusTest, PanelTimeCarriesHundredthsIntoSeconds)
{
    // Panel time is set equal to the engine's boot second, so the offset is 0 and only the 60
    // hundredths are added.
    status->setTime(kBootSeconds, 60);
    uint32_t seconds = 0;
    uint8_t hundredths = 50;
    // getTime converts engine time in place: 0 s and 50 hundredths plus 60 gives 110 hundredths,
    // carried as 1 s and 10.
    status->getTime(&seconds, &hundredths);
    EXPECT_EQ(seconds, 1u) << "offset 0 plus the carry";
    EXPECT_EQ(hundredths, 10);

    // Panel time 1000 s when the engine's clock reads boot + 10.
    kernel.advance(10 * kSecond);
    // Panel time 1000 at engine boot + 10 makes the offset 1000 minus that engine second.
    status->setTime(1000, 0);
    seconds = kBootSeconds + 10;
    // Either pointer may be null, and the other value is still converted.
    status->getTime(&seconds, nullptr);
    EXPECT_EQ(seconds, 1000u);
    hundredths = 99;
    status->getTime(nullptr, &hundredths);
    EXPECT_EQ(hundredths, 99);

    status->setTime(0, 255);
    seconds = kBootSeconds + 10;
    hundredths = 255;
    status->getTime(&seconds, &hundredths);
    // 255 + 255 = 510 hundredths, carried as 5 s and 10 hundredths on top of the panel time 0.
    EXPECT_EQ(seconds, 5u);
    EXPECT_EQ(hundredths, 10);
}

TEST_F(FerrowStatusTest, EventTravelsWithThePanelTime)
{
    drain();
    kernel.advance(3 * kSecond);
    // The event is queued at engine boot + 3, the same instant that setTime then maps to panel
    // time 0x01020304.
    status->setServerState(3);
    status->setTime(0x01020304, 0);
    kernel.advance(kSecond);

    // getNextEvent builds a transaction from the oldest event without removing it.
    std::unique_ptr<fp_transaction> event(status->getNextEvent());
    ASSERT_NE(event, nullptr);
    uint8_t wire[32];
    const uint32_t n = event->serialize(wire, sizeof wire, false);
    // The leading 0x0C 0x00 is the little-endian count of the 12 bytes after it. From 0x36 on
    // comes the 8-byte event form: seconds 04 03 02 01, hundredths 0, channel 0x0100, then the
    // value 3. The event's own time is what gets converted, so the second that passed before
    // serialising changes nothing.
    EXPECT_EQ(Bytes(wire, wire + n), (Bytes{0x0C, 0x00, 0x01, 0x0E, 0x80, 0x36, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00,
                                             0x01, 0x03}))
        << "queued at panel time 0x01020304";
    EXPECT_EQ(status->getEventCount(), 1u) << "it stays until removed";

    const uint8_t v = 1;
    status->removeEvent();
    // This event is queued at boot + 4, one second later, so its seconds are 0x01020305. The count
    // 8 selects the 9-byte form, which adds the count byte.
    status->queueEvent(0x0600, &v, 1, 8);
    event.reset(status->getNextEvent());
    const uint32_t m = event->serialize(wire, sizeof wire, false);
    EXPECT_EQ(Bytes(wire, wire + m), (Bytes{0x0D, 0x00, 0x01, 0x0E, 0x80, 0x3B, 0x05, 0x03, 0x02, 0x01, 0x00, 0x00,
                                             0x06, 0x08, 0x01}))
        << "eight channels: the multi-channel form";
    status->removeEvent();
    EXPECT_EQ(status->getNextEvent(), nullptr);
    // A removal from the empty queue is made as well.
    status->removeEvent();
}

} // namespace
