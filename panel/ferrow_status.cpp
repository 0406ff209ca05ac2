/*
 * Holds the board's status values for the front panel. The constructor registers each value as a
 * status item on a numbered channel, reads the MAC address from ifconfig, and queues the first
 * server-state and alarm events. Later alarm and state changes are queued as timestamped events,
 * but only when they differ from what was last queued. Events are read from the head with
 * getNextEvent and dropped with removeEvent. Only the max-logs channel accepts writes, and the
 * time is kept as an offset from engine time plus the panel's hundredths.
 */
#include "panel/ferrow_status.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sys/time.h>

#include "config/cfg_val.h"
#include "config/cfg_val_byte_array.h"
#include "panel/fp_transaction.h"

namespace {

const Nomenclature_t kBoardCode = {0x04, 0x4A, 0, 0, 0, 0};
// 2.2.0.1, most significant byte first.
const uint32_t kFirmwareVersion = 0x02020001;
// Size of the buffer for the command's output; one byte is kept for the terminator.
const unsigned kIfconfigTextSize = 2048;
const char kHwAddrLabel[] = "HWaddr";

// Engine time in whole seconds, or 0 when the clock cannot be read. Used for event stamps and the
// time offset.
uint32_t engineSeconds()
{
    timeval now;
    if (gettimeofday(&now, nullptr) != 0)
        return 0;
    return static_cast<uint32_t>(now.tv_sec);
}

// Wraps a member as a status item on the given channel, created with new and appended to items.
template <typename T>
void addStatus(LinkedList &items, int valueType, T *member, T defaultValue, const char *key, const char *help,
               uint32_t channel)
{
    items.addTail(new cfgVal<T>(CFG_STORE_STATUS, valueType, member, defaultValue, key, help, 0, channel, nullptr));
}

template <typename T>
void addStatusBytes(LinkedList &items, T *member, const T &defaultValue, const char *key, const char *help,
                    uint32_t channel)
{
    items.addTail(new cfgValByteArray<T>(CFG_STORE_STATUS, CFG_TYPE_BYTES, member, defaultValue, key, help, 0,
                                         channel, nullptr));
}

} // namespace

// The order matters. registerStatusItems zeroes lastQueuedAlarm before the alarm event copies it.
// The MAC and mode items land after the status items in the list.
ferrow_status::ferrow_status()
    : ferrow_config(false), vrlStats(), clockpacketjitterinms(0), dpllalignerrorinms(0), packetfifodepth(0),
      mp_mode(0), ms_mode(0), sec_scale(0), iq_scale_factor(0), timeOffset(0), panelHundredths(0),
      maxlogsperpacket(0), nomenclature(), serial_number(0), firmwareversion(0), serialaddress(0),
      ifconfig_mac_address(), macAddressFound(false), rxBytesValue(0), alarms_structure(0), serverstate(0),
      alarm_byte(), lastQueuedAlarm(), lastQueuedServerState(0)
{
    memcpy(nomenclature, kBoardCode, sizeof nomenclature);
    registerStatusItems();

    // The panel learns the state and the eight alarm channels at once.
    lastQueuedServerState = 0;
    // The state and all eight alarm flags go out as zero, the alarms as one event with a count of
    // 8.
    queueEvent(STATUS_CHANNEL_SERVER_STATE, &lastQueuedServerState, 1, 1);
    queueEvent(STATUS_CHANNEL_ALARM_BYTE, &lastQueuedAlarm[0], 1, 8);

    readMacAddress();
    registerModeItems();
}

ferrow_status::~ferrow_status()
{
    // Frees the events still queued.
    events.deleteAll();
}

