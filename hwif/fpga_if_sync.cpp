// Start-up synchronisation of fpga_if on the exporter's clock packets: fits
// of arrival time over clock count decide where a future clock count falls
// on the 50 MHz time base, and the loop starts there. Once the loop runs on
// Ethernet, each packet is checked against a fit over the previous burst
// before it becomes a reference edge. Every packet goes to the clock log.
#include <cmath>
#include <cstdio>

#include "config/ferrow_config.h"
#include "core/error_report.h"
#include "core/trace.h"
#include "hwif/fpga_if.h"
#include "hwif/numeric_conversion.h"

namespace {

const char kSource[] = "fpga_if";

const int64_t kPeriodCounts = 4643900;  // one clock-packet period, 50 MHz counts
// About two thirds of kPeriodCounts: the loop start must be at least this far ahead of the current
// time.
const int64_t kMinLeadCounts = 3095933;
// The burst fit that screens Ethernet packets is renewed every 512 packets.
const uint32_t kBurstPackets = 512;
// A burst fit over fewer points is not trusted, and every packet is accepted.
const uint32_t kMinBurstPoints = 256;
// The ring is allocated once; a setting far beyond any useful log must not
// size it (about 1.7 hours of packets).
const uint32_t kMaxClockLogEntries = 65536;

// One synchronisation's working values, kept for the process: entry [2] of
// the histories carries the last accepted fit into the next synchronisation.
uint32_t syncFirstCount = 0;
uint64_t syncFirstTime = 0;
int syncWindow = 0;
int64_t slopeHistory[3] = {0, 0, 0};
int64_t offsetHistory[3] = {0, 0, 0};
// The last fit of the total accumulator, for the traces.
int64_t totalIntercept = 0;
int64_t totalSlope = 0;
int64_t totalVariance = 0;

// Compares only the low 32 bits, as a signed distance, so values that wrapped apart still compare
// close: 0x100000005 against 0xFFFFFFFE gives 7.
int32_t low32Difference(int64_t a, int64_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(a)) -
                                static_cast<uint32_t>(static_cast<uint64_t>(b)));
}

// Returns the magnitude unsigned, so INT32_MIN gives 2147483648 instead of overflowing.
uint32_t absolute(int32_t v)
{
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

// 50000 counts make one millisecond.
double countsToMs(double counts)
{
    return counts / 50000000.0 * 1000.0;
}

// A zero or negative variance gives a deviation of 0.
double rootOf(int64_t variance)
{
    return variance > 0 ? std::sqrt(static_cast<double>(variance)) : 0.0;
}

} // namespace

// In AM mode with a positive amNData2Clk the period is (92878 / amNData2Clk) * 50 in integer
// arithmetic: 2321950 counts for amNData2Clk 2, half the default.
int64_t fpga_if::clockPeriod() const
{
    if (configuration && configuration->ferrowMode == FERROW_MODE_AM && configuration->amNData2Clk > 0)
        return static_cast<int64_t>((92878 / configuration->amNData2Clk) * 50);
    return kPeriodCounts;
}

// Zeroing syncPackets makes the next clock packet restart the fits through syncFirstPacket.
int fpga_if::startSync()
{
    stopFifo();
    pulseFifoRead();
    if (globalTraceLevel > 0) {
        traceAbove(0, "Buffer depth: %d\n", getBufferDepth());
        traceAbove(0, "HW Fifo: %d\n", getHwFifoCount());
    }
    dpllState = DPLL_STARTUP_SYNC;
    syncStatus = 0;
    syncDone = 0;
    firstSeqBase = 0;
    syncPackets = 0;
    windowPackets = 0;
    return 0;
}

