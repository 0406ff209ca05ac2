// Placeholders until the panel device side is built: the alarm byte is kept
// in the cache only. Each is replaced by its real definition.
#include "panel/fp_if.h"

#include <cstdlib>
#include <cstring>

fp_if::fp_if(ferrow_config *cfg, const char *path)
    : fd(0), isOpen(0), fpDebugLevel(0), devicePath(strdup(path)), rxLength(0), txLength(0), alarms(0), mp(0), ms(0),
      secScale(0), iqScaleFactor(0), protocolVersion(1), config(cfg)
{
}
fp_if::fp_if(const char *path) : fp_if(nullptr, path) {}
fp_if::~fp_if() { free(devicePath); }
int fp_if::handleFpCommand() { return -1; }
void fp_if::setTraceLevel(int level) { fpDebugLevel = level; }
int fp_if::openInterface() { return -1; }
int fp_if::closeInterface() { return 0; }
int fp_if::sendPacket() { return -1; }
int fp_if::readPacket() { return -1; }
int fp_if::setModes(uint8_t mpValue, uint8_t msValue, uint8_t secScaleValue)
{
    mp = mpValue;
    ms = msValue;
    secScale = secScaleValue;
    return 0;
}
int fp_if::setAlarm(uint8_t bits)
{
    alarms = static_cast<uint8_t>(alarms | bits);
    return 0;
}
int fp_if::clearAlarm(uint8_t bits)
{
    alarms = static_cast<uint8_t>(alarms & ~bits);
    return 0;
}
int fp_if::getAlarmText(char *buffer, int size)
{
    if (size > 0)
        buffer[0] = '\0';
    return 0;
}