void ferrow_status::registerStatusItems()
{
    addStatusBytes(items, &nomenclature, kBoardCode, "nomenclature", "Gives the board nomenclature.", 0x0000);
    addStatus(items, CFG_TYPE_INTEGER, &serial_number, 0u, "serial_number", "Gives the board serial number.",
              0x0001);
    addStatus(items, CFG_TYPE_INTEGER, &firmwareversion, kFirmwareVersion, "firmwareversion",
              "Gives the board firmware version.", 0x0002);
    addStatus(items, CFG_TYPE_INTEGER, &serialaddress, FP_ENGINE_ADDRESS, "serialaddress",
              "Gives the board serial address.", 0x0004);
    // The only channel setValue lets a writer change.
    addStatus(items, CFG_TYPE_INTEGER, &maxlogsperpacket, static_cast<uint8_t>(0), "maxlogsperpacket",
              "Determines how many logs are allowed in any one packet.", STATUS_CHANNEL_MAX_LOGS);
    addStatusBytes(items, &alarms_structure, static_cast<uint8_t>(0), "alarms_structure",
                   "Holds the alarms to be delivered to the front panel.", STATUS_CHANNEL_ALARMS_STRUCTURE);
    addStatus(items, CFG_TYPE_INTEGER, &serverstate, static_cast<uint8_t>(0), "serverstate", "",
              STATUS_CHANNEL_SERVER_STATE);
    // rxBytes is 64 bits wide, so the panel reads it through the float rxBytesValue, which
    // updateRxBytes refreshes.
    addStatus(items, CFG_TYPE_INTEGER, &vrlStats.rxPackets, 0u, "vrl_stats.rxPackets", "", 0x0110);
    addStatus(items, CFG_TYPE_REAL, &rxBytesValue, 0.0f, "vrl_stats.rxBytes", "", 0x0111);
    addStatus(items, CFG_TYPE_INTEGER, &vrlStats.pktDiscards, 0u, "vrl_stats.pktDiscards", "", 0x0112);
    addStatus(items, CFG_TYPE_INTEGER, &vrlStats.crcErrors, 0u, "vrl_stats.crcErrors", "", 0x0113);
    addStatus(items, CFG_TYPE_INTEGER, &vrlStats.seqErrors, 0u, "vrl_stats.seqErrors", "", 0x0114);
    addStatus(items, CFG_TYPE_REAL, &clockpacketjitterinms, 0.0f, "clockpacketjitterinms", "", 0x0120);
    addStatus(items, CFG_TYPE_REAL, &dpllalignerrorinms, 0.0f, "dpllalignerrorinms", "", 0x0121);
    addStatus(items, CFG_TYPE_REAL, &packetfifodepth, 0.0f, "packetfifodepth", "", 0x0122);
    // Eight items share the key alarm_byte and differ by channel, one for each bit of
    // alarms_structure.
    for (unsigned i = 0; i < 8; i++) {
        lastQueuedAlarm[i] = 0;
        addStatus(items, CFG_TYPE_SWITCH, &alarm_byte[i], static_cast<uint8_t>(0), "alarm_byte",
                  "Allows bytewise access of alarms.", STATUS_CHANNEL_ALARM_BYTE + i);
    }
}

void ferrow_status::registerModeItems()
{
    addStatus(items, CFG_TYPE_INTEGER, &mp_mode, static_cast<uint8_t>(0), "mp_mode", "", 0x0140);
    addStatus(items, CFG_TYPE_INTEGER, &ms_mode, static_cast<uint8_t>(0), "ms_mode", "", 0x0141);
    addStatus(items, CFG_TYPE_INTEGER, &sec_scale, static_cast<uint8_t>(0), "sec_scale", "", 0x0142);
    addStatus(items, CFG_TYPE_INTEGER, &iq_scale_factor, static_cast<int16_t>(0), "iq_scale_factor", "", 0x0143);
}

// The MAC address as ifconfig reports it; without one the channel has no
// item at all.
void ferrow_status::readMacAddress()
{
    // Reads at most 2047 bytes of output and terminates them. Empty output or a missing HWaddr
    // label leaves the MAC item unregistered.
    FILE *out = popen("/sbin/ifconfig eth0", "r");
    if (!out)
        return;
    char text[kIfconfigTextSize];
    const size_t n = fread(text, 1, sizeof text - 1, out);
    pclose(out);
    text[n] = '\0';
    const char *label = n > 0 ? strstr(text, kHwAddrLabel) : nullptr;
    if (!label)
        return;
    const long macLength = static_cast<long>(sizeof ifconfig_mac_address);
    const char *end = text + n;
    const char *p = label + strlen(kHwAddrLabel);
    // Moves to the first hex digit after the label, but stops while at least a full MAC text still
    // remains. The copy then takes exactly sizeof found bytes.
    while (end - p >= macLength && !isxdigit(static_cast<uint8_t>(*p)))
        p++;
    if (end - p < macLength)
        return;
    mac_address_string found;
    memcpy(found, p, sizeof found);
    addStatusBytes(items, &ifconfig_mac_address, found, "ifconfig_mac_address",
                   "Gives the board MAC Address as reported by ifconfig.", STATUS_CHANNEL_MAC_ADDRESS);
    macAddressFound = true;
}

