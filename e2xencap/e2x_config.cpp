/*
 * Keeps a list of configuration items, each tied to one member of e2x_config together with its
 * default, key and help text, and uses that list to read, print and save the settings. Reading
 * loads the file into a heap buffer and gives it to parseItemLines, which matches lines to items
 * by key. Formatting walks the same list in the order the constructor added the items, so a saved
 * file lists the settings in that order between frame lines. Printing and writing both format into
 * a fresh heap buffer of E2X_CFG_TEXT_BUFFER_SIZE bytes.
 */
#include "e2xencap/e2x_config.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "config/cfg_val.h"
#include "config/cfg_val_address.h"
#include "config/flash_save.h"
#include "config/item_lines.h"
#include "core/error_report.h"
#include "core/trace.h"

namespace {

const char SOURCE[] = "e2xencap/e2x_config";
const char FILE_NAME[] = "e2x.cfg";
const char FRAME[] = "################################################################################\n";
const int LINE_WIDTH = 80;

// Every item made here is stored with CFG_STORE_CFG, flag 0, no channel and a null last argument;
// only its type, member, default, key and help differ.
template <typename T> void addNumber(LinkedList &items, int valueType, T *member, T value, const char *key, const char *help)
{
    items.addTail(new cfgVal<T>(CFG_STORE_CFG, valueType, member, value, key, help, 0, CFG_NO_CHANNEL, nullptr));
}

void addInteger(LinkedList &items, int *member, int value, const char *key, const char *help)
{
    addNumber<int>(items, CFG_TYPE_INTEGER, member, value, key, help);
}

void addSwitch(LinkedList &items, int *member, bool on, const char *key, const char *help)
{
    // A switch is an int member holding 1 or 0.
    addNumber<int>(items, CFG_TYPE_SWITCH, member, on ? 1 : 0, key, help);
}

// Writes as much as fits, but always advances n by the full length of the text, so n ends as the
// length the whole output needs. For example, with size 10, n 8 and text "abcd", room is 2, so
// only "a" and a NUL are written, and n becomes 12. Once n reaches size, nothing more is written.
void appendText(char *buf, int size, int &n, const char *text)
{
    const int room = size - n;
    if (room > 0)
        snprintf(buf + n, static_cast<size_t>(room), "%s", text);
    n += static_cast<int>(strlen(text));
}

} // namespace

e2x_config::e2x_config() : saveReport(SOURCE, "writeConfigValues")
{
    addSwitch(items, &enableE2XEncapsulation, true, "enableE2XEncapsulation", "Overall enable/disable");
    const ip_addr_t noIp = {0, 0, 0, 0};
    const mac_addr_t noMac = {{0, 0, 0, 0, 0, 0}};
    // This gives 16 pairs of keys, ferrowIp0 to ferrowIp15 and ferrowMac0 to ferrowMac15; the
    // longest key fits easily in 24 bytes.
    for (unsigned i = 0; i < E2X_MAX_DESTINATIONS; i++) {
        char key[24];
        snprintf(key, sizeof(key), "ferrowIp%u", i);
        items.addTail(new cfgValIp(CFG_STORE_CFG, CFG_TYPE_IP, &ferrowIp[i], noIp, key,
                                   "Ferrow's IP address (255.255.255.255 for bcast)", 0, CFG_NO_CHANNEL, nullptr));
        snprintf(key, sizeof(key), "ferrowMac%u", i);
        items.addTail(new cfgValMac(CFG_STORE_CFG, CFG_TYPE_MAC, &ferrowMac[i], noMac, key,
                                    "Ferrow MAC address (0-uses ARP)", 0, CFG_NO_CHANNEL, nullptr));
    }
    addInteger(items, &hdpTxPort, 8145, "hdpTxPort", "Standard E2X port");
    items.addTail(new cfgValIp(CFG_STORE_CFG, CFG_TYPE_IP, &hdpTxIp, noIp, "hdpTxIp",
                               "Destination of the onward HDP link (0.0.0.0: none)", 0, CFG_NO_CHANNEL, nullptr));
    addInteger(items, &ctrlPlaneMasterPort, 3630, "ctrlPlaneMasterPort", "Control plane master receive port");
    addInteger(items, &ctrlPlaneSlavePort, 3631, "ctrlPlaneSlavePort", "Control plane slave receive port");
    addInteger(items, &dataPlanePort, 3632, "dataPlanePort", "Ferrow's data plane port");
    addInteger(items, &e2xTosField, 0, "e2xTosField", "IP header Type of Service field (decimal)");
    addInteger(items, &e2xTosFieldHp, 0, "e2xTosFieldHp", "IP TOS for clock pkts (decimal)");
    addSwitch(items, &enableHpTraffic, false, "enableHpTraffic", "If set creates high prioroty traffic socket");
    addSwitch(items, &enableDataPktRetx, true, "enableDataPktRetx", "Enables retransmission of data packets");
    addInteger(items, &maxRetransmitCount, 2, "maxRetransmitCount", "Maximum number of retransmissions per data packet");
    addInteger(items, &packetBufferDepth, 5, "packetBufferDepth", "Number of packets to keep before sending on.");
    addInteger(items, &retransmitBufferDepth, 15, "retransmitBufferDepth",
               "Number of seconds to keep a packet in the buffer.");
    addInteger(items, &ctrlPktInsertionRate, 16, "ctrlPktInsertionRate", "Rate after which to insert control packets.");
    addSwitch(items, &enableTimeScheduling, true, "enableTimeScheduling",
              "If enabled packets are spread across clock cycle.");
    addInteger(items, &maxBandwidth, 300000, "maxBandwidth", "Maximum Bandwidth used by the exporter.");
    addInteger(items, &mainBandwidth, 150000, "mainBandwidth", "Bandwidth allocated to main content stream.");
    addInteger(items, &retransmitSpacing, 20000, "retransmitSpacing", "us between retx of the same segment.");
    addSwitch(items, &enableDebugMode, false, "enableDebugMode", "Enables debug mode and user interface.");
    addNumber<protocol_enum>(items, CFG_TYPE_INTEGER, &transportProtocol, PROTOCOL_E2X, "transportProtocol",
                             "transportProtocol.");
    addSwitch(items, &insertClockPackets, true, "insertClockPackets", "If enabled missing clock packets are inserted.");
}

