// Placeholders until the DSP side is built; each is replaced by its real
// definition.
#include "hwif/dsp_if.h"
#include "hwif/mps_audio.h"

#include <cstdlib>
#include <cstring>

// Keeps a heap copy of the path, which the destructor frees, and starts fd at -1 so that no
// descriptor counts as held.
dsp_if::dsp_if(vrl_if *packetPool, const char *path)
    : pool(packetPool), devicePath(strdup(path)), fd(-1), config(nullptr), fpIf(nullptr), audio(nullptr)
{
}
dsp_if::~dsp_if() { free(devicePath); }
// Stores the three peers without taking ownership; the destructor frees none of them.
void dsp_if::setFriends(ferrow_config *cfg, fp_if *panel, mps_audio *a)
{
    config = cfg;
    fpIf = panel;
    audio = a;
}
// Opening, programming, sending and receiving all report failure with -1, while closing reports
// success.
int dsp_if::devOpen() { return -1; }
int dsp_if::devClose() { return 0; }
int dsp_if::dspProgram(const char *) { return -1; }
int dsp_if::sendCommand(packet *) { return -1; }
// Clears *resp before failing, so a caller that gives back any non-null response has nothing to
// give back here.
int dsp_if::getResponse(packet **resp)
{
    *resp = nullptr;
    return -1;
}
int dsp_if::acceptOfdmData() { return 0; }
int dsp_if::rejectOfdmData() { return 0; }
int dsp_if::isOfdmRejected() { return 0; }
int dsp_if::asyncError() { return 0; }
int dsp_if::test() { return 0; }
int dsp_if::setTraceLevel(int) { return 0; }
void dsp_if::setCapture(int) {}
void dsp_if::setFifoHoldoff(int) {}
int dsp_if::setAmDecimation(int) { return 0; }

mps_audio::mps_audio(const char *path) : devicePath(strdup(path)), config(nullptr) {}
mps_audio::~mps_audio() { free(devicePath); }
int mps_audio::initMpsAudio() { return 0; }
int mps_audio::closeMpsAudio() { return 0; }
int mps_audio::serviceRtp() { return 0; }
void mps_audio::setDiscardCount(int) {}
void mps_audio::audioReadStrobe(int) {}
void mps_audio::replaceMissingAudio() {}
// Leaves an empty string when size allows one and reports 0 characters written.
int mps_audio::printStatus(char *buffer, int size)
{
    if (size > 0)
        buffer[0] = '\0';
    return 0;
}
