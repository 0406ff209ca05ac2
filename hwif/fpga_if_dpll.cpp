// The digital PLL of fpga_if: the FPGA's event records, the numbering and
// pairing of VCXO and reference edges, the PI loop filter with its IIR
// smoothing, and the loop's start and stop.
#include <unistd.h>
#include <sys/ioctl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "config/ferrow_config.h"
#include "core/error_report.h"
#include "core/trace.h"
#include "hwif/fpga_if.h"
#include "hwif/mps_audio.h"
#include "hwif/numeric_conversion.h"
#include "link/vrl_if.h"
#include "panel/fp_if.h"

namespace {

const char kSource[] = "fpga_if";

const double kPi = 3.14159265;
const double kTwoPi = 6.2831853;
// One loop update per clock packet period in the GPS and Ethernet modes.
const double kPacketCycleHz = 10.7666015625;
const double kPpsCycleHz = 1.0;

// Reference select of FPGA_IOCTL_SET_CLOCK_MODE.
const int kReferenceGps = 0;
const int kReferencePps = 2;
const int kReferenceEthernet = 4;

// The divider settings: one edge per clock-packet period, or one a second.
const fpga_fracdiv_t dpllFracdiv = {0, 464399, 41, 441, 1, 10, {0, 0}};
const fpga_fracdiv_t ppsFracdiv = {0, 5000000, 0, 441, 1, 10, {0, 0}};

// Rewritten by computeDpllParameters at every loop start.
dpll_params enetDpllParams = {0.0, 0.0, 0.0, 0, 0};
dpll_params gpsDpllParams = {0.0, 0.0, 0.0, 0, 0};
dpll_params ppsDpllParams = {0.0, 0.0, 0.0, 0, 0};

} // namespace

// Drains every queued event record: each loop pass reads one record into fpgaInfo and handles its
// DPLL edge, clock-change and underflow flags, and the loop ends on the first read that does not
// return a whole record.
int fpga_if::handleFpgaEvents()
{
    // Reading a descriptor that is not the device's would take whatever it
    // names for event records.
    if (!devIsOpen)
        return -1;
    // Declared outside the loop so that the last read's result, which is an error, zero or a short
    // count, becomes the return value.
    long got;
    for (;;) {
        got = read(fd, &fpgaInfo, sizeof(fpgaInfo));
        if (got != static_cast<long>(sizeof(fpgaInfo)))
            break;

        // While the loop is stopped, VCXO edges are neither numbered nor stored, so vcxoSeq only
        // advances while a loop or calibration runs.
        if (fpgaInfo.dpll_update && dpllState != DPLL_STOPPED) {
            if (fpgaInfo.count_type == FPGA_COUNT_TYPE_VCXO) {
                // Unsigned addition wraps without signed overflow and gives the edge its number in
                // clock-packet count space: with seqOffset 1000, VCXO edge 5 is tick 1005.
                const int tick = static_cast<int>(static_cast<uint32_t>(vcxoSeq) + static_cast<uint32_t>(seqOffset));
                if (vrlIf)
                    vrlIf->signalSyncEvent(tick);
                if (mpsAudio)
                    mpsAudio->audioReadStrobe(tick);
                traceAbove(8, "VCXO seq: %d Offset: %d %d\n", vcxoSeq, seqOffset, fpgaInfo.dpll_count);
                // Stored under the number before the increment, so the first edge after a restart
                // is 0 and pairs with the reference numbered 0.
                addTimestamp(fpgaInfo.dpll_count, dpll_timestamp::TYPE_VCXO, static_cast<uint32_t>(vcxoSeq),
                             fpgaInfo.timestamp_msb, fpgaInfo.timestamp_lsb);
                vcxoSeq = static_cast<int>(static_cast<uint32_t>(vcxoSeq) + 1u);
                currentBufferDepth = static_cast<uint32_t>(getBufferDepth());
            } else if (fpgaInfo.count_type == FPGA_COUNT_TYPE_REF && dpllState >= DPLL_GPS) {
                traceAbove(8, "REF seq: %d Offset: %d %d\n", refSeq, seqOffset, fpgaInfo.dpll_count);
                addTimestamp(fpgaInfo.dpll_count, dpll_timestamp::TYPE_REF, static_cast<uint32_t>(refSeq),
                             fpgaInfo.timestamp_msb, fpgaInfo.timestamp_lsb);
                refSeq = static_cast<int>(static_cast<uint32_t>(refSeq) + 1u);
            }
            // Called after every DPLL record, so a pair completes as soon as its later edge
            // arrives.
            matchTimestamp();
        }

        if (fpgaInfo.clk_change) {
            const unsigned ctrl = fpgaInfo.dpll_ctrl;
            traceAbove(-1, "Detected clock change: 10MHz %s 1PPS %s 0.673Hz %s\n",
                       (ctrl & FPGA_CLOCK_10MHZ_PRESENT) ? "on " : "off",
                       (ctrl & FPGA_CLOCK_1PPS_PRESENT) ? "on " : "off",
                       (ctrl & FPGA_CLOCK_0673_PRESENT) ? "on " : "off");
            // Only a GPS-locked loop reacts to losing the 10 MHz; it is stopped and the external
            // clock selected, and nothing here restarts it.
            if (!(ctrl & FPGA_CLOCK_10MHZ_PRESENT) && dpllState == DPLL_GPS) {
                stopDpll();
                selectExtClock();
            }
        }

        // An underflow is passed to both the link and the audio side, each only if present.
        if (fpgaInfo.buffer_underflow) {
            if (vrlIf)
                vrlIf->bufferLowEvent();
            if (mpsAudio)
                mpsAudio->replaceMissingAudio();
        }
    }
    return static_cast<int>(got);
}

