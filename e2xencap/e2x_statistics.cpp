/*
 * Keeps counters that the relay's parts add to and writes them as a text block into a caller's
 * buffer, line by line, stopping at the first line that does not fit. Histogram and refusal lines
 * appear only for counts that are not 0.
 */
#include "e2xencap/e2x_statistics.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Appends one line at *n; false once a line did not fit, so none follows.
bool appendLine(char *buffer, int size, int *n, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
bool appendLine(char *buffer, int size, int *n, const char *fmt, ...)
{
    const int room = size - *n;
    if (room <= 0)
        return false;
    va_list ap;
    va_start(ap, fmt);
    const int len = vsnprintf(buffer + *n, static_cast<size_t>(room), fmt, ap);
    va_end(ap);
    if (len < 0)
        return false;
    // On truncation vsnprintf still writes room-1 characters and a terminator, so n moves onto the
    // terminator. Example: size 20, n at 10 and a 15-character line write 9 characters, and n
    // becomes 19.
    if (len >= room) {
        *n += room - 1;
        return false;
    }
    *n += len;
    return true;
}

} // namespace

void e2x_statistics::addTransmissionCount(uint32_t transmissions, uint32_t k)
{
    if (transmissions < E2X_TX_HISTOGRAM_SIZE)
        txHistogram[transmissions] += k;
}

void e2x_statistics::clear()
{
    packetCount = 0;
    segmentCount = 0;
    retransmitCount = 0;
    for (uint64_t &entry : txHistogram)
        entry = 0;
    refusedFar = 0;
    refusedDuplicates = 0;
    refusedNoRoom = 0;
    lateRetransmissions = 0;
}

int e2x_statistics::print(int size, char *buffer) const
{
    int n = 0;
    // A null or empty buffer gets nothing written, not even a terminator.
    if (!buffer || size <= 0)
        return 0;
    buffer[0] = '\0';
    if (!appendLine(buffer, size, &n, "  E2X Statistics\n") ||
        !appendLine(buffer, size, &n, "    E2X Packet Count:                  %lld packets\n",
                    static_cast<long long>(packetCount)) ||
        !appendLine(buffer, size, &n, "    Segment Count:                     %lld segment\n",
                    static_cast<long long>(segmentCount)) ||
        !appendLine(buffer, size, &n, "    Retransmit Count:                  %lld segment\n",
                    static_cast<long long>(retransmitCount)))
        return n;
    // One line per number of transmissions that has occurred; indices with a count of 0 are
    // skipped.
    for (unsigned i = 0; i < E2X_TX_HISTOGRAM_SIZE; i++) {
        if (txHistogram[i] != 0 &&
            !appendLine(buffer, size, &n, "      %d transmissions per segment:   %lld segment\n", static_cast<int>(i),
                        static_cast<long long>(txHistogram[i])))
            return n;
    }
    const struct {
        const char *format;
        uint64_t count;
    } refusals[] = {
        {"    Refused Far From Stream:           %lld packets\n", refusedFar},
        {"    Refused Duplicates:                %lld packets\n", refusedDuplicates},
        {"    Refused For Want Of Room:          %lld packets\n", refusedNoRoom},
        {"    Late Retransmissions Dropped:      %lld segment\n", lateRetransmissions},
    };
    // Stops at the first refusal line that does not fit; n then ends on the terminator.
    for (const auto &r : refusals) {
        if (r.count != 0 && !appendLine(buffer, size, &n, r.format, static_cast<long long>(r.count)))
            break;
    }
    return n;
}
