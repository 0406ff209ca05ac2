/*
 * Builds the link's four rate-limited reports and services them together. Only invalidRead and
 * crcError get a source and a method name; the test shows those two are also written to the error
 * log.
 */
#include "link/vrl_if_reports.h"

namespace {

const char kSource[] = "vrl_if";

} // namespace

vrl_if_reports::vrl_if_reports()
    : foreignSource(nullptr, nullptr), invalidRead(kSource, "readSegPacket"), crcError(kSource, "handlePacket"),
      seqError(nullptr, nullptr)
{
}

void vrl_if_reports::service()
{
    limited_report *const all[] = {&foreignSource, &invalidRead, &crcError, &seqError};
    for (limited_report *r : all)
        r->service();
}