// Returns -1 for an unknown type, else 0; records come from the free pool when it has one, so
// pairing and pruning recycle records instead of allocating.
int fpga_if::addTimestamp(int32_t count, int type, uint32_t seq, uint32_t msb, uint32_t lsb)
{
    // Checked before a record is taken, so a rejected call takes nothing from the pool.
    if (type != dpll_timestamp::TYPE_VCXO && type != dpll_timestamp::TYPE_REF) {
        reportError(kSource, "addTimestamp", "inavlid timestamp type %d\n", type);
        return -1;
    }
    dpll_timestamp *record = static_cast<dpll_timestamp *>(freeTimestamps.getHead());
    if (record)
        freeTimestamps.removeItem(record);
    else
        record = new dpll_timestamp();
    record->set(count, type, seq, msb, lsb);
    LinkedList *list = type == dpll_timestamp::TYPE_VCXO ? &vcxoTimestamps : &refTimestamps;
    record->addSortedSeq(list);

    // Edges that found no partner within the window never will.
    const uint32_t window = configuration ? configuration->maxTimestampWindow : 50u;
    for (;;) {
        dpll_timestamp *head = static_cast<dpll_timestamp *>(list->getHead());
        // The head is taken as the oldest record, and the distance is unsigned so it holds across
        // a 32-bit wrap: with seq 120 and window 50, a head of 60 (distance 60) is dropped, one of
        // 75 (distance 45) stays.
        if (!head || seq - head->getSeq() <= window)
            break;
        list->removeItem(head);
        freeTimestamps.addTail(head);
    }
    traceAbove(4, "Type %d snum %d %d %d\n", type, static_cast<int>(seq), seqOffset,
               static_cast<int>(list->getCount()));
    return 0;
}

// After the error, both lists are printed so the broken links can be seen.
void fpga_if::reportListCorruption(const char *kind, int visited, int count)
{
    reportError(kSource, "matchTimestamp", "%s ts corruption detected %d/%d\n", kind, visited, count);
    vcxoTimestamps.printList();
    refTimestamps.printList();
}

// For each reference from the head, walks the VCXO list from its newest record back to the first
// whose number is below the reference's; an equal number is a pair, which drives one loop update
// and sends both records to the free pool. Each walk is capped at two more steps than its list's
// count, so a list with a cycle cannot hang the loop.
int fpga_if::matchTimestamp()
{
    const int refCount = static_cast<int>(refTimestamps.getCount());
    int refVisited = 0;
    LinkedListItem *item = refTimestamps.getHead();
    while (item && refVisited < refCount + 2) {
        refVisited++;
        dpll_timestamp *ref = static_cast<dpll_timestamp *>(item);
        // Taken before the reference can be unlinked, since afterwards its own links no longer
        // lead through the list.
        LinkedListItem *nextRef = ref->getNext();

        LinkedListItem *v = vcxoTimestamps.getTail();
        if (!v)
            break;
        const int vcxoCount = static_cast<int>(vcxoTimestamps.getCount());
        int visited = 0;
        while (v && visited < vcxoCount + 2 && static_cast<dpll_timestamp *>(v)->getSeq() >= ref->getSeq()) {
            visited++;
            dpll_timestamp *vcxo = static_cast<dpll_timestamp *>(v);
            if (vcxo->getSeq() == ref->getSeq()) {
                dpllUpdate(vcxo, ref);
                // Read again right before ref is unlinked, so the walk continues from ref's
                // current successor.
                nextRef = ref->getNext();
                vcxoTimestamps.removeItem(vcxo);
                refTimestamps.removeItem(ref);
                // Both records go back to the pool that addTimestamp draws from.
                freeTimestamps.addTail(vcxo);
                freeTimestamps.addTail(ref);
                break;
            }
            v = v->getPrev();
        }
        // A walk can only pass more records than the list holds if the links and the count
        // disagree.
        if (visited > vcxoCount)
            reportListCorruption("vcxo", visited, vcxoCount);
        item = nextRef;
    }
    if (refVisited > refCount)
        reportListCorruption("ref", refVisited, refCount);
    return 0;
}