// Derives the first sequence number from firstSeqBase and fifoInitThreshold: with base 1000 and
// threshold 8 it is 996, or 983 in AM mode. The value is written even before synchronisation, but
// the return value is 1 only once it is done.
int fpga_if::getFirstSeqNumber(int *first)
{
    const int threshold = configuration ? configuration->fifoInitThreshold : 0;
    const uint32_t base = static_cast<uint32_t>(firstSeqBase);
    uint32_t number;
    if (configuration && configuration->ferrowMode == FERROW_MODE_AM)
        number = base - 2u * static_cast<uint32_t>(threshold) - 1u;
    else
        number = base - static_cast<uint32_t>(threshold) + 4u;
    if (first)
        *first = static_cast<int>(number);
    if (syncDone)
        traceAbove(0, "First Sequence number: %d\n", static_cast<int>(number));
    return syncDone;
}

// Every fit is in counts and time since this packet. Entries [0] and [1] of the histories are
// seeded three accuracies apart, so syncConverged cannot pass while both seeds remain.
void fpga_if::syncFirstPacket(uint32_t clockCount, uint64_t now)
{
    const uint32_t slopeAccuracy = configuration->syncSlopeAccuracy * 50u;
    const uint32_t offsetAccuracy = configuration->syncOffsetAccuracy * 50u;
    syncFirstCount = clockCount;
    syncFirstTime = now;
    burstRefCount = clockCount;
    prevRefCount = clockCount;
    burstRefTime = now;
    prevRefTime = now;
    windowFit.clear();
    burstFit.clear();
    totalFit.clear();
    syncWindow = static_cast<int>(configuration->syncWindowSize);
    slopeHistory[0] = 3 * static_cast<int64_t>(slopeAccuracy);
    slopeHistory[1] = 6 * static_cast<int64_t>(slopeAccuracy);
    offsetHistory[0] = 3 * static_cast<int64_t>(offsetAccuracy);
    offsetHistory[1] = 6 * static_cast<int64_t>(offsetAccuracy);
    totalIntercept = 0;
    totalSlope = 0;
    totalVariance = 0;
}

// Returns 1 when a window was evaluated (accepted or not), else 0.
int fpga_if::evaluateWindow(int64_t *windowSlope, int64_t *windowVariance)
{
    if (windowPackets != syncWindow)
        return 0;
    windowPackets = 0;

    int64_t intercept = 0;
    const uint32_t maxSlopeError = configuration->syncMaxSlopeError * 50u;
    const uint32_t maxJitter = configuration->syncMaxClockJitter * 50u;
    bool accepted = windowFit.compute(&intercept, windowSlope, windowVariance) == 1;
    if (accepted) {
        const int32_t slopeError = low32Difference(*windowSlope, clockPeriod());
        // The variance is in squared counts, so it is held against the squared jitter limit;
        // settings times 50 are microseconds at 50 MHz.
        const int64_t jitterLimit = static_cast<int64_t>(maxJitter) * static_cast<int64_t>(maxJitter);
        accepted = static_cast<int64_t>(absolute(slopeError)) < static_cast<int64_t>(maxSlopeError) &&
                   *windowVariance < jitterLimit;
    } else {
        *windowSlope = 0;
        *windowVariance = 0;
    }

    if (accepted) {
        totalFit.merge(windowFit.getAccumulator());
        totalFit.compute(&totalIntercept, &totalSlope, &totalVariance);
        windowFit.clear();
        slopeHistory[0] = slopeHistory[1];
        slopeHistory[1] = slopeHistory[2];
        offsetHistory[0] = offsetHistory[1];
        offsetHistory[1] = offsetHistory[2];
        offsetHistory[2] = totalIntercept;
        slopeHistory[2] = totalSlope;
    } else {
        syncWindow += 4;
        windowFit.clear();
        totalFit.compute(&totalIntercept, &totalSlope, &totalVariance);
    }
    return 1;
}

