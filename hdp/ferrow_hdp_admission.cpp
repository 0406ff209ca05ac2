// Who may feed the link: the exporter filter's refusals, counted and
// reported, and over TCP the newcomer that waits while a registered
// connection is held. A newcomer takes the link only with a registration
// that will be granted, so a stray client cannot end the exporter's stream;
// an exporter that restarted registers first and so takes its link back.
#include <cstdio>

#include "hdp/dlmx.h"
#include "hdp/ferrow_hdp.h"
#include "link/vrl_stats.h"

namespace {

struct dottedAddress {
    explicit dottedAddress(const uint8_t ip[4])
    {
        snprintf(text, sizeof(text), "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    }
    char text[16];
};

} // namespace

void ferrow_hdp::noteRefusals()
{
    const uint32_t refused = sock.refusedCount - refusedSeen;
    refusedSeen = sock.refusedCount;
    const dottedAddress from(sock.refusedFrom);
    if (sock.type == OSA_TCP_SERVER) {
        if (stats)
            stats->refusedConnections += refused;
        reports.refusedConnection.error("Refused TCP connection from %s: not the exporter\n", from.text);
    } else {
        if (stats)
            stats->foreignDatagrams += refused;
        reports.foreignSource.trace(0, "Discarding packet from %s\n", from.text);
    }
}

void ferrow_hdp::checkCandidate()
{
    static_assert(DLMX_REGISTRATION_MAX_FRAME <= OSA_CANDIDATE_HEAD, "a whole registration fits the head");
    const uint8_t *head = nullptr;
    const int n = osaSockCandidateHead(&sock, &head);
    if (n == 0)
        return;
    if (n > 0) {
        const dlmxClaim claim = dlmxRegistrationClaim(head, static_cast<uint32_t>(n));
        if (claim == DLMX_CLAIM_INCOMPLETE)
            return;
        if (claim == DLMX_CLAIM_GRANTABLE) {
            // The parser reads the registration again on the new connection
            // and answers it.
            osaSockTakeCandidate(&sock);
            return;
        }
    }
    uint8_t ip[4];
    osaSockDropCandidate(&sock, ip);
    if (stats)
        stats->refusedConnections++;
    reports.unregistered.error("Closed TCP connection from %s: no link registration while the link is held\n",
                               dottedAddress(ip).text);
}
