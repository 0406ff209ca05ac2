// The daemon's one store of settings. Every setting is a plain public member
// that the other subsystems read directly; each is also registered as an item
// so that one mechanism prints it into a file line, parses it back and serves
// it as a 16-bit front-panel channel.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "config/cfg_val_base.h"
#include "config/config_types.h"
#include "config/save_retry.h"
#include "core/limited_report.h"
#include "core/linkedlist.h"

// The complex scale vector: I and Q interleaved for 2048 carriers.
const unsigned CFG_CSV_CARRIERS = 2048;
const unsigned CFG_CSV_SIZE = 2 * CFG_CSV_CARRIERS;

// Size of the buffers the files are read from and formatted into.
const unsigned CFG_TEXT_BUFFER_SIZE = 16384;

class ferrow_config {
public:
    explicit ferrow_config(bool withItems);
    // Virtual: the status object derives from the configuration, and its
    // owner may release it through either type.
    virtual ~ferrow_config();

    ferrow_config(const ferrow_config &) = delete;
    ferrow_config &operator=(const ferrow_config &) = delete;

    // Change flags (CFG_CHANGE_*). A save that the writer could not complete
    // shows up here again as CFG_CHANGE_SAVE, and is handed over again once
    // its spacing has passed.
    void setChangeFlags(uint32_t mask) { changeFlags |= mask; }
    void clearChangeFlags(uint32_t mask) { changeFlags &= ~mask; }
    uint32_t getChangeFlags();

    // Files: "ferrow.cfg", "ferrow.cal" and "ferrow.csv" in the working directory.
    int readConfigFile();
    void parseConfigValues(char *text, unsigned length);
    void formatConfigValues(char *buf, int size);
    void formatCalibrationValues(char *buf, int size);
    void printConfigValues(int level);

    // The writer thread and the save hand-over; the main thread never waits.
    void initialize_writeConfigValues_worker_thread();
    void writeConfigValues();
    bool isWriteConfigValuesDone();

    // Channel access for the front panel.
    cfgValBase *findItem(uint32_t channel);
    virtual unsigned getValue(uint32_t channel, void *dst, unsigned offset, unsigned count);
    virtual unsigned setValue(uint32_t channel, const void *src, unsigned offset, unsigned count);
    virtual unsigned getValueSize(uint32_t channel);
    void setTraceLevel(int level) { channelTraceLevel = static_cast<uint32_t>(level); }

    uint32_t changeFlags;

    int traceLevel;
    int fifoInitThreshold;
    int ferrowNice;
    int usenewserialprotocol;
    int enableTimingRecovery;
    int clockPacketRxOffset;
    unsigned short vcxoOffset;
    double vcxoMinPpm;
    double vcxoMaxPpm;
    double vcxoLowerLimit;
    double vcxoUpperLimit;
    double enetDpllWn;
    double enetDpllDf;
    double enetDpllIIR;
    double gpsDpllWn;
    double gpsDpllDf;
    double gpsDpllIIR;
    double ppsDpllWn;
    double ppsDpllDf;
    double ppsDpllIIR;
    unsigned int maxTimestampWindow;
    unsigned int minSyncPackets;
    unsigned int maxSyncPackets;
    unsigned int retransmitWindow;
    unsigned int retransmitSpacing;
    unsigned int startupPacketDelay;
    unsigned int syncOffsetAccuracy;
    unsigned int syncSlopeAccuracy;
    unsigned int syncMaxSlopeError;
    unsigned int syncMaxClockJitter;
    unsigned int syncBurstWindow;
    unsigned int syncWindowSize;
    unsigned int clockPacketMask;
    unsigned int clockLogSize;
    unsigned int maxMissingPkts;
    int allowAllE2XVersions;
    int configureEnet;
    int requireFpInfo;
    protocol_enum protocol;
    unsigned int port;
    int ctrlPlaneMasterPort;
    int ctrlPlaneSlavePort;
    int dataPlanePort;
    ip_addr_t ferrowIp;
    ip_addr_t netmask;
    ip_addr_t gateway;
    int enableRxFilter;
    ip_addr_t exporterIp;
    ip_addr_t mpsIp;
    int mpsPort;
    int e2xTestMode;
    int e2xTransportMode;
    int autoStartClockCount;
    VRL_FM_PRI_SRV_MODE_t priSrvMode;
    VRL_FM_SEC_SRV_MODE_t secSrvMode;
    VRL_FM_SEC_SCALE_t secScale;
    unsigned char parEnable;
    unsigned char dabEnable;
    VRL_FM_BER_MODE_t berModeEnable;
    VRL_FM_P3_INTLVR_t p3Interlever;
    unsigned char singleSubCarrierEnable;
    int singleSubCarrierIndex;
    unsigned char csvApplyFlg;
    unsigned char swapIQ;
    short iqScaleFactor;

    short complexScaleVector[CFG_CSV_SIZE];

    short complexScaleVectorDefI;
    short complexScaleVectorDefQ;
    ferrowMode_t ferrowMode;
    int amNData2Clk;
    VRL_AM_SRV_MODE_t amSrvMode;
    float amAnalogGain;
    unsigned char amAnalogEnable;
    unsigned int amPhaseUseCosSin;
    float amIqScaleFactor;
    float amDcOffset;
    unsigned int amDelay;
    VRL_AM_SIDEBAND_ASSIGNMENT_t amSideBandAssignment;
    float amPriUpperLvlAdjdB;
    float amPriLowerLvlAdjdB;
    VRL_AM_ANALOG_AUDIO_BW_t amAnalogAudioBandwith;
    VRL_AM_ENHANCED_PWR_LVL_t amEnhancedPowerLevel;
    unsigned char amEnhancedCarriersOff;
    VRL_AM_ENHANCED_PWR_LVL_t amPidsPowerLevel;
    int amInterpolationFactor;
    unsigned char lvdsDriveSymbolStart;
    unsigned char constantRmsOutput;

protected:
    LinkedList items;

private:
    friend void *ferrow_config_writeConfigValues_worker_thread(void *arg);

    void registerItems();
    int formatFile(char *buf, int size, const char *title, bool calibration);
    void applyScaleVectorDefaults();
    void stopWriter();
    void writerLoop();
    // Picks up how the writer's last save ended (main thread only).
    void takeSaveOutcome();

    pthread_t writerThread;
    bool writerStarted;
    pthread_mutex_t flagMutex;
    pthread_mutex_t bufferMutex;
    pthread_cond_t commsCondition;
    char *cfgText;
    uint32_t cfgTextSize;
    char *calText;
    uint32_t calTextSize;
    bool writePending;
    bool writerExit;
    bool writerRunning;
    // Set by the writer when a save ends, before it clears writePending.
    enum { SAVE_NO_NEWS, SAVE_WRITTEN, SAVE_FAILED };
    std::atomic<int> saveOutcome;
    // The main thread's: when a failed save is tried again, and what is told.
    save_retry saveRetry;
    // The writer thread's: the file failures of its saves.
    limited_report writerReport;

public:
    uint32_t channelTraceLevel;
};

// The writer thread's body; its argument is the configuration object.
void *ferrow_config_writeConfigValues_worker_thread(void *arg);
