// The FPGA side of the engine: the sample FIFO and its ring, the 50 MHz
// counter, LEDs and watchdogs, and the clock discipline that steers the VCXO
// (the digital PLL, the start-up synchronisation on clock packets and the
// VCXO calibration). One object per process; main thread only.
#pragma once

#include <cstdint>

#include "core/linkedlist.h"
#include "drivers/wavepump.h"
#include "hwif/dpll_params.h"
#include "hwif/dpll_timestamp.h"
#include "hwif/linear_fit.h"

class ferrow_config;
class vrl_if;
class fp_if;
class dsp_if;
class mps_audio;

// The loop's states, as the status block names them.
enum DPLL_STATE_t {
    DPLL_STOPPED = 0,
    DPLL_STARTUP_SYNC = 1,
    DPLL_ENET = 2,
    DPLL_GPS = 3,
    DPLL_PPS = 4,
    DPLL_CAL_SWEEP = 5,
    DPLL_CAL_SETTLE = 6,
    DPLL_CAL_BASE = 7,
    DPLL_CAL_MEASURE = 8,
    DPLL_CAL_OFFSET = 9,
};

// One entry of the clock-packet log.
struct clock_log_entry {
    uint32_t clockCount;
    uint64_t time;
};

class fpga_if {
public:
    explicit fpga_if(const char *path);
    ~fpga_if();

    fpga_if(const fpga_if &) = delete;
    fpga_if &operator=(const fpga_if &) = delete;

    void setInterfaces(ferrow_config *cfg, vrl_if *link, fp_if *panel, dsp_if *dsp, mps_audio *audio);

    // The device.
    int devOpen();
    int devClose();
    int getFd() const { return fd; }
    int setTraceLevel(int level);
    int asyncError(int report);
    int getStatus(char *buffer, int size);

    // FIFO and measures.
    int getFifoNumPkts();
    int getHwFifoCount();
    int stopFifo();
    int startFifo();
    int pulseFifoRead();
    int writeControl(uint16_t word);
    // Samples between the sample ring and the FPGA FIFO.
    int getSamplesQueued();
    // Those and the samples of the reorder buffer's in-sequence packets.
    int getBufferDepth();
    float getCurrentBufferDepth();
    // Samples as packets of the operating mode; 0 in the transport modes.
    float packetsOf(uint32_t samples) const;
    uint64_t getPfdCount();
    float getClockJitter();
    float getTimeAlignmentError();

    // Watchdogs, LEDs, test points, DAC and the driven clock.
    int setupWatchdog(int timer, int enable, int timeout, int mode);
    int kickWatchdog(int timer);
    int driveLeds(int on);
    int setLed(int bit, int on);
    int setLed0(int on);
    int setLed1(int on);
    int setLed2(int on);
    int setAwgn(int on);
    int setDac(uint16_t value);
    int selectVcxoClock();
    int selectExtClock();
    int selectNoClock();

    // The digital PLL.
    int handleFpgaEvents();
    int startPll(int pfdStart, int pfdRelease);
    int stopDpll();
    int setReference(int ref);
    int computeDpllParameters(dpll_params *out, double wn, double damping, double iir, double cycleHz);
    int addTimestamp(int32_t count, int type, uint32_t seq, uint32_t msb, uint32_t lsb);
    int matchTimestamp();
    int dpllUpdate(dpll_timestamp *vcxo, dpll_timestamp *ref);
    uint16_t loopFilter(int error, dpll_params *params);
    // The most draws the random-DAC test mode averages in one loop update.
    // Each draw costs the board, which has no FPU, a handful of software
    // floating-point operations, and the whole average runs inside one
    // update on the main loop, which must keep feeding the DSP; an average
    // of a few dozen draws is already as bell-shaped as the test needs (more
    // only narrows it, as a smaller gain does). 1024 keeps an update near a
    // million instructions, a small share of the 93 ms between updates,
    // and the sum of the draws (each within +/-32768) within 2^25.
    static constexpr int RANDOM_DAC_MAX_ORDER = 1024;
    // Refuses an order outside 0 to RANDOM_DAC_MAX_ORDER with -1, and then
    // keeps all four settings as they were.
    int setRandomDac(int enable, int order, double offset, double gain);
    int setLoopFilterOutput(int on);
    void printTimestampLists();

