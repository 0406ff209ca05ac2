// VCXO calibration of fpga_if against an external 10 MHz: a sweep of the
// DAC over 64 values measures the phase drift at each, a line through the
// drifts gives the pull range in ppm, and a loop closed on the reference
// finds the DAC value that puts the VCXO on frequency. The three results
// go into the configuration for "ferrow.cal".
#include <sys/ioctl.h>

#include <cmath>
#include <cstdio>

#include "config/ferrow_config.h"
#include "core/error_report.h"
#include "core/trace.h"
#include "hwif/cal_point.h"
#include "hwif/fpga_if.h"
#include "hwif/numeric_conversion.h"

namespace {

const char kSource[] = "fpga_if";

// One edge every tenth of a second.
const fpga_fracdiv_t calFracdiv = {0, 500000, 0, 441, 1, 10, {0, 0}};
// Fixed gains for the offset phase, for a VCXO whose frequency rises with
// its DAC; never computed from the configuration.
const double kCalProportional = 16.9623;
const double kCalIntegral = 1.9275;
dpll_params calDpllParams = {kCalProportional, kCalIntegral, 0.11790853834680438, 0, 0};

const uint32_t kLastSweepLevel = 6;
const int kOffsetUpdates = 900;
const int kOffsetAveragedFrom = 850;
const double kOffsetAveraged = 50.0;

// A VCXO pulled over this many ppm end to end, its frequency rising or
// falling with its DAC. A fit outside it comes from a missing reference or
// a broken board, and saving it would steer the loop wrong at every start.
const double kMinPullRangePpm = 1.0;
const double kMaxPullRangePpm = 200.0;

// Calibration state, kept for the process.
uint16_t calDac = 0;
int calBaseError = 0;
int calUpdates = 0;
double calDacSum = 0.0;

bool traceOn()
{
    return globalTraceLevel >= 0;
}

} // namespace

int fpga_if::startCalibration()
{
    if (traceOn())
        printf("Starting Calibration\n");
    uint32_t clocks = 0;
    ioctlRead(FPGA_IOCTL_GET_CLOCK_STATUS, &clocks);
    if (!(clocks & FPGA_CLOCK_10MHZ_PRESENT)) {
        if (traceOn())
            printf("External 10 MHz required for calibration is not present. Exiting calibration ...\n");
        fflush(stdout);
        return -1;
    }
    fflush(stdout);

    programDivider(calFracdiv);
    setReference(0);
    calDpllParams.dacUpperLimit = 0xFFFF;
    calDpllParams.dacLowerLimit = 0;
    vcxoTimestamps.deleteAll();
    refTimestamps.deleteAll();
    calPoints.deleteAll();
    dpllState = DPLL_CAL_SWEEP;
    vcxoSeq = 0;
    refSeq = 0;
    seqOffset = 0;
    calLevel = 0;
    calStep = 1;
    ioctlValue(FPGA_IOCTL_SET_REG38, 0);
    ioctlValue(FPGA_IOCTL_SET_REG3C, 0);
    ioctlValue(FPGA_IOCTL_CLOCK_STROBE, 0);
    ioctlValue(FPGA_IOCTL_DPLL_INT_ENABLE, 1);
    return 0;
}

int fpga_if::stopCalibration()
{
    dpllState = DPLL_STOPPED;
    ioctlValue(FPGA_IOCTL_DPLL_INT_ENABLE, 0);
    return 0;
}

void fpga_if::calibrationStep(dpll_timestamp *vcxo, dpll_timestamp *ref)
{
    const int e = phaseErrorOf(vcxo, ref);
    switch (dpllState) {
    case DPLL_CAL_SWEEP:
        calDac = static_cast<uint16_t>((static_cast<uint32_t>(calStep) * 65535u) >> calLevel);
        if (traceOn())
            printf("%5d\t%5d\t%5d\t", calLevel, calStep, calDac);
        ioctlValue(FPGA_IOCTL_DPLL_INT_ENABLE, 0);
        ioctlValue(FPGA_IOCTL_CLOCK_STROBE, 0);
        seqOffset = 0;
        ioctlValue(FPGA_IOCTL_DPLL_INT_ENABLE, 1);
        setDac(calDac);
        calStep += 2;
        if (static_cast<uint32_t>(calStep) > (1u << calLevel)) {
            calLevel += 1;
            calStep = 1;
        }
        dpllState = DPLL_CAL_SETTLE;
        break;
    case DPLL_CAL_SETTLE:
        dpllState = DPLL_CAL_BASE;
        break;
    case DPLL_CAL_BASE:
        calBaseError = e;
        if (traceOn())
            printf("%5d", e);
        dpllState = DPLL_CAL_MEASURE;
        break;
    case DPLL_CAL_MEASURE: {
        const int drift = static_cast<int>(static_cast<uint32_t>(e) - static_cast<uint32_t>(calBaseError));
        if (traceOn())
            printf("\t%5d\t%5d\n", e, drift);
        dpllState = DPLL_CAL_SWEEP;
        cal_point *point = new cal_point();
        point->dac = static_cast<double>(calDac);
        point->drift = -static_cast<double>(drift);
        calPoints.addTail(point);
        if (calLevel > kLastSweepLevel)
            finishSweep();
        break;
    }
    case DPLL_CAL_OFFSET:
        calDac = loopFilter(e, &calDpllParams);
        setDac(calDac);
        calUpdates += 1;
        if (calUpdates > kOffsetAveragedFrom)
            calDacSum += calDac;
        if (calUpdates == kOffsetUpdates)
            finishOffset();
        break;
    default:
        break;
    }
    fflush(stdout);
}