// Subtracts in 32 bits and reads the result as signed, so a wrap between the two counts still
// gives a small error: a VCXO count of 5 against a reference of 4294967291 gives 10.
int fpga_if::phaseErrorOf(dpll_timestamp *vcxo, dpll_timestamp *ref)
{
    return static_cast<int32_t>(static_cast<uint32_t>(vcxo->getCount()) - static_cast<uint32_t>(ref->getCount()));
}

// Chooses the gain set for the running mode; calibration states skip this loop filter and go to
// calibrationStep, and any other state does nothing.
int fpga_if::dpllUpdate(dpll_timestamp *vcxo, dpll_timestamp *ref)
{
    traceAbove(8, "dpllUpdate() vcxo = %d ref = %d offeset = %d\n", static_cast<int>(vcxo->getSeq()),
               static_cast<int>(ref->getSeq()), seqOffset);
    dpll_params *params = nullptr;
    switch (dpllState) {
    case DPLL_ENET:
        params = &enetDpllParams;
        break;
    case DPLL_GPS:
        params = &gpsDpllParams;
        break;
    case DPLL_PPS:
        params = &ppsDpllParams;
        break;
    case DPLL_CAL_SWEEP:
    case DPLL_CAL_SETTLE:
    case DPLL_CAL_BASE:
    case DPLL_CAL_MEASURE:
    case DPLL_CAL_OFFSET:
        calibrationStep(vcxo, ref);
        return 0;
    default:
        return 0;
    }
    // The phase error of the pair becomes the new DAC value at once.
    setDac(loopFilter(phaseErrorOf(vcxo, ref), params));
    return 0;
}

// Averages randomOrder draws, each scaled from rand() to about -32768..32767, then scales by
// randomGain and adds randomOffset, clamped to the mode's DAC limits. With order 2, draws of -1000
// and 3000, gain 0.5 and offset 32768, the value is 32768 + 0.5 * 1000 = 33268.
uint16_t fpga_if::randomDacValue(dpll_params *params)
{
    int g = 0;
    for (uint32_t i = 0; i < randomOrder; i++) {
        const double r = static_cast<double>(rand());
        g = truncateToInt32(g + (r * 65535.0 / 2147483648.0 - 32768.0));
    }
    // An order of 0 averages nothing: the test mode then writes its offset.
    double v = randomOffset;
    if (randomOrder != 0)
        v = randomOffset + randomGain * (g / static_cast<double>(randomOrder));
    if (logLoopFilter && globalTraceLevel >= 0) {
        printf("Rand: %10.4f\t", v);
        fflush(stdout);
    }
    // Written as a negated comparison so a NaN result returns the upper limit.
    if (!(v <= params->dacUpperLimit))
        return params->dacUpperLimit;
    if (v < params->dacLowerLimit)
        return params->dacLowerLimit;
    return truncateToUint16(v);
}

