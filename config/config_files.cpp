// "ferrow.cfg", "ferrow.cal" and "ferrow.csv": reading, parsing and the text
// the save writes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "config/ferrow_config.h"
#include "config/item_lines.h"
#include "core/error_report.h"
#include "core/trace.h"

namespace {

// Source tag passed with every error this file reports.
const char *const SOURCE = "config";



// One piece of a formatted file at buf + n with the room that is left.
void appendText(char *buf, int size, int &n, const char *text)
{
    int room = size - n;
    if (room > 0)
        snprintf(buf + n, static_cast<size_t>(room), "%s", text);
    // n grows by the full text length even when the text was cut, so formatFile returns the size a
    // complete file needs.
    n += static_cast<int>(strlen(text));
}

} // namespace

int ferrow_config::readConfigFile()
{
    int result = 0;
    // Without the buffer, no file is read and the result is -1.
    char *buf = new (std::nothrow) char[CFG_TEXT_BUFFER_SIZE];
    if (!buf) {
        reportError(SOURCE, "readConfigFile", "Could not allocate text buffer to read configuration values\n");
        return -1;
    }
    static const char *const names[] = {"ferrow.cfg", "ferrow.cal"};
    // The configuration file is parsed before the calibration file into one buffer; a negative
    // count from either sets the result to -1, but the other file is still parsed.
    for (const char *name : names) {
        int n = readTextFile(name, buf, CFG_TEXT_BUFFER_SIZE);
        if (n < 0)
            result = -1;
        else
            parseConfigValues(buf, static_cast<unsigned>(n));
    }
    delete[] buf;

    // The scale vector file is optional: without it the result of the two text files stands.
    FILE *csv = fopen("ferrow.csv", "r");
    if (!csv) {
        traceAbove(-1, "Complex scale vector file not found.\n");
        return result;
    }
    traceAbove(-1, "Loading complex scale vector file\n");
    // Each line fills one I/Q pair at i and i + 1. At the first malformed line the whole vector
    // goes back to the defaults, dropping the lines already read.
    for (unsigned i = 0; i < CFG_CSV_SIZE; i += 2) {
        int index, valueI, valueQ;
        if (fscanf(csv, "%d,%d,%d\n", &index, &valueI, &valueQ) != 3) {
            applyScaleVectorDefaults();
            reportError(SOURCE, "readConfigFile", "Invalid scale vector file at lcoation %d\n", i);
            result = -1;
            break;
        }
        // The values pass through uint16_t, so 65535 is stored as -1.
        complexScaleVector[i] = static_cast<short>(static_cast<uint16_t>(valueI));
        complexScaleVector[i + 1] = static_cast<short>(static_cast<uint16_t>(valueQ));
        traceAbove(0, "  %d: %d,%d\n", i, complexScaleVector[i], complexScaleVector[i + 1]);
    }
    fclose(csv);
    return result;
}

void ferrow_config::parseConfigValues(char *text, unsigned length)
{
    parseItemLines(items, text, length);
    // Each parse resets the scale vector, so readConfigFile must load the vector file only after
    // both text files.
    applyScaleVectorDefaults();
    // With requireFpInfo set, the four addresses read from the file are cleared again after
    // parsing.
    if (requireFpInfo) {
        const ip_addr_t none = {0, 0, 0, 0};
        ferrowIp = none;
        netmask = none;
        gateway = none;
        exporterIp = none;
    }
}

void ferrow_config::applyScaleVectorDefaults()
{
    for (unsigned i = 0; i < CFG_CSV_SIZE; i += 2) {
        complexScaleVector[i] = complexScaleVectorDefI;
        complexScaleVector[i + 1] = complexScaleVectorDefQ;
    }
}

int ferrow_config::formatFile(char *buf, int size, const char *title, bool calibration)
{
    static const char frame[] =
        "################################################################################\n";
    char titleLine[82];
    // The title is padded to 79 columns and closed by '#', matching the 80-column frame.
    snprintf(titleLine, sizeof titleLine, "%-79s#\n", title);

    int n = 0;
    if (!buf || size <= 0)
        return 0;
    buf[0] = '\0';
    appendText(buf, size, n, frame);
    appendText(buf, size, n, titleLine);
    appendText(buf, size, n, frame);
    for (LinkedListItem *link = items.getHead(); link; link = link->getNext()) {
        cfgValBase *item = cfgValBase::fromLink(link);
        // Only items whose storage matches the file are written: calibration items to the
        // calibration file, configuration items to the other.
        if (!item || (calibration ? !item->isCalValue() : !item->isCfgValue()))
            continue;
        int room = size - n;
        // Once the buffer is full, items are given size 0 so that they only measure, and n keeps
        // counting the whole length.
        n += item->printString(room > 0 ? buf + n : buf, room > 0 ? room : 0);
    }
    appendText(buf, size, n, frame);
    return n;
}

void ferrow_config::formatConfigValues(char *buf, int size)
{
    formatFile(buf, size, "# Ferrow System Configuration File", false);
}

void ferrow_config::formatCalibrationValues(char *buf, int size)
{
    formatFile(buf, size, "# Ferrow System Calibration File", true);
}

void ferrow_config::printConfigValues(int level)
{
    char *buf = new (std::nothrow) char[CFG_TEXT_BUFFER_SIZE];
    if (!buf) {
        reportError(SOURCE, "printConfigValues", "Could not allocate text buffer to display configuration values\n");
        return;
    }
    formatConfigValues(buf, CFG_TEXT_BUFFER_SIZE);
    // Both texts are always formatted; only the printing depends on the trace level.
    if (level <= globalTraceLevel) {
        printf("%s\n", buf);
        fflush(stdout);
    }
    formatCalibrationValues(buf, CFG_TEXT_BUFFER_SIZE);
    if (level <= globalTraceLevel) {
        printf("%s\n", buf);
        fflush(stdout);
    }
    delete[] buf;
}