unsigned ferrow_status::setValue(uint32_t channel, const void *src, unsigned offset, unsigned count)
{
    // Writes to every other channel are refused with 0.
    if (channel != STATUS_CHANNEL_MAX_LOGS)
        return 0;
    return ferrow_config::setValue(channel, src, offset, count);
}

// Takes the first byte as the alarm structure, or keeps the old one when none is given, and sets
// each alarm_byte to one bit of it. For example, 0x05 sets bytes 0 and 2 to 1.
void ferrow_status::setAlarms(const uint8_t *bytes, unsigned length)
{
    if (bytes && length > 0)
        alarms_structure = bytes[0];
    for (unsigned i = 0; i < 8; i++) {
        uint8_t flag = (alarms_structure >> i) & 1;
        alarm_byte[i] = flag;
        // Remembered only when queued, so a refused change is offered again.
        if (flag != lastQueuedAlarm[i] && queueEvent(static_cast<uint16_t>(STATUS_CHANNEL_ALARM_BYTE + i), &flag, 1, 1))
            lastQueuedAlarm[i] = flag;
    }
}

void ferrow_status::setServerState(uint8_t state)
{
    serverstate = state;
    // The state is stored at once but only recorded as queued when the queue accepts it, so a
    // refused change is offered again.
    if (state != lastQueuedServerState && queueEvent(STATUS_CHANNEL_SERVER_STATE, &state, 1, 1))
        lastQueuedServerState = state;
}

void ferrow_status::updateRxBytes()
{
    // A float holds integers exactly only up to 2^24, so larger byte counts are rounded.
    rxBytesValue = static_cast<float>(vrlStats.rxBytes);
}

void ferrow_status::setTime(uint32_t seconds, uint8_t hundredths)
{
    panelHundredths = hundredths;
    // Unsigned subtraction read as signed. For example, panel 1000 against engine 990 stores +10.
    timeOffset = static_cast<int32_t>(seconds - engineSeconds());
}

// Adds the offset and the stored hundredths to the caller's values and carries whole seconds. With
// offset 0 and 50 stored, 1 s 70 becomes 2 s 20.
void ferrow_status::getTime(uint32_t *seconds, uint8_t *hundredths) const
{
    uint32_t s = static_cast<uint32_t>(timeOffset);
    if (seconds)
        s += *seconds;
    unsigned h = panelHundredths;
    if (hundredths)
        h += *hundredths;
    while (h > 99) {
        h -= 100;
        s++;
    }
    if (seconds)
        *seconds = s;
    if (hundredths)
        *hundredths = static_cast<uint8_t>(h);
}

// Returns false once STATUS_EVENTS_MAX events wait. The count is clamped to 1 through 255 and the
// copy to the event's value buffer, and each event is stamped with engine seconds.
bool ferrow_status::queueEvent(uint16_t channel, const void *value, uint32_t length, uint32_t count)
{
    if (events.getCount() >= STATUS_EVENTS_MAX)
        return false;
    status_event *event = new status_event;
    event->channel = channel;
    event->count = count < 2 ? 1 : count > 255 ? 255 : count;
    event->length = length > sizeof(event->value) ? sizeof(event->value) : length;
    if (event->length > 0 && value)
        memcpy(event->value, value, event->length);
    event->time = engineSeconds();
    events.addTail(event);
    return true;
}

const status_event *ferrow_status::getOldestEvent() const
{
    return static_cast<const status_event *>(events.getHead());
}

fp_transaction *ferrow_status::getNextEvent()
{
    const status_event *event = getOldestEvent();
    if (!event)
        return nullptr;
    // Builds a new transaction from the head without removing it, so calls repeat the same event
    // until removeEvent.
    return new fp_transaction(nullptr, this, *event);
}

// Deletes the head event; an empty queue is left as it is.
void ferrow_status::removeEvent()
{
    LinkedListItem *head = events.getHead();
    if (!head)
        return;
    events.removeItem(head);
    delete head;
}
