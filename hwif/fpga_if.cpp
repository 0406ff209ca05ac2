// The device layer of fpga_if: opening /dev/fpga_if for the operating mode,
// the thin operations over its ioctls, the asynchronous-error word, the
// 64-bit PFD time base, the buffer-depth measures and the status block.
#include "hwif/fpga_if.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/ferrow_config.h"
#include "core/error_report.h"
#include "core/trace.h"
#include "hwif/dsp_if.h"
#include "hwif/numeric_conversion.h"
#include "link/vrl_if.h"
#include "panel/fp_if.h"

namespace {

const char kSource[] = "fpga_if";

// One FM packet is 69120 samples of four bytes each: 69120 × 4 = 276480.
const uint32_t kFmPacketBytes = 276480;
// AM packets grow with the interpolation factor at 17280 bytes and 4320 samples per unit, so
// factor 4 gives 69120 bytes and 17280 samples per packet.
const uint32_t kAmPacketBytesPerFactor = 17280;
const double kFmPacketSamples = 69120.0;
const float kAmSamplesPerFactor = 4320.0f;
// Revisions are compared as plain numbers: AM needs at least 0x0208, and the FM control word with
// the 0x8000 option needs at least 0x0210.
const uint32_t kAmMinRevision = 0x0208;
const uint32_t kLvdsRevision = 0x0210;

// The 32-bit PFD counter widened to 64 bits by counting its wraps. One copy
// for the process: the one fpga_if is its only reader.
uint32_t pfdLastCount = 0;
// Raised by one whenever a reading is below the previous one, so it forms the upper 32 bits of the
// widened count.
uint32_t pfdWraps = 0;

// Appends a formatted line at buffer + *length, never past size; once the
// buffer is full the rest is cut and *length stays what was written.
void appendLine(char *buffer, int size, int *length, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
void appendLine(char *buffer, int size, int *length, const char *fmt, ...)
{
    if (size <= 0 || *length >= size - 1)
        return;
    const int room = size - *length;
    va_list ap;
    va_start(ap, fmt);
    // room counts the terminator, and a cut line makes vsnprintf return its full length, so length
    // is capped at room - 1. Example: size 10, length 6 and a five-character line give room 4;
    // three characters are kept, length becomes 9, and every later call returns at once.
    const int n = vsnprintf(buffer + *length, static_cast<size_t>(room), fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    *length += n < room ? n : room - 1;
}

} // namespace

// The LED caches start at -1, so in relay mode the first setLedN call with 0 or 1 issues its
// ioctls. fd starts at 0 but counts only while devIsOpen is set.
fpga_if::fpga_if(const char *path)
    : configuration(nullptr), vrlIf(nullptr), fpIf(nullptr), dspIf(nullptr), mpsAudio(nullptr), fd(0), devIsOpen(0),
      devPath(strdup(path ? path : "")), wdtTimeout{0, 0, 0, 0}, fpgaInfo(), dpllState(DPLL_STOPPED), calLevel(0),
      calStep(1), vcxoSeq(0), refSeq(0), seqOffset(0), integrator(0.0), filteredError(0.0), minError(0.0),
      maxError(0.0), lastError(0), logLoopFilter(0), lastDac(0), drivenClock(FPGA_DRIVEN_CLOCK_EXT10),
      fifoRunning(0), locked(1), randomDac(0), randomOrder(1), randomOffset(0.0), randomGain(0.0), syncStatus(0),
      syncDone(0), firstSeqBase(0), syncPackets(0), windowPackets(0), burstIntercept(0), burstSlope(0),
      burstVariance(0), clockJitter(0), burstRefCount(0), burstRefTime(0), prevRefCount(0), prevRefTime(0),
      burstPackets(0), burstPoints(0), currentBufferDepth(0), clockLog(nullptr), clockLogIndex(0),
      clockLogEntries(0), clockLogAllocated(0), led1State(-1), led0State(-1), led2State(-1)
{
    // The random-DAC test mode draws from the process's generator; a fixed
    // seed makes a test run repeatable.
    srand(0);
}

// devClose runs only while the device is open; a close that fails there is reported by devClose
// and not retried.
fpga_if::~fpga_if()
{
    delete[] clockLog;
    if (devIsOpen)
        devClose();
    free(devPath);
}

// Borrowed pointers that the destructor never frees; the methods here test each one for null
// before use, or reach it only after devOpen has tested it.
void fpga_if::setInterfaces(ferrow_config *cfg, vrl_if *link, fp_if *panel, dsp_if *dsp, mps_audio *audio)
{
    configuration = cfg;
    vrlIf = link;
    fpIf = panel;
    dspIf = dsp;
    mpsAudio = audio;
}

// ---- the device --------------------------------------------------------------

int fpga_if::devOpen()
{
    // Reopening closes the old descriptor first, so a second devOpen does not leave the earlier
    // one open.
    if (devIsOpen)
        devClose();
    traceAbove(8, "Opening FPGA device \n");

    const int newFd = open(devPath, O_RDWR);
    if (newFd < 0) {
        perror("Unable to open FPGA interface device node: ");
        return -1;
    }
    fd = newFd;
    // Making this process the owner and setting O_ASYNC lets the driver raise SIGIO here; a failed
    // F_GETFL leaves the flags as they were.
    fcntl(fd, F_SETOWN, getpid());
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_ASYNC);
    // devIsOpen is set before configuring, so the writeControl calls inside configureAm and
    // configureFm find the device open and do not reopen it.
    devIsOpen = 1;
    // The caches reset to -1 so that the next setLedN in relay mode drives the LEDs again through
    // the new descriptor.
    led1State = -1;
    led0State = -1;
    led2State = -1;

    // With no configuration the device is left open but unconfigured, and the call still succeeds.
    if (!configuration)
        return 0;
    if (configuration->ferrowMode == FERROW_MODE_AM) {
        uint32_t revision = 0;
        // A failed read leaves revision at 0, which is below the minimum and takes the refusal
        // path. That path returns -1 with devIsOpen still 1, so a later ensureOpen does not retry
        // the open.
        ioctlRead(FPGA_IOCTL_GET_REVISION, &revision);
        if (revision < kAmMinRevision) {
            reportError(kSource, "devOpen", "FPGA revision must be greater than 0x0208 (actual 0x%04x)\n", revision);
            if (fpIf)
                fpIf->setAlarm(FERROW_SYSTEM_ERROR);
            return -1;
        }
        configureAm();
    } else if (configuration->ferrowMode == FERROW_MODE_FM) {
        configureFm();
    }
    return 0;
}

void fpga_if::configureAm()
{
    // A factor other than 1, 2 or 4 is rewritten as 4 in the configuration itself, so packetsOf
    // later divides by the corrected factor as well.
    int factor = configuration->amInterpolationFactor;
    if (factor != 1 && factor != 2 && factor != 4) {
        reportError(kSource, "devOpen", "Incorrect amInterpolationFactor of %d -> setting to 4\n", factor);
        factor = 4;
        configuration->amInterpolationFactor = 4;
    }
    ioctlValue(FPGA_IOCTL_SET_PACKET_SIZE, kAmPacketBytesPerFactor * static_cast<uint32_t>(factor));

    // Factor 4 keeps bits 0x08 and decimation 1, factor 2 gives 0x0c and 2, and factor 1 gives
    // 0x10 and 4, so factor times decimation is 4 in all three cases.
    uint16_t bits = 0x08;
    int decimation = 1;
    if (factor == 1) {
        bits = 0x10;
        decimation = 4;
    } else if (factor == 2) {
        bits = 0x0c;
        decimation = 2;
    }
    if (dspIf)
        dspIf->setAmDecimation(decimation);
    // The two words differ only in bit 0x0800 and are written in this order, set first and then
    // cleared; configureFm writes its words the same way.
    writeControl(static_cast<uint16_t>(bits | 0x48e0));
    writeControl(static_cast<uint16_t>(bits | 0x40e0));

    ioctlValue(FPGA_IOCTL_SET_CLEAR_FIFO, 1);
    // The scale factor is converted by truncateToInt32 and passed as its unsigned bit pattern, so
    // a negative result reaches the driver as its two's-complement word.
    const int32_t clearI = truncateToInt32(configuration->amIqScaleFactor);
    ioctlValue(FPGA_IOCTL_SET_CLEAR_I, static_cast<unsigned long>(static_cast<uint32_t>(clearI)));
    ioctlValue(FPGA_IOCTL_SET_CLEAR_Q, 0);
}

void fpga_if::configureFm()
{
    ioctlValue(FPGA_IOCTL_SET_PACKET_SIZE, kFmPacketBytes);
    // Below 0x0208 only the packet size is set, from 0x0208 up to 0x020f the fixed pair is
    // written, and from 0x0210 on the word depends on the configuration. Example:
    // lvdsDriveSymbolStart 0 writes 0x8824 and then 0x8024.
    uint32_t revision = 0;
    ioctlRead(FPGA_IOCTL_GET_REVISION, &revision);
    if (revision < kAmMinRevision)
        return;
    if (revision < kLvdsRevision) {
        writeControl(0x0824);
        writeControl(0x0024);
        return;
    }
    uint16_t word = 0x0024;
    if (configuration->lvdsDriveSymbolStart == 0)
        word = static_cast<uint16_t>(word | 0x8000);
    writeControl(static_cast<uint16_t>(word | 0x0800));
    writeControl(word);
}

int fpga_if::devClose()
{
    if (!devIsOpen)
        return 0;
    // On a failed close devIsOpen stays 1, so the descriptor still counts as open.
    if (close(fd) != 0) {
        perror("Unable to close device file handle: ");
        return -1;
    }
    devIsOpen = 0;
    return 0;
}

int fpga_if::ensureOpen()
{
    if (devIsOpen)
        return 0;
    return devOpen();
}

// The device is opened at the server's initialisation and closed only at its
// exit; a call outside that span issues nothing rather than an ioctl on
// whatever descriptor the number names then.
int fpga_if::ioctlValue(uint32_t cmd, unsigned long value)
{
    if (!devIsOpen)
        return -1;
    return ioctl(fd, cmd, value);
}

int fpga_if::ioctlRead(uint32_t cmd, uint32_t *value)
{
    if (!devIsOpen)
        return -1;
    return ioctl(fd, cmd, value);
}

int fpga_if::setTraceLevel(int level)
{
    if (ensureOpen() != 0)
        return -1;
    return ioctlValue(FPGA_IOCTL_TRACE_LEVEL, static_cast<unsigned long>(static_cast<unsigned>(level)));
}

// Returns 1 only when the underflow bit is set and report is nonzero. The other three bits are
// printed but give 0, and an underflow with report 0 is neither printed nor counted. A device that
// cannot be opened, or a failed read, also gives 0.
int fpga_if::asyncError(int report)
{
    if (ensureOpen() != 0)
        return 0;
    uint32_t word = 0;
    if (ioctlRead(FPGA_IOCTL_GET_ASYNC_ERR, &word) != 0)
        return 0;
    int underflow = 0;
    if (word & FPGA_ASYNC_FIFO_ERR)
        printf("Detected FPGA_ASYNC_FIFO_ERR\n");
    if (word & FPGA_ASYNC_FIFO_OF_ERR)
        printf("Detected FPGA_ASYNC_FIFO_OF_ERR\n");
    if ((word & FPGA_ASYNC_FIFO_UF_ERR) && report) {
        reportError(kSource, "asyncError", "Detected FPGA_ASYNC_FIFO_UF_ERR\n");
        underflow = 1;
    }
    if (word & FPGA_ASYNC_NOMEM)
        printf("Detected FPGA_ASYNC_NOMEM\n");
    // Flushes so the lines appear at once even when stdout is buffered.
    fflush(stdout);
    return underflow;
}

// ---- FIFO and measures -------------------------------------------------------

int fpga_if::getFifoNumPkts()
{
    // -1 when the device cannot be opened or the read fails; otherwise the driver's count is
    // returned.
    if (ensureOpen() != 0)
        return -1;
    uint32_t packets = 0;
    if (ioctlRead(FPGA_IOCTL_GET_FIFO_PKTS, &packets) != 0)
        return -1;
    return static_cast<int>(packets);
}

int fpga_if::getHwFifoCount()
{
    if (ensureOpen() != 0)
        return -1;
    uint32_t samples = 0;
    if (ioctlRead(FPGA_IOCTL_GET_HW_FIFO_COUNT, &samples) != 0)
        return -1;
    return static_cast<int>(samples);
}

// fifoRunning follows the request, whatever the ioctl returns; unlike writeControl, these FIFO
// calls do not open a closed device.
int fpga_if::stopFifo()
{
    ioctlValue(FPGA_IOCTL_FIFO_RESET, 0);
    fifoRunning = 0;
    return 0;
}

int fpga_if::startFifo()
{
    fifoRunning = 1;
    ioctlValue(FPGA_IOCTL_FIFO_ENABLE_READ, 0);
    return 0;
}

// Reading is enabled and then disabled in this order, which leaves the FIFO stopped with
// fifoRunning 0.
int fpga_if::pulseFifoRead()
{
    fifoRunning = 0;
    ioctlValue(FPGA_IOCTL_FIFO_ENABLE_READ, 0);
    ioctlValue(FPGA_IOCTL_FIFO_DISABLE_READ, 0);
    return 0;
}

// This call opens a closed device first, where the plain ioctl helpers would refuse.
int fpga_if::writeControl(uint16_t word)
{
    if (ensureOpen() != 0)
        return -1;
    return ioctlValue(FPGA_IOCTL_SET_FIFO_CONTROL, word);
}

int fpga_if::getSamplesQueued()
{
    // A failed read counts as an empty FPGA path rather than as whatever the
    // word held.
    uint32_t queued = 0;
    if (ioctlRead(FPGA_IOCTL_GET_SAMPLES_QUEUED, &queued) != 0)
        queued = 0;
    return static_cast<int>(queued);
}

int fpga_if::getBufferDepth()
{
    // The count from getSamplesQueued plus the link's buffer depth, when a link is set.
    int depth = getSamplesQueued();
    if (vrlIf)
        depth += vrlIf->getBufferDepth();
    return depth;
}

float fpga_if::getCurrentBufferDepth()
{
    return packetsOf(currentBufferDepth);
}

// Example: in FM, 138240 samples make 2.0 packets. In AM with factor 2, a packet holds 8640
// samples, so 17280 samples make 2.0.
float fpga_if::packetsOf(uint32_t samples) const
{
    if (!configuration)
        return 0.0f;
    if (configuration->ferrowMode == FERROW_MODE_FM)
        return static_cast<float>(samples) / static_cast<float>(kFmPacketSamples);
    if (configuration->ferrowMode == FERROW_MODE_AM)
        return static_cast<float>(samples) /
               (kAmSamplesPerFactor * static_cast<float>(configuration->amInterpolationFactor));
    return 0.0f;
}

uint64_t fpga_if::getPfdCount()
{
    uint32_t count = 0;
    // Without a reading the time base stands still; a zero taken for a
    // reading would count a wrap that never happened.
    if (ioctlRead(FPGA_IOCTL_GET_PFD_COUNT, &count) != 0)
        return (static_cast<uint64_t>(pfdWraps) << 32) + pfdLastCount;
    // Example: a last reading of 0xFFFFFFF0 followed by 0x10 counts one wrap and returns
    // 0x100000010. An equal reading counts none, and two wraps between calls count as one at most.
    if (pfdLastCount > count)
        pfdWraps++;
    pfdLastCount = count;
    traceAbove(8, "PFD Count: %08x %08x\n", pfdWraps, count);
    return (static_cast<uint64_t>(pfdWraps) << 32) + count;
}

float fpga_if::getClockJitter()
{
    // clockJitter is held in 50 MHz counts and shown in milliseconds: 50000 counts are 1 ms.
    return static_cast<float>(static_cast<double>(clockJitter) / 50000000.0 * 1000.0);
}

float fpga_if::getTimeAlignmentError()
{
    // Uses the same scale as the jitter, so a filtered error of 50000 counts is 1 ms.
    return static_cast<float>(filteredError / 50000.0);
}

// ---- watchdogs, LEDs, DAC and clocks --------------------------------------------

int fpga_if::setupWatchdog(int timer, int enable, int timeout, int mode)
{
    // The timer must be 0 to 3 to index wdtTimeout. The order is select, mode, kick and then
    // enable. A disabled timer is kicked with 60000, yet the given timeout is still stored for
    // later kicks.
    if (timer < 0 || timer > 3)
        return -1;
    if (ensureOpen() != 0)
        return -1;
    const uint32_t period = static_cast<uint32_t>(timeout);
    ioctlValue(FPGA_IOCTL_WDT_SELECT, static_cast<unsigned long>(timer));
    ioctlValue(FPGA_IOCTL_WDT_MODE, static_cast<unsigned long>(static_cast<unsigned>(mode)));
    ioctlValue(FPGA_IOCTL_WDT_KICK, enable ? period : 60000u);
    ioctlValue(FPGA_IOCTL_WDT_ENABLE, static_cast<unsigned long>(static_cast<unsigned>(enable)));
    wdtTimeout[timer] = period;
    return 0;
}

// Reloads the period stored by setupWatchdog, which is 0 for a timer never set up. Unlike
// setupWatchdog, it does not open a closed device.
int fpga_if::kickWatchdog(int timer)
{
    if (timer < 0 || timer > 3)
        return -1;
    ioctlValue(FPGA_IOCTL_WDT_SELECT, static_cast<unsigned long>(timer));
    ioctlValue(FPGA_IOCTL_WDT_KICK, wdtTimeout[timer]);
    return 0;
}

int fpga_if::driveLeds(int on)
{
    return ioctlValue(FPGA_IOCTL_TESTPOINT_BIT15, on ? 1 : 0);
}

int fpga_if::setLed(int bit, int on)
{
    return ioctlValue(on ? FPGA_IOCTL_SET_TESTPOINT : FPGA_IOCTL_CLR_TESTPOINT,
                      static_cast<unsigned long>(static_cast<unsigned>(bit)));
}

// The LEDs are the FPGA's to drive only in relay mode; there a test-point bit
// cleared lights its LED. The cache keeps an unchanged state from costing
// ioctls on every turn of the main loop.
int fpga_if::setLedCached(int led, int *cache, int on)
{
    if (configuration && configuration->e2xTransportMode) {
        if (*cache != on) {
            driveLeds(1);
            // setLed gets on == 0, so a request to light the LED issues CLR_TESTPOINT. Outside
            // relay mode, the first call after a driven state releases the LEDs once and parks the
            // cache at -1.
            setLed(led, on == 0);
            *cache = on;
        }
    } else if (*cache != -1) {
        driveLeds(0);
        *cache = -1;
    }
    return 0;
}

int fpga_if::setLed1(int on) { return setLedCached(1, &led1State, on); }
int fpga_if::setLed0(int on) { return setLedCached(0, &led0State, on); }
int fpga_if::setLed2(int on) { return setLedCached(2, &led2State, on); }

int fpga_if::setAwgn(int on)
{
    return ioctlValue(FPGA_IOCTL_SET_FLASH_BIT3, on ? 1 : 0);
}

int fpga_if::setDac(uint16_t value)
{
    // lastDac is recorded even when the ioctl fails, and the status block shows it.
    lastDac = value;
    return ioctlValue(FPGA_IOCTL_SET_DAC, value);
}

int fpga_if::selectVcxoClock()
{
    // drivenClock is what getStatus names, and it is set before the ioctl whatever that returns.
    drivenClock = FPGA_DRIVEN_CLOCK_VCXO;
    return ioctlValue(FPGA_IOCTL_SET_DRIVEN_CLOCK, FPGA_DRIVEN_CLOCK_VCXO);
}

int fpga_if::selectExtClock()
{
    drivenClock = FPGA_DRIVEN_CLOCK_EXT10;
    return ioctlValue(FPGA_IOCTL_SET_DRIVEN_CLOCK, FPGA_DRIVEN_CLOCK_EXT10);
}

int fpga_if::selectNoClock()
{
    drivenClock = 0;
    return ioctlValue(FPGA_IOCTL_SET_DRIVEN_CLOCK, 0);
}

// ---- status ----------------------------------------------------------------------

int fpga_if::getStatus(char *buffer, int size)
{
    // Returns the number of characters written, at most size - 1; a null buffer or a size of 0 or
    // less writes nothing and returns 0.
    int length = 0;
    if (!buffer || size <= 0)
        return 0;
    buffer[0] = '\0';

    uint32_t revision = 0;
    // Failed reads leave revision and clocks at 0, which the block shows as version 0x0000 with
    // every clock off.
    ioctlRead(FPGA_IOCTL_GET_REVISION, &revision);
    uint32_t clocks = 0;
    ioctlRead(FPGA_IOCTL_GET_CLOCK_STATUS, &clocks);
    const int nominal = configuration ? configuration->fifoInitThreshold : 0;

    appendLine(buffer, size, &length, "FPGA Interface Status:\n");
    appendLine(buffer, size, &length, "  FPGA Version:                0x%04x\n", revision);
    appendLine(buffer, size, &length, "  Nominal buffer depth:        %d.00\tpackets\n", nominal);
    appendLine(buffer, size, &length, "  Current buffer depth:        %.2f \tpackets\n",
               static_cast<double>(getCurrentBufferDepth()));
    // Either count shows -1 when the device cannot be opened or its read fails.
    appendLine(buffer, size, &length, "  Packets in FIFO:             %d\n", getFifoNumPkts());
    appendLine(buffer, size, &length, "  Samples in FPGA FIFO         %d\n", getHwFifoCount());
    appendLine(buffer, size, &length, "  Available clocking:          10MHz %s 1PPS %s 0.673Hz %s\n",
               (clocks & FPGA_CLOCK_10MHZ_PRESENT) ? "on " : "off", (clocks & FPGA_CLOCK_1PPS_PRESENT) ? "on " : "off",
               (clocks & FPGA_CLOCK_0673_PRESENT) ? "on " : "off");
    const char *driven = "none\n";
    if (drivenClock == FPGA_DRIVEN_CLOCK_VCXO)
        driven = "VCXO\n";
    else if (drivenClock == FPGA_DRIVEN_CLOCK_EXT10)
        driven = "External 10 Mhz\n";
    appendLine(buffer, size, &length, "  Active driven clock:         %s", driven);
    // Start-up synchronisation is shown as stopped, and all five calibration states as
    // calibration.
    switch (dpllState) {
    case DPLL_STOPPED:
    case DPLL_STARTUP_SYNC:
        appendLine(buffer, size, &length, "  DPLL State:                  stopped\n");
        break;
    case DPLL_ENET:
        appendLine(buffer, size, &length, "  DPLL State:                  enet dpll\n");
        break;
    case DPLL_GPS:
        appendLine(buffer, size, &length, "  DPLL State:                  gps dpll\n");
        break;
    case DPLL_PPS:
        appendLine(buffer, size, &length, "  DPLL State:                  pps dpll\n");
        break;
    case DPLL_CAL_SWEEP:
    case DPLL_CAL_SETTLE:
    case DPLL_CAL_BASE:
    case DPLL_CAL_MEASURE:
    case DPLL_CAL_OFFSET:
        appendLine(buffer, size, &length, "  DPLL State:                  calibration\n");
        break;
    default:
        appendLine(buffer, size, &length, "  DPLL State:                  (unknown state %d)\n", dpllState);
        break;
    }
    appendLine(buffer, size, &length, "  DPLL Time Alignment Error:   %.3f ms (%.3f ms to %.3f ms)\n",
               static_cast<double>(getTimeAlignmentError()), minError / 50000.0, maxError / 50000.0);
    appendLine(buffer, size, &length, "  Last DAC value:              %d %s\n", lastDac,
               locked ? "in sync" : "out of sync");
    // syncStatus 1 reads success, 2 reads failed, and any other value reads incomplete.
    const char *sync = "incomplete\n";
    if (syncStatus == 1)
        sync = "success\n";
    else if (syncStatus == 2)
        sync = "failed\n";
    appendLine(buffer, size, &length, "  Sync status:                 %s", sync);
    appendLine(buffer, size, &length, "  Clock packet jitter:         %f ms\n", static_cast<double>(getClockJitter()));
    return length;
}