bool fpga_if::syncConverged() const
{
    const uint32_t slopeAccuracy = configuration->syncSlopeAccuracy * 50u;
    const uint32_t offsetAccuracy = configuration->syncOffsetAccuracy * 50u;
    // Converged once the last three total fits agree pairwise within the slope and offset
    // accuracies and enough packets have been seen for the FIFO threshold and the configured
    // minimum.
    return absolute(low32Difference(slopeHistory[0], slopeHistory[1])) < slopeAccuracy &&
           absolute(low32Difference(slopeHistory[1], slopeHistory[2])) < slopeAccuracy &&
           absolute(low32Difference(offsetHistory[0], offsetHistory[1])) < offsetAccuracy &&
           absolute(low32Difference(offsetHistory[1], offsetHistory[2])) < offsetAccuracy &&
           syncPackets >= configuration->fifoInitThreshold &&
           static_cast<uint32_t>(syncPackets) >= configuration->minSyncPackets;
}

void fpga_if::startLoopAt(int64_t start, uint64_t now)
{
    traceAbove(-1, "clockcount: %d\n", syncPackets);
    const int64_t elapsed = static_cast<int64_t>(now - syncFirstTime);
    // The start is measured from the first sync packet; with start 10000000 and 6000000 counts
    // elapsed the lead is 4000000, enough against the default 3095933.
    const int64_t lead = start - elapsed;
    int64_t minLead = kMinLeadCounts;
    if (configuration->ferrowMode == FERROW_MODE_AM && configuration->amNData2Clk > 0)
        minLead = static_cast<int64_t>(((92878 / configuration->amNData2Clk) * 1600) / 3);
    // A start too close or in the past is skipped; the state stays in start-up sync, so a later
    // packet tries again.
    if (lead > minLead) {
        syncDone = 1;
        const uint64_t absoluteStart = static_cast<uint64_t>(start) + syncFirstTime;
        const uint32_t t = static_cast<uint32_t>(absoluteStart);
        // The PFD start and release registers both receive the low 32 bits of the start time, and
        // startPll moves the state out of start-up sync.
        startPll(static_cast<int>(t), static_cast<int>(t));
        traceAbove(-1, "Starting PFD at %lld + %d * %lld = %llu => Releasing PFD at %llu Current PFD: %llu\n",
                   static_cast<long long>(totalIntercept),
                   static_cast<int>(static_cast<uint32_t>(firstSeqBase) - syncFirstCount),
                   static_cast<long long>(totalSlope), static_cast<unsigned long long>(start),
                   static_cast<unsigned long long>(absoluteStart), static_cast<unsigned long long>(getPfdCount()));
    } else {
        traceAbove(-1, "Starting in the past: skipping current %llu initial %llu finish %llu, %llu.\n",
                   static_cast<unsigned long long>(start), static_cast<unsigned long long>(now),
                   static_cast<unsigned long long>(syncFirstTime), static_cast<unsigned long long>(elapsed));
    }
}

void fpga_if::traceWindow(int64_t windowSlope, int64_t windowVariance)
{
    if (globalTraceLevel < 0)
        return;
    printf("W(%d): b=%f\t j=%f\t ", syncWindow, countsToMs(static_cast<double>(windowSlope)),
           countsToMs(rootOf(windowVariance)));
    printf("A: a=%f b=%f\t j=%f\n", countsToMs(static_cast<double>(totalIntercept)),
           countsToMs(static_cast<double>(totalSlope)), countsToMs(rootOf(totalVariance)));
    fflush(stdout);
}