int e2x_config::readConfigFile()
{
    // The nothrow form makes an allocation failure return -1 instead of throwing.
    char *text = new (std::nothrow) char[E2X_CFG_TEXT_BUFFER_SIZE];
    if (!text) {
        reportError(SOURCE, "readConfigFile", "Could not allocate text buffer to read configuration values\n");
        return -1;
    }
    // A negative total means the file could not be read; the text is parsed only when the read
    // succeeds, so the members keep their values on failure.
    const int total = readTextFile(FILE_NAME, text, E2X_CFG_TEXT_BUFFER_SIZE);
    if (total >= 0)
        parseConfigValues(text, static_cast<unsigned>(total));
    delete[] text;
    return total >= 0 ? 0 : -1;
}

void e2x_config::parseConfigValues(char *text, unsigned length) { parseItemLines(items, text, length); }

int e2x_config::formatConfigValues(char *buffer, int size)
{
    // Returns 0 without writing when there is no buffer or no room.
    if (!buffer || size <= 0)
        return 0;
    buffer[0] = '\0';
    char title[LINE_WIDTH + 2];
    // The title is padded to 79 characters, then a '#' and a newline: 81 characters plus a NUL,
    // which is exactly LINE_WIDTH + 2.
    snprintf(title, sizeof(title), "%-79s#\n", "# E2X Protocol Configuration File");
    int n = 0;
    appendText(buffer, size, n, FRAME);
    appendText(buffer, size, n, title);
    appendText(buffer, size, n, FRAME);
    for (LinkedListItem *link = items.getHead(); link; link = link->getNext()) {
        cfgValBase *item = cfgValBase::fromLink(link);
        // Links that are not configuration values are left out of the file.
        if (!item || !item->isCfgValue())
            continue;
        char line[256];
        const int len = item->printString(line, sizeof(line));
        // A line of LINE_WIDTH or more characters is cut to its first 80, and a newline is added
        // because the cut removed the line's own ending.
        if (len < LINE_WIDTH) {
            appendText(buffer, size, n, line);
        } else {
            // A long line keeps its first 80 characters and a line break.
            line[LINE_WIDTH] = '\0';
            appendText(buffer, size, n, line);
            appendText(buffer, size, n, "\n");
        }
    }
    appendText(buffer, size, n, FRAME);
    // When the buffer was too small, this is larger than size - 1; the buffer still holds a
    // NUL-terminated prefix.
    return n;
}

void e2x_config::printConfigValues(int level)
{
    char *text = new (std::nothrow) char[E2X_CFG_TEXT_BUFFER_SIZE];
    if (!text) {
        reportError(SOURCE, "printConfigValues", "Could not allocate text buffer to display configuration values\n");
        return;
    }
    formatConfigValues(text, E2X_CFG_TEXT_BUFFER_SIZE);
    // The text is formatted whatever the level; only the printing depends on globalTraceLevel.
    if (level <= globalTraceLevel) {
        printf("%s\n", text);
        fflush(stdout);
    }
    delete[] text;
}

int e2x_config::writeConfigValues()
{
    char *text = new (std::nothrow) char[E2X_CFG_TEXT_BUFFER_SIZE];
    if (!text) {
        reportError(SOURCE, "writeConfigValues", "Could not allocate text buffer to display configuration values\n");
        return -1;
    }
    (void)system("cp -f e2x.cfg e2x.cfg.bkup > /dev/null");
    formatConfigValues(text, E2X_CFG_TEXT_BUFFER_SIZE);
    // saveReport bounds repeated failure messages. The return code from replaceFileContents is
    // returned as it is.
    const int rc = replaceFileContents(FILE_NAME, text, strlen(text), saveReport);
    delete[] text;
    return rc;
}
