// Decoded MPS audio from the DSP's audio device to an RTP stream.
#pragma once

class ferrow_config;

class mps_audio {
public:
    explicit mps_audio(const char *path);
    ~mps_audio();

    mps_audio(const mps_audio &) = delete;
    mps_audio &operator=(const mps_audio &) = delete;

    void setConfig(ferrow_config *cfg) { config = cfg; }
    int initMpsAudio();
    int closeMpsAudio();
    int serviceRtp();
    void setDiscardCount(int n);
    void audioReadStrobe(int seq);
    void replaceMissingAudio();
    int printStatus(char *buffer, int size);

private:
    char *devicePath;
    ferrow_config *config;
};