// Adds the raw error to the integrator, smooths it with the one-pole IIR of weight iir, and
// outputs 32768 + proportional * smoothed + integral * integrator. With iir 0.03125, a smoothed
// error of 0 and a new error of 64, the smoothed error becomes 2; then proportional 10, integral
// 0.5 and integrator 100 give 32768 + 20 + 50 = 32838.
uint16_t fpga_if::loopFilter(int error, dpll_params *params)
{
    const double k = params->iir;
    // The integrator takes the unsmoothed error; startPll and finishSweep preset it so the first
    // output equals the DAC offset.
    integrator += error;
    filteredError = k * error + (1.0 - k) * filteredError;
    // The extremes are reset to zero by startPll.
    if (filteredError > maxError)
        maxError = filteredError;
    if (filteredError < minError)
        minError = filteredError;

    uint16_t result;
    // In the random test mode the integrator and the smoothed error still advance, but the lock
    // flag and the alarm are left untouched.
    if (randomDac) {
        result = randomDacValue(params);
    } else {
        const double v = 32768.0 + params->proportional * filteredError + params->integral * integrator;
        // NaN, which only a broken state gives, counts as beyond the limits.
        if (!(v <= params->dacUpperLimit)) {
            result = params->dacUpperLimit;
            // Any clamped output counts as unlocked and raises the front-panel alarm; an output
            // within limits clears it.
            locked = 0;
            if (fpIf)
                fpIf->setAlarm(FERROW_DIGITAL_PLL_UNLOCKED);
        } else if (v < params->dacLowerLimit) {
            result = params->dacLowerLimit;
            locked = 0;
            if (fpIf)
                fpIf->setAlarm(FERROW_DIGITAL_PLL_UNLOCKED);
        } else {
            result = truncateToUint16(v);
            locked = 1;
            if (fpIf)
                fpIf->clearAlarm(FERROW_DIGITAL_PLL_UNLOCKED);
        }
    }
    if (logLoopFilter && globalTraceLevel >= 0) {
        // The columns are the error, its wrapped change since the previous update, the integrator,
        // the smoothed error and the DAC value.
        printf("%8d\t%8d\t%10.4f\t%10.4f\t%6d\n", error,
               static_cast<int>(static_cast<uint32_t>(error) - static_cast<uint32_t>(lastError)), integrator,
               filteredError, result);
        fflush(stdout);
    }
    lastError = error;
    return result;
}

// Derives the PI gains from natural frequency, damping and update rate: Kvco is the pull range in
// ppm times two pi spread over 65536 DAC counts, Kpfd is 50000000 / (cycleHz * 2pi), integral B =
// wn^2 / (Kvco * Kpfd * cycleHz) and proportional A = (2 * damping / wn) * B * cycleHz. Without a
// configuration, the Ethernet defaults (range 10 ppm, wn 0.0005, damping 0.5, 10.7666 Hz) give
// Kvco about 9.59e-10, Kpfd about 739110, B about 3.28e-5 and A about 0.71. A negative pull range
// makes both gains negative.
int fpga_if::computeDpllParameters(dpll_params *out, double wn, double damping, double iir, double cycleHz)
{
    const double minPpm = configuration ? configuration->vcxoMinPpm : -5.0;
    const double maxPpm = configuration ? configuration->vcxoMaxPpm : 5.0;
    const double range = maxPpm - minPpm;
    // Equal ppm limits give a VCXO without gain and a zero natural frequency
    // a loop without integral: both would divide by zero below or at the
    // integrator's preset.
    if (!std::isfinite(range) || range == 0.0 || !std::isfinite(wn) || !(wn > 0.0) || !(cycleHz > 0.0)) {
        reportError(kSource, "computeDpllParameters",
                    "Invalid DPLL parameters (vcxoMinPpm %f vcxoMaxPpm %f natural frequency %f)\n", minPpm, maxPpm,
                    wn);
        return -1;
    }

    const double kvco = ((range / 1000000.0 * 2) * kPi) / 65536.0;
    const double kpfd = 50000000.0 / (cycleHz * kTwoPi);
    const double b = 1.0 / ((kvco * kpfd / (wn * wn)) * cycleHz);
    const double a = ((2 * damping / wn) * b) * cycleHz;
    // The damping is not checked on entry, so the gains are checked again before they are stored.
    if (!std::isfinite(a) || !std::isfinite(b) || b == 0.0) {
        reportError(kSource, "computeDpllParameters", "Invalid DPLL gains (A %f B %f)\n", a, b);
        return -1;
    }

    uint16_t upper = 0xFFFF;
    uint16_t lower = 0;
    const double upperPpm = configuration ? configuration->vcxoUpperLimit : 0.0;
    const double lowerPpm = configuration ? configuration->vcxoLowerLimit : 0.0;
    // DAC limits apply only when both ppm limits are non-zero; otherwise the full 0..65535 range
    // is used.
    if (upperPpm != 0.0 && lowerPpm != 0.0) {
        const double offset = configuration->vcxoOffset;
        // Clamped before the conversion: a limit beyond the DAC's range is
        // the end of the range, never a wrapped 16-bit value.
        upper = truncateToUint16(offset + upperPpm / range * 65536.0);
        lower = truncateToUint16(offset + lowerPpm / range * 65536.0);
        // With a falling pull range the ppm limits map to DAC values in reverse order, so they are
        // swapped to keep lower below upper.
        if (lower > upper) {
            const uint16_t swap = lower;
            lower = upper;
            upper = swap;
        }
    }

    out->proportional = a;
    out->integral = b;
    out->iir = iir;
    out->dacUpperLimit = upper;
    out->dacLowerLimit = lower;

    traceAbove(0, "Computing DPLL Parameters\n");
    traceAbove(0, "  Natural Frequency:         %f rad/s\n", wn);
    traceAbove(0, "  Damping factor:            %f\n", damping);
    traceAbove(0, "  IIR constant:              %f\n", iir);
    traceAbove(0, "  Cycle:                     %f Hz\n", cycleHz);
    traceAbove(0, "  Kvco:                      %f\n", kvco);
    traceAbove(0, "  Kpfd:                      %f\n", kpfd);
    traceAbove(0, "  Proportional (A):              %f\n", a);
    traceAbove(0, "  Integral (B):                  %f\n", b);
    traceAbove(0, "  IIR Constant:                  %f\n", iir);
    traceAbove(0, "  DAC Upper Limit:           %d\n", upper);
    traceAbove(0, "  DAC Lower Limit:           %d\n", lower);
    return 0;
}

