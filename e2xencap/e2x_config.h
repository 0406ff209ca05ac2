// The relay's settings, read from "e2x.cfg" in the working directory. Each
// setting is a plain member that the relay's classes read directly; each is
// also a configuration item of the kinds "ferrow.cfg" uses, so both files
// share one line format. The file is prepared outside the daemon and only
// read by it.
#pragma once

#include "config/config_types.h"
#include "core/limited_report.h"
#include "core/linkedlist.h"

const unsigned E2X_MAX_DESTINATIONS = 16;
const unsigned E2X_CFG_TEXT_BUFFER_SIZE = 16384;

class e2x_config {
public:
    e2x_config();
    ~e2x_config() = default;

    e2x_config(const e2x_config &) = delete;
    e2x_config &operator=(const e2x_config &) = delete;

    // 0, or -1 when "e2x.cfg" cannot be opened or read (members unchanged).
    int readConfigFile();
    // Sets the items named in the text; the text's line ends are written to.
    void parseConfigValues(char *text, unsigned length);
    // The file's text; returns its full length (which may exceed size - 1).
    int formatConfigValues(char *buffer, int size);
    void printConfigValues(int level);
    // Saves the file as "ferrow.cfg" is saved: whole or not at all, the old
    // file's permission bits kept. 0, or -1 with the old file as it was.
    int writeConfigValues();

    int enableE2XEncapsulation;
    ip_addr_t ferrowIp[E2X_MAX_DESTINATIONS];
    mac_addr_t ferrowMac[E2X_MAX_DESTINATIONS];
    protocol_enum transportProtocol;
    ip_addr_t hdpTxIp;
    int hdpTxPort;
    int ctrlPlaneMasterPort;
    int ctrlPlaneSlavePort;
    int dataPlanePort;
    int e2xTosField;
    int enableHpTraffic;
    int e2xTosFieldHp;
    int packetBufferDepth;
    int retransmitBufferDepth;
    int enableDataPktRetx;
    int maxRetransmitCount;
    int ctrlPktInsertionRate;
    int maxBandwidth;
    int mainBandwidth;
    int enableTimeScheduling;
    int retransmitSpacing;
    int enableDebugMode;
    int insertClockPackets;

private:
    LinkedList items;
    limited_report saveReport;
};
