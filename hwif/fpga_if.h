// The FPGA side of the engine: the sample FIFO and its ring, the 50 MHz
// counter, LEDs and watchdogs, and the clock discipline that steers the VCXO.
#pragma once

#include <cstdint>

class ferrow_config;
class vrl_if;
class fp_if;
class dsp_if;
class mps_audio;

class fpga_if {
public:
    explicit fpga_if(const char *path);
    ~fpga_if();

    fpga_if(const fpga_if &) = delete;
    fpga_if &operator=(const fpga_if &) = delete;

    void setInterfaces(ferrow_config *cfg, vrl_if *link, fp_if *panel, dsp_if *dsp, mps_audio *audio);

    int devOpen();
    int devClose();
    int getFd() const { return fd; }
    int asyncError(int report);
    int getFifoNumPkts();
    int setupWatchdog(int timer, int enable, int timeout, int mode);
    int kickWatchdog(int timer);
    int stopFifo();
    int pulseFifoRead();
    int handleFpgaEvents();

    int setClockPulse(int firstClock, int clockSeq);
    int startSync();
    int getFirstSeqNumber(int *first);
    uint64_t getPfdCount();
    int getBufferDepth();

    int stopDpll();
    int startPll(int pfdStart, int pfdRelease);
    int setReference(int ref);
    int startCalibration();
    int stopCalibration();
    int setDac(uint16_t value);
    int setRandomDac(int enable, int order, double offset, double gain);
    int setLoopFilterOutput(int on);
    int writeClockLog();
    void printTimestampLists();
    int selectVcxoClock();
    int selectExtClock();
    int selectNoClock();
    int driveLeds(int on);
    int setLed(int bit, int on);
    int setLed0(int on);
    int setLed1(int on);
    int setLed2(int on);
    int writeControl(uint16_t word);
    int setAwgn(int on);
    int setTraceLevel(int level);
    float getClockJitter();
    float getTimeAlignmentError();
    float getCurrentBufferDepth();
    int getStatus(char *buffer, int size);

private:
    char *devicePath;
    int fd;
    ferrow_config *config;
    vrl_if *link;
    fp_if *fpIf;
    dsp_if *dsp;
    mps_audio *audio;
};