// Every 512 packets the burst fit is recomputed and restarted, and the old reference point becomes
// the one the new fit is measured from. Each packet is predicted from that fit and becomes a
// reference edge only if it lies within the jitter limit of the prediction.
void fpga_if::ethernetLockedPacket(uint32_t clockCount, uint64_t now)
{
    // The sync path leaves burstPackets at 0, so the first packet after the loop starts fits the
    // samples gathered during synchronisation.
    if (static_cast<uint32_t>(burstPackets) % kBurstPackets == 0) {
        burstFit.compute(&burstIntercept, &burstSlope, &burstVariance);
        burstPoints = burstFit.getCount();
        burstFit.clear();
        prevRefCount = burstRefCount;
        prevRefTime = burstRefTime;
        burstRefCount = clockCount;
        burstRefTime = now;
        clockJitter = static_cast<int64_t>(rootOf(burstVariance));
        traceAbove(3, "Burst: %lld %lld %lld\n", static_cast<long long>(burstIntercept),
                   static_cast<long long>(burstSlope), static_cast<long long>(burstVariance));
    }
    burstPackets++;

    const uint64_t sinceRef = static_cast<uint64_t>(clockCount) - prevRefCount;
    // Wrapping unsigned arithmetic; only the low 32 bits of the prediction are compared with the
    // arrival time.
    const int64_t prediction = static_cast<int64_t>(static_cast<uint64_t>(burstIntercept) +
                                                    sinceRef * static_cast<uint64_t>(burstSlope) + prevRefTime);
    const int32_t d = static_cast<int32_t>(absolute(low32Difference(prediction, static_cast<int64_t>(now))));
    traceAbove(3, "s: %15lld c: %15lld d: %15d / %15lld\n", static_cast<long long>(prediction),
               static_cast<long long>(now), d, static_cast<long long>(clockJitter));

    const uint32_t maxJitter = configuration->syncMaxClockJitter * 50u;
    if (static_cast<uint32_t>(d) < maxJitter || burstPoints < kMinBurstPoints) {
        // Puts the packet in the loop's numbering: with seqOffset 1000, clock count 1005 becomes
        // reference 5, the partner of the VCXO edge signalled as tick 1005.
        uint32_t seq = clockCount - static_cast<uint32_t>(seqOffset);
        if (configuration->ferrowMode == FERROW_MODE_AM && configuration->amNData2Clk > 0)
            seq /= static_cast<uint32_t>(configuration->amNData2Clk);
        // The low 32 bits of the arrival time are the count, matching phaseErrorOf's 32-bit
        // difference.
        addTimestamp(static_cast<int32_t>(static_cast<uint32_t>(now)), dpll_timestamp::TYPE_REF, seq, 0, 0);
        matchTimestamp();
        // Only accepted packets feed the next burst fit.
        burstFit.addSample(static_cast<uint64_t>(clockCount) - burstRefCount, now - burstRefTime);
    } else {
        traceAbove(0, "discarding clock packet\n");
    }
}