    // Start-up synchronisation on clock packets and the clock log.
    int startSync();
    int setClockPulse(int firstClock, int clockSeq);
    int getFirstSeqNumber(int *first);
    void logClock(uint32_t clockCount, uint64_t time);
    int writeClockLog();

    // VCXO calibration.
    int startCalibration();
    int stopCalibration();
    void calibrationStep(dpll_timestamp *vcxo, dpll_timestamp *ref);
    void fitLine(LinkedList *points, double *a, double *b);

    // What the status block shows, for the server and its tests.
    int getDpllState() const { return dpllState; }
    int getSyncStatus() const { return syncStatus; }
    int isLocked() const { return locked; }
    uint16_t getLastDac() const { return lastDac; }
    int getSeqOffset() const { return seqOffset; }

private:
    int ensureOpen();
    int ioctlValue(uint32_t cmd, unsigned long value);
    int ioctlRead(uint32_t cmd, uint32_t *value);
    void configureAm();
    void configureFm();
    int setLedCached(int led, int *cache, int on);
    void programDivider(const fpga_fracdiv_t &setting);
    void freeTimestampRecords();
    int phaseErrorOf(dpll_timestamp *vcxo, dpll_timestamp *ref);
    uint16_t randomDacValue(dpll_params *params);
    void reportListCorruption(const char *kind, int visited, int count);
    void syncFirstPacket(uint32_t clockCount, uint64_t now);
    int evaluateWindow(int64_t *windowSlope, int64_t *windowVariance);
    bool syncConverged() const;
    void startLoopAt(int64_t start, uint64_t now);
    void traceWindow(int64_t windowSlope, int64_t windowVariance);
    void ethernetLockedPacket(uint32_t clockCount, uint64_t now);
    int64_t clockPeriod() const;
    void finishSweep();
    void finishOffset();
    bool allocateClockLog();

    ferrow_config *configuration;
    vrl_if *vrlIf;
    fp_if *fpIf;
    dsp_if *dspIf;
    mps_audio *mpsAudio;
    int fd;
    int devIsOpen;
    char *devPath;
    uint32_t wdtTimeout[4];
    fpga_info_t fpgaInfo;
    int dpllState;
    uint32_t calLevel;
    int calStep;
    LinkedList calPoints;
    LinkedList vcxoTimestamps;
    LinkedList refTimestamps;
    LinkedList freeTimestamps;
    int vcxoSeq;
    int refSeq;
    int seqOffset;
    double integrator;
    double filteredError;
    double minError;
    double maxError;
    int lastError;
    int logLoopFilter;
    uint16_t lastDac;
    uint16_t drivenClock;
    int fifoRunning;
    int locked;
    int randomDac;
    uint32_t randomOrder;
    double randomOffset;
    double randomGain;
    linear_fit totalFit;
    linear_fit windowFit;
    int syncStatus;
    int syncDone;
    int firstSeqBase;
    int syncPackets;
    int windowPackets;
    linear_fit burstFit;
    int64_t burstIntercept;
    int64_t burstSlope;
    int64_t burstVariance;
    int64_t clockJitter;
    uint64_t burstRefCount;
    uint64_t burstRefTime;
    uint64_t prevRefCount;
    uint64_t prevRefTime;
    int burstPackets;
    uint32_t burstPoints;
    uint32_t currentBufferDepth;
    clock_log_entry *clockLog;
    uint32_t clockLogIndex;
    uint32_t clockLogEntries;
    int clockLogAllocated;
    int led1State;
    int led0State;
    int led2State;
};
