// The DSP side of the engine: the S-record image loader and the exchange of
// one VRL command at a time with the DSP through its device.
#pragma once

#include <cstdint>

#include "core/packet.h"

class ferrow_config;
class fp_if;
class mps_audio;
class vrl_if;

class dsp_if {
public:
    dsp_if(vrl_if *packetPool, const char *path);
    ~dsp_if();

    dsp_if(const dsp_if &) = delete;
    dsp_if &operator=(const dsp_if &) = delete;

    void setFriends(ferrow_config *cfg, fp_if *panel, mps_audio *audio);

    int devOpen();
    int devClose();
    int getFd() const { return fd; }
    int dspProgram(const char *fileName);
    int sendCommand(packet *cmd);
    int getResponse(packet **resp);
    int acceptOfdmData();
    int rejectOfdmData();
    int isOfdmRejected();
    int asyncError();
    int test();
    int setTraceLevel(int level);
    void setCapture(int on);
    void setFifoHoldoff(int n);
    int setAmDecimation(int decimation);

private:
    vrl_if *pool;
    char *devicePath;
    int fd;
    ferrow_config *config;
    fp_if *fpIf;
    mps_audio *audio;
};