// Every packet is timestamped with the PFD count plus the configured receive offset and logged.
// During start-up sync it feeds the window fit and can start the loop; once the loop runs on
// Ethernet it becomes a reference edge; without a configuration it is only logged.
int fpga_if::setClockPulse(int firstClock, int clockSeq)
{
    const uint32_t clockCount = static_cast<uint32_t>(clockSeq);
    traceAbove(0, "fpga_if::setClockPulse(%d, %d) ...\n", firstClock, clockSeq);
    const int rxOffset = configuration ? configuration->clockPacketRxOffset : 0;
    const uint64_t now = getPfdCount() + static_cast<uint64_t>(static_cast<int64_t>(rxOffset));

    if (!configuration) {
        logClock(clockCount, now);
        return 0;
    }
    if (dpllState != DPLL_STARTUP_SYNC) {
        syncPackets = 0;
        windowPackets = 0;
        if (dpllState == DPLL_ENET)
            ethernetLockedPacket(clockCount, now);
        logClock(clockCount, now);
        return 0;
    }

    if (syncPackets == 0)
        syncFirstPacket(clockCount, now);
    const uint32_t x = clockCount - syncFirstCount;
    const uint64_t y = now - syncFirstTime;
    traceAbove(8, "%lld %lld %lld %lld\n", static_cast<long long>(clockCount), static_cast<long long>(syncFirstCount),
               static_cast<long long>(x), static_cast<long long>(y));
    windowFit.addSample(x, y);
    windowPackets++;

    int64_t windowSlope = 0;
    int64_t windowVariance = 0;
    const int evaluated = evaluateWindow(&windowSlope, &windowVariance);

    bool start = false;
    int64_t startAt = 0;
    if (syncConverged()) {
        int64_t a = 0;
        int64_t b = 0;
        int64_t v = 0;
        if (totalFit.compute(&a, &b, &v) == 1) {
            totalIntercept = a;
            totalSlope = b;
            totalVariance = v;
        }
        // With clock count 5000, a delay of 20 and a first count of 4000, firstSeqBase is 5020 and
        // the start lies 1020 fitted periods after the fit's intercept.
        firstSeqBase = static_cast<int>(clockCount + configuration->startupPacketDelay);
        const uint32_t ahead = static_cast<uint32_t>(firstSeqBase) - syncFirstCount;
        startAt = static_cast<int64_t>(static_cast<uint64_t>(totalIntercept) +
                                       static_cast<uint64_t>(ahead) * static_cast<uint64_t>(totalSlope));
        seqOffset = firstSeqBase;
        syncStatus = 1;
        start = true;
    }
    // Checked after convergence, so reaching the packet limit overrides a converged start on the
    // same packet.
    if (static_cast<uint32_t>(syncPackets) >= configuration->maxSyncPackets) {
        reportError(kSource, "setClockPulse", "Sync giving up ... starting arbitrarily\n");
        firstSeqBase = static_cast<int>(clockCount + 10u);
        // y is the time since the first packet, so the start lies ten periods after now.
        startAt = static_cast<int64_t>(y) + 10 * clockPeriod();
        seqOffset = firstSeqBase;
        syncStatus = 2;
        start = true;
    }
    if (start)
        startLoopAt(startAt, now);
    if (evaluated)
        traceWindow(windowSlope, windowVariance);

    syncPackets++;
    burstFit.addSample(static_cast<uint64_t>(clockCount) - burstRefCount, now - burstRefTime);
    burstPackets = 0;
    logClock(clockCount, now);
    return 0;
}

// Sized only on the first call, from the configuration of that moment; later calls just report
// whether the log has entries.
bool fpga_if::allocateClockLog()
{
    if (clockLogAllocated)
        return clockLogEntries != 0;
    clockLogAllocated = 1;
    uint32_t entries = configuration ? configuration->clockLogSize : 0;
    if (entries > kMaxClockLogEntries) {
        reportError(kSource, "logClock", "clockLogSize %u is too large, logging the last %u clock packets\n",
                    entries, kMaxClockLogEntries);
        entries = kMaxClockLogEntries;
    }
    clockLogEntries = entries;
    clockLogIndex = 0;
    if (entries == 0)
        return false;
    clockLog = new clock_log_entry[entries]();
    return true;
}

// The log is a ring: once full, each packet overwrites the oldest entry.
void fpga_if::logClock(uint32_t clockCount, uint64_t time)
{
    // A log of no entries logs nothing.
    if (!allocateClockLog())
        return;
    clockLog[clockLogIndex].clockCount = clockCount;
    clockLog[clockLogIndex].time = time;
    clockLogIndex = (clockLogIndex + 1) % clockLogEntries;
}

// Overwrites the file with the whole ring, oldest entry first starting at the write index; entries
// never written print as zeros.
int fpga_if::writeClockLog()
{
    FILE *f = fopen("/tmp/clocklog.txt", "w");
    if (!f) {
        reportError(kSource, "writeClockLog", "Cannot open /tmp/clocklog.txt for writing.\n");
        return -1;
    }
    for (uint32_t i = 0; i < clockLogEntries; i++) {
        const clock_log_entry &e = clockLog[(clockLogIndex + i) % clockLogEntries];
        fprintf(f, "%d, %lld\n", static_cast<int>(e.clockCount), static_cast<long long>(e.time));
    }
    fclose(f);
    return 0;
}
