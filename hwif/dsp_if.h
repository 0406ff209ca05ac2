// The DSP side of the engine: the S-record image loader and the exchange of
// one VRL command at a time with the DSP through its device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/limited_report.h"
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
    // Sets *resp to null first, then to the response packet as soon as one
    // is taken from the pool, also when the call later fails: the caller
    // gives it back.
    int getResponse(packet **resp);
    int nextCommand();
    // Closes the bounded reports' intervals; the main loop calls it every
    // turn.
    void serviceReports();
    int acceptOfdmData();
    int rejectOfdmData();
    int isOfdmRejected();
    // Reads and clears the DSP's asynchronous error word, printing the name
    // of each bit set; 1 when any was.
    int asyncError();
    // The word the last asyncError read, with the names of its bits.
    void describeAsyncError(char *text, size_t size) const;
    int test();
    int setTraceLevel(int level);
    int setAmDecimation(int decimation);
    void setCapture(int on);
    void setFifoHoldoff(int n);

    // The next character of the image file; 1, or -1 at its end.
    int readChar(FILE *image, char *out);

private:
    int openIfClosed();
    int writeAll(const uint8_t *data, uint32_t count);
    int readInto(uint8_t *dst, uint32_t count);
    packet *takePacket(uint32_t capacity, packet **resp);
    int giveUpResponse();
    int readFmData(const dsp_header &head, uint32_t returnCode, packet **resp);
    int readAmData(const dsp_header &head, uint32_t returnCode, packet **resp);
    int readLogData(const dsp_header &head, packet **resp);
    int readWhole(const dsp_header &head, packet **resp);
    void dumpCapturedAm(const packet *resp, uint32_t bytesRead);
    int rejectAmBlock(uint32_t rejectEnd);
    int flushProgramBlock(uint32_t base, uint32_t n);
    void releaseProgramBuffers();

    packet *headerPacket;
    uint8_t amRejected;
    uint32_t blockSize;
    vrl_if *pool;
    ferrow_config *config;
    fp_if *fpIf;
    mps_audio *audio;
    int fd;
    int isOpen;
    char *devicePath;
    uint32_t readerPosition;
    uint8_t *programBuffer;
    uint8_t *fileBuffer;
    uint32_t logReadIndex;
    int capture;
    uint32_t readerCount;
    int fifoHoldoff;
    uint32_t lastAsyncWord;
    // A DSP whose every response is cut short would otherwise print a line
    // for each one.
    limited_report readErrors;
};