void fpga_if::finishSweep()
{
    double a = 0.0;
    double b = 0.0;
    fitLine(&calPoints, &a, &b);
    if (traceOn()) {
        printf("Finished gain calibration (y=%f+(%f)*x)\n", a, b);
        printf("  Estimated Zero Offset:    %f DAC counts\n", -(a / b));
    }
    const double minPpm = (a * 20.0) * 0.01;
    const double maxPpm = ((b * 65535.0 + a) * 20.0) * 0.01;
    if (traceOn())
        printf("  PPM Frequency deviation:  %.2f ppm -> %.2f ppm (delta %.2f ppm)\n", minPpm, maxPpm,
               maxPpm - minPpm);

    const double pullRange = maxPpm - minPpm;
    const double pullSize = std::fabs(pullRange);
    if (!(pullSize >= kMinPullRangePpm && pullSize <= kMaxPullRangePpm)) {
        reportError(kSource, "calibrationStep",
                    "Calibration failed: pull range %.2f ppm -> %.2f ppm is not plausible; keeping vcxoMinPpm %.2f, "
                    "vcxoMaxPpm %.2f and vcxoOffset %d\n",
                    minPpm, maxPpm, configuration ? configuration->vcxoMinPpm : 0.0,
                    configuration ? configuration->vcxoMaxPpm : 0.0, configuration ? configuration->vcxoOffset : 0);
        setDac(configuration ? configuration->vcxoOffset : 32768);
        stopCalibration();
        return;
    }
    if (configuration) {
        configuration->vcxoMinPpm = minPpm;
        configuration->vcxoMaxPpm = maxPpm;
    }
    // The running loop takes the sign of its gains from this pull range;
    // the offset phase steers the same way, or it would run to a DAC end.
    const double pullSign = pullRange < 0.0 ? -1.0 : 1.0;
    calDpllParams.proportional = pullSign * kCalProportional;
    calDpllParams.integral = pullSign * kCalIntegral;
    const uint16_t offset = configuration ? configuration->vcxoOffset : 32768;
    integrator = (offset - 32768) / calDpllParams.integral;
    filteredError = 0.0;
    calDacSum = 0.0;
    dpllState = DPLL_CAL_OFFSET;
    calUpdates = 0;
    setDac(offset);
    ioctlValue(FPGA_IOCTL_CLOCK_STROBE, 0);
}

void fpga_if::finishOffset()
{
    calDacSum /= kOffsetAveraged;
    const uint32_t offset = truncateToUint32(calDacSum);
    if (traceOn())
        printf("Finished offset calibration (offset = %d)\n", offset);
    if (configuration)
        configuration->vcxoOffset = static_cast<unsigned short>(offset);
    stopCalibration();
}

void fpga_if::fitLine(LinkedList *points, double *a, double *b)
{
    double n = 0.0;
    double sumX = 0.0;
    double sumY = 0.0;
    double sumXX = 0.0;
    double sumXY = 0.0;
    for (LinkedListItem *p = points->getHead(); p; p = p->getNext()) {
        const cal_point *point = static_cast<cal_point *>(p);
        n += 1.0;
        sumX += point->dac;
        sumY += point->drift;
        sumXX += point->dac * point->dac;
        sumXY += point->dac * point->drift;
    }
    double meanX = 0.0;
    double meanY = 0.0;
    if (n != 0.0) {
        meanX = sumX / n;
        meanY = sumY / n;
    }
    const double sxx = sumXX - (n * meanX) * meanX;
    const double sxy = sumXY - (n * meanX) * meanY;
    // Rounding can leave a spread of one DAC value just off zero; that is
    // still no slope.
    double slope = 0.0;
    if (sxx > 0.0)
        slope = sxy / sxx;
    *b = slope;
    *a = meanY - slope * meanX;
}