// Writes the same divider setting first to unit 8 and then to unit 0; nothing is written while the
// device is closed.
void fpga_if::programDivider(const fpga_fracdiv_t &setting)
{
    fpga_fracdiv_t unit = setting;
    unit.unit = 8;
    if (devIsOpen)
        ioctl(fd, FPGA_IOCTL_CONFIG_FRACDIV, &unit);
    unit.unit = 0;
    if (devIsOpen)
        ioctl(fd, FPGA_IOCTL_CONFIG_FRACDIV, &unit);
}

// Picks the reference by what the FPGA reports present, 10 MHz first, then 1 PPS, else Ethernet
// clock packets, computes that mode's gains, and restarts the loop from the calibrated DAC offset
// with empty edge lists. pfdStart and pfdRelease go to the registers written just before the
// strobe and interrupt enable.
int fpga_if::startPll(int pfdStart, int pfdRelease)
{
    traceAbove(0, "Starting PLL\n");
    ioctlValue(FPGA_IOCTL_DPLL_INT_ENABLE, 0);
    dpllState = DPLL_STOPPED;
    // Drained while stopped, so edges queued before the restart are not numbered under the new
    // sequence.
    handleFpgaEvents();

    uint32_t clocks = 0;
    ioctlRead(FPGA_IOCTL_GET_CLOCK_STATUS, &clocks);
    const ferrow_config *cfg = configuration;
    // The Ethernet settings are the fallback; the GPS branch keeps their divider and update rate
    // and changes only the reference, gain set and loop constants.
    int reference = kReferenceEthernet;
    const fpga_fracdiv_t *divider = &dpllFracdiv;
    dpll_params *params = &enetDpllParams;
    int state = DPLL_ENET;
    double wn = cfg ? cfg->enetDpllWn : 0.0005;
    double damping = cfg ? cfg->enetDpllDf : 0.5;
    double iir = cfg ? cfg->enetDpllIIR : 1.0 / 1224;
    double cycle = kPacketCycleHz;
    if (clocks & FPGA_CLOCK_10MHZ_PRESENT) {
        traceAbove(0, "Starting GPS locked DPLL\n");
        reference = kReferenceGps;
        params = &gpsDpllParams;
        state = DPLL_GPS;
        wn = cfg ? cfg->gpsDpllWn : 0.03;
        damping = cfg ? cfg->gpsDpllDf : 0.2;
        iir = cfg ? cfg->gpsDpllIIR : 0.03125;
    } else if (clocks & FPGA_CLOCK_1PPS_PRESENT) {
        traceAbove(0, "Starting 1 PPS locked DPLL\n");
        reference = kReferencePps;
        divider = &ppsFracdiv;
        params = &ppsDpllParams;
        state = DPLL_PPS;
        wn = cfg ? cfg->ppsDpllWn : 0.001;
        damping = cfg ? cfg->ppsDpllDf : 10.0;
        iir = cfg ? cfg->ppsDpllIIR : 0.03125;
        cycle = kPpsCycleHz;
    } else {
        traceAbove(0, "Starting Ethernet locked DPLL\n");
    }

    const uint16_t offset = cfg ? cfg->vcxoOffset : 32768;
    setReference(reference);
    // The DAC is set before the gains are computed, so on failure the VCXO stays at this value.
    setDac(offset);
    programDivider(*divider);
    if (computeDpllParameters(params, wn, damping, iir, cycle) != 0) {
        // Without sound gains the VCXO is better left at its calibrated
        // offset than steered; the alarm says the loop is not running.
        reportError(kSource, "startPll", "DPLL not started: the VCXO stays at DAC %d\n", offset);
        stopDpll();
        if (fpIf)
            fpIf->setAlarm(FERROW_DIGITAL_PLL_UNLOCKED);
        return -1;
    }
    // Makes integral * integrator equal offset - 32768, so with a smoothed error of zero the first
    // output is the offset itself.
    integrator = (offset - 32768) / params->integral;
    filteredError = 0.0;
    minError = 0.0;
    maxError = 0.0;
    // The state, and with it the handling of new edges, changes only once the gains are known to
    // be valid.
    dpllState = state;
    selectVcxoClock();
    if (state == DPLL_GPS && fpIf)
        fpIf->clearAlarm(FERROW_EXT_10MHZ_LOST);

    // Emptied so no edge from before the restart can pair under the new numbering that starts at
    // 0.
    vcxoTimestamps.deleteAll();
    refTimestamps.deleteAll();
    traceAbove(8, "VCXO list: 0x%08lx\n", traceAddr(&vcxoTimestamps));
    traceAbove(8, "REF list:  0x%08lx\n", traceAddr(&refTimestamps));
    vcxoSeq = 0;
    refSeq = 0;

    stopFifo();
    pulseFifoRead();
    ioctlValue(FPGA_IOCTL_SET_REG38, static_cast<uint32_t>(pfdStart));
    ioctlValue(FPGA_IOCTL_SET_REG3C, static_cast<uint32_t>(pfdRelease));
    ioctlValue(FPGA_IOCTL_CLOCK_STROBE, 0);
    ioctlValue(FPGA_IOCTL_DPLL_INT_ENABLE, 1);
    if (fpIf) {
        fpIf->clearAlarm(FERROW_EXT_10MHZ_LOST);
        fpIf->clearAlarm(FERROW_DIGITAL_PLL_UNLOCKED);
    }
    return 0;
}

