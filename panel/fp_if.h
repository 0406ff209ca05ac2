// The front-panel device with the status protocol, and the engine's alarm
// byte, which every subsystem raises and clears through this object.
#pragma once

#include <cstdint>

class ferrow_config;

// Each alarm is a single bit, so several can be combined with | for setAlarm and clearAlarm. The
// bit's position selects its line in getAlarmText.
enum FERROW_ALARM_t : uint8_t {
    FERROW_SYSTEM_ERROR = 0x01,
    FERROW_EXT_10MHZ_LOST = 0x02,
    FERROW_FIFO_UNDERFLOW = 0x04,
    FERROW_FIFO_OVERFLOW = 0x08,
    FERROW_ETHERNET_LINK_DOWN = 0x10,
    FERROW_NETWORK_MISCONFIG = 0x20,
    FERROW_DIGITAL_PLL_UNLOCKED = 0x40,
    FERROW_AM_FM_MODE_MISMATCH = 0x80,
};

// Size of the receive buffer and of the transmit buffer, and a sent packet must fit in it together
// with its check.
const unsigned FP_PACKET_MAX = 300;

class fp_if {
public:
    fp_if(ferrow_config *cfg, const char *path);
    explicit fp_if(const char *path);
    virtual ~fp_if();

    // Copying is forbidden because the destructor closes the descriptor and frees the path.
    fp_if(const fp_if &) = delete;
    fp_if &operator=(const fp_if &) = delete;

    virtual int handleFpCommand();
    virtual void setTraceLevel(int level);

    int openInterface();
    int closeInterface();
    int sendPacket();
    int readPacket();
    int setModes(uint8_t mpValue, uint8_t msValue, uint8_t secScaleValue);
    int setAlarm(uint8_t bits);
    int clearAlarm(uint8_t bits);
    int getAlarmText(char *buffer, int size);

    int getFd() const { return fd; }
    uint8_t getAlarms() const { return alarms; }
    void setIqScaleFactor(uint16_t value) { iqScaleFactor = value; }
    uint16_t getIqScaleFactor() const { return iqScaleFactor; }
    uint32_t getProtocolVersion() const { return protocolVersion; }

protected:
    void buildReplyHeader();
    void releaseRxPacket();
    int handleIpConfig();

    // Meaningful only while isOpen is nonzero.
    int fd;
    int isOpen;
    int fpDebugLevel;
    char *devicePath;
    uint8_t rxBuffer[FP_PACKET_MAX];
    int rxLength;
    uint8_t txBuffer[FP_PACKET_MAX];
    uint32_t txLength;
    // Cached alarm byte, kept while the device is closed and read by getAlarmText.
    uint8_t alarms;
    uint8_t mp, ms, secScale;
    uint16_t iqScaleFactor;
    uint32_t protocolVersion;
    // Not owned, and may be null.
    ferrow_config *config;
};
