// Placeholders until the FPGA side is built; each is replaced by its real
// definition.
#include "hwif/fpga_if.h"

#include <cstdlib>
#include <cstring>

// Keeps its own heap copy of the path, released in the destructor; the descriptor starts at -1 and
// every interface pointer at null until setInterfaces is called.
fpga_if::fpga_if(const char *path)
    : devicePath(strdup(path)), fd(-1), config(nullptr), link(nullptr), fpIf(nullptr), dsp(nullptr), audio(nullptr)
{
}
fpga_if::~fpga_if() { free(devicePath); }
// Stores the pointers as given; this object frees none of them.
void fpga_if::setInterfaces(ferrow_config *cfg, vrl_if *l, fp_if *panel, dsp_if *d, mps_audio *a)
{
    config = cfg;
    link = l;
    fpIf = panel;
    dsp = d;
    audio = a;
}
// Opening always fails with -1, while every other stub on the lines below succeeds with 0, a zero
// count or an empty value and touches no hardware.
int fpga_if::devOpen() { return -1; }
int fpga_if::devClose() { return 0; }
int fpga_if::asyncError(int) { return 0; }
int fpga_if::getFifoNumPkts() { return -1; }
int fpga_if::setupWatchdog(int, int, int, int) { return 0; }
int fpga_if::kickWatchdog(int) { return 0; }
int fpga_if::stopFifo() { return 0; }
int fpga_if::pulseFifoRead() { return 0; }
int fpga_if::handleFpgaEvents() { return 0; }
int fpga_if::setClockPulse(int, int) { return 0; }
int fpga_if::startSync() { return 0; }
int fpga_if::getFirstSeqNumber(int *) { return 0; }
uint64_t fpga_if::getPfdCount() { return 0; }
int fpga_if::getBufferDepth() { return 0; }
int fpga_if::stopDpll() { return 0; }
int fpga_if::startPll(int, int) { return 0; }
int fpga_if::setReference(int) { return 0; }
int fpga_if::startCalibration() { return 0; }
int fpga_if::stopCalibration() { return 0; }
int fpga_if::setDac(uint16_t) { return 0; }
int fpga_if::setRandomDac(int, int, double, double) { return 0; }
int fpga_if::setLoopFilterOutput(int) { return 0; }
int fpga_if::writeClockLog() { return 0; }
void fpga_if::printTimestampLists() {}
int fpga_if::selectVcxoClock() { return 0; }
int fpga_if::selectExtClock() { return 0; }
int fpga_if::selectNoClock() { return 0; }
int fpga_if::driveLeds(int) { return 0; }
int fpga_if::setLed(int, int) { return 0; }
int fpga_if::setLed0(int) { return 0; }
int fpga_if::setLed1(int) { return 0; }
int fpga_if::setLed2(int) { return 0; }
int fpga_if::writeControl(uint16_t) { return 0; }
int fpga_if::setAwgn(int) { return 0; }
int fpga_if::setTraceLevel(int) { return 0; }
float fpga_if::getClockJitter() { return 0.0f; }
float fpga_if::getTimeAlignmentError() { return 0.0f; }
float fpga_if::getCurrentBufferDepth() { return 0.0f; }
// Writes an empty string when the buffer has room, so a caller printing the status prints nothing.
int fpga_if::getStatus(char *buffer, int size)
{
    if (size > 0)
        buffer[0] = '\0';
    return 0;
}
