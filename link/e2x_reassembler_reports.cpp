/*
 * Constructs eight limited_report members, each tagged with the shared source name and the
 * reassembler function it reports from. service and restart pass through forAll to every one of
 * them in turn.
 */
#include "link/e2x_reassembler_reports.h"

namespace {

const char kSource[] = "e2x_reassembler";

} // namespace

e2x_reassembler_reports::e2x_reassembler_reports()
    : version(kSource, "reassembleSegPacket"), farAhead(kSource, "checkRetransmission"),
      badLength(kSource, "createE2XPacket"), malformed(kSource, "createE2XPacket"),
      timedOut(kSource, "checkActiveReassembly"), tooLong(kSource, "reassembleSegPacket"),
      strays(kSource, "reassembleSegPacket"), evicted(kSource, "reassembleSegPacket")
{
}

namespace {

template <typename Each>
void forAll(e2x_reassembler_reports &r, Each each)
{
    // A member missing from this array would never be serviced or restarted.
    limited_report *const all[] = {&r.version, &r.farAhead, &r.badLength, &r.malformed,
                                   &r.timedOut, &r.tooLong, &r.strays, &r.evicted};
    for (limited_report *one : all)
        each(*one);
}

} // namespace

void e2x_reassembler_reports::service()
{
    forAll(*this, [](limited_report &r) { r.service(); });
}

void e2x_reassembler_reports::restart()
{
    forAll(*this, [](limited_report &r) { r.restart(); });
}
