/*
 * Builds the receive link's rate-limited reports and services them each pass. The errors carry the
 * source and method names they are printed under; the trace-only reports are built with null
 * names.
 */
#include "hdp/ferrow_hdp_reports.h"

namespace {

const char kSource[] = "ferrow_hdp";
const char kReceive[] = "receiveHDPPackets";
const char kDlmx[] = "handleDlmx2Dlmx";

} // namespace

ferrow_hdp_reports::ferrow_hdp_reports()
    : openFailed(kSource, "openConnections"), payloadSize(kSource, kReceive), dlmxLength(kSource, kReceive),
      linkDisabled(kSource, kReceive), badType(kSource, kReceive), farSequence(kSource, kReceive),
      stall(kSource, kReceive),
      emptyRead(nullptr, nullptr), crcError(nullptr, nullptr), discarded(nullptr, nullptr),
      registration(nullptr, nullptr), granted(nullptr, nullptr), denied(kSource, kDlmx), pingRequest(nullptr, nullptr),
      pingResponse(nullptr, nullptr), shortPing(kSource, kDlmx), bigPing(kSource, kDlmx), unknownDlmx(nullptr, nullptr),
      foreignSource(nullptr, nullptr), refusedConnection(kSource, kReceive), unregistered(kSource, kReceive)
{
}

// Every report must be listed in this array; one left out is never serviced, so its interval would
// never close.
void ferrow_hdp_reports::service()
{
    limited_report *const all[] = {
        &openFailed,   &payloadSize, &dlmxLength,  &linkDisabled,  &badType,           &farSequence,
        &stall,        &emptyRead,   &crcError,    &discarded,     &registration,      &granted,
        &denied,       &pingRequest, &pingResponse, &shortPing,    &bigPing,           &unknownDlmx,
        &foreignSource, &refusedConnection, &unregistered,
    };
    for (limited_report *r : all)
        r->service();
}
