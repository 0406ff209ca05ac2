// Decoded MPS audio from the DSP's audio device to an RTP stream.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <cstdio>

class ferrow_config;

class mps_audio {
public:
    explicit mps_audio(const char *path);
    ~mps_audio();

    mps_audio(const mps_audio &) = delete;
    mps_audio &operator=(const mps_audio &) = delete;

    void setConfig(ferrow_config *cfg) { config = cfg; }
    void setDiscardCount(int n);
    bool isEnabled() const;

    int initMpsAudio();
    int closeMpsAudio();
    // After each FM data response: one block from the device into the
    // jitter buffer.
    void audioWriteStrobe(int seq);
    // On each VCXO clock event: 16 more packets may go out.
    void audioReadStrobe(int seq);
    // Every main-loop turn: sends the granted packets that are due.
    int serviceRtp();
    // One block of silence in place of a block the FIFO never played.
    void replaceMissingAudio();
    int printStatus(char *buffer, int size);
    int64_t getTimeUsec();

private:
    bool streaming() const;
    void sendRtp();
    uint32_t freeBytes() const;
    void advanceWrite(uint32_t bytes);

    uint8_t *jitterBuffer;
    uint32_t writeIndex;
    uint32_t readIndex;
    uint32_t bytesHeld;
    int firstSeq;
    int lockInPending;
    int rtp_pdu_count;
    int discardCount;
    char *devicePath;
    ferrow_config *config;
    int initialised;
    FILE *deviceFile;
    sockaddr_in destination;
    int rtp_skt;
    int restart;
    int64_t nextSendTime;
    // A send that failed stops the stream until the next set-up, without
    // touching the configuration (a save would keep a cleared address).
    int sendStopped;
    uint16_t rtpSeq;
    uint32_t rtpTimestamp;
    uint8_t rtpPacket[12 + 1024];
};