int fpga_if::stopDpll()
{
    ioctlValue(FPGA_IOCTL_DPLL_INT_ENABLE, 0);
    selectExtClock();
    dpllState = DPLL_STOPPED;
    return 0;
}

int fpga_if::setReference(int ref)
{
    return ioctlValue(FPGA_IOCTL_SET_CLOCK_MODE, static_cast<unsigned long>(static_cast<unsigned>(ref)));
}

// Orders outside 0..RANDOM_DAC_MAX_ORDER are refused with -1 and change no setting.
int fpga_if::setRandomDac(int enable, int order, double offset, double gain)
{
    if (order < 0 || order > RANDOM_DAC_MAX_ORDER)
        return -1;
    randomDac = enable;
    randomOrder = static_cast<uint32_t>(order);
    randomOffset = offset;
    randomGain = gain;
    return 0;
}

// The logging takes effect only while globalTraceLevel is at least 0.
int fpga_if::setLoopFilterOutput(int on)
{
    logLoopFilter = on;
    return 0;
}

void fpga_if::printTimestampLists()
{
    traceAbove(-1, "DPLL Timestamp Lists:\n");
    traceAbove(-1, " Offset %d\n", seqOffset);
    traceAbove(-1, "  Contents of VCXO Timestamp List:\n");
    const LinkedList *lists[2] = {&vcxoTimestamps, &refTimestamps};
    for (int i = 0; i < 2; i++) {
        if (i == 1)
            traceAbove(-1, "  Contents of REF Timestamp List:\n");
        for (LinkedListItem *p = lists[i]->getHead(); p; p = p->getNext()) {
            int32_t count = 0;
            uint32_t seq = 0;
            uint32_t msb = 0;
            uint32_t lsb = 0;
            // The type is not needed, so no place is given for it.
            static_cast<dpll_timestamp *>(p)->get(&count, nullptr, &seq, &msb, &lsb);
            traceAbove(-1, "Time: %10d Seq: %d proc time: 0x%08x_%08x\n", count, static_cast<int>(seq), msb, lsb);
        }
    }
}
