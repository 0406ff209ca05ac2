// The engine's state as the front panel sees it with the transaction
// protocol: status items that the panel reads by channel exactly as it reads
// settings, a queue of events that tells the panel of server-state and alarm
// changes unasked, and the panel's clock for the events' time stamps.
#pragma once

#include <cstdint>

#include "config/ferrow_config.h"
#include "core/linkedlist.h"
#include "link/vrl_stats.h"

class fp_transaction;

typedef uint8_t Nomenclature_t[6];
typedef char mac_address_string[17];

// One change the panel has not been told of yet.
class status_event : public LinkedListItem {
public:
    uint16_t channel = 0;
    uint8_t value[4] = {};
    uint32_t length = 0; // value bytes, 0 to 4
    uint32_t time = 0;   // engine time in seconds when queued
    uint32_t count = 1;  // consecutive channels the value applies to, 1 to 255
};

const uint32_t STATUS_EVENTS_MAX = 32;
const uint16_t STATUS_CHANNEL_MAX_LOGS = 0x000a;
const uint16_t STATUS_CHANNEL_SERVER_STATE = 0x0100;
const uint16_t STATUS_CHANNEL_ALARM_BYTE = 0x0600;
const uint16_t STATUS_CHANNEL_ALARMS_STRUCTURE = 0x0680;
const uint16_t STATUS_CHANNEL_MAC_ADDRESS = 0x0130;

class ferrow_status : public ferrow_config {
public:
    ferrow_status();
    ~ferrow_status() override;

    // Only the number of events sent after each read may be written.
    unsigned setValue(uint32_t channel, const void *src, unsigned offset, unsigned count) override;

    // The alarm byte; each changed bit becomes an event.
    void setAlarms(const uint8_t *bytes, unsigned length);
    // The server state; a change becomes an event.
    void setServerState(uint8_t state);
    // The received-byte count of the statistics copy as the float item.
    void updateRxBytes();

    // The panel's clock: set from the panel; an engine time in seconds
    // converted to panel time in place (either pointer may be null).
    void setTime(uint32_t seconds, uint8_t hundredths);
    void getTime(uint32_t *seconds, uint8_t *hundredths) const;

    // false when the queue is full.
    bool queueEvent(uint16_t channel, const void *value, uint32_t length, uint32_t count);
    // The oldest event as a new transaction that the caller deletes; null
    // when none is queued. It stays queued until removeEvent.
    fp_transaction *getNextEvent();
    void removeEvent();
    uint8_t getMaxLogsPerPacket() const { return maxlogsperpacket; }
    const status_event *getOldestEvent() const;
    uint32_t getEventCount() const { return events.getCount(); }
    bool hasMacAddress() const { return macAddressFound; }

    // Written by the main loop every turn.
    vrl_stats vrlStats;
    float clockpacketjitterinms;
    float dpllalignerrorinms;
    float packetfifodepth;
    // Copied from the panel object before every read from the panel.
    uint8_t mp_mode;
    uint8_t ms_mode;
    uint8_t sec_scale;
    int16_t iq_scale_factor;

private:
    void registerStatusItems();
    void registerModeItems();
    void readMacAddress();

    int32_t timeOffset;
    uint8_t panelHundredths;
    uint8_t maxlogsperpacket;
    LinkedList events;
    Nomenclature_t nomenclature;
    uint32_t serial_number;
    uint32_t firmwareversion;
    uint8_t serialaddress;
    mac_address_string ifconfig_mac_address;
    bool macAddressFound;
    float rxBytesValue;
    uint8_t alarms_structure;
    uint8_t serverstate;
    uint8_t alarm_byte[8];
    uint8_t lastQueuedAlarm[8];
    uint8_t lastQueuedServerState;
};
