// The server side of DLMX: registration of the link name and ping, answered
// on the connection they came on.
#include <cstring>

#include "hdp/dlmx.h"
#include "hdp/ferrow_hdp.h"
#include "hdp/hdp_packet.h"

// The ping path answers through here; the registration path checks isConnected itself, because it
// must also decide the link's state after sending.
void ferrow_hdp::sendReply()
{
    if (isConnected())
        reply->send(&sock);
}

int ferrow_hdp::handleDlmx2Dlmx(packet *pkt)
{
    const uint32_t type = pkt->getType();
    const uint32_t length = pkt->getLength();
    const uint8_t *payload = pkt->getData() + VRL_HEADER_SIZE;
    // Registration and ping are answered only by a TCP server with a reply object; any other
    // socket gets -1 and no answer.
    const bool server = sock.type == OSA_TCP_SERVER && reply;

    switch (type) {
    case HDR_DLMX_CTRL_REG_EXT_TCP_LINK_ID: {
        if (!server)
            return -1;
        reports.registration.trace(-1, "HDR_DLMX_CTRL_REG_EXT_TCP_LINK_ID\n");
        // A registration restarts the reply numbering, so its reply carries 0 and the next ping
        // reply carries 1.
        replySeq = 0;
        char name[DLMX_LINK_NAME_FIELD];
        dlmxLinkName(payload, length, name);
        uint32_t status = DLMX_LINK_DENIED;
        if (strcmp(name, DLMX_LINK_NAME) == 0) {
            reports.granted.trace(-1, "Granted link to E2XDataIn\n");
            status = DLMX_LINK_GRANTED;
        } else {
            reports.denied.error("Denied TCP link name registration for \"%s\"\n", name);
        }
        dlmxBuildRegistrationReply(reply, static_cast<uint16_t>(replySeq++), status);
        // With the peer already gone, the reply is built but not sent, and the link's enabled
        // state is left as it was.
        if (!isConnected())
            return 0;
        reply->send(&sock);
        // The link changes only after the reply is sent, so a denied peer still reads its answer
        // before its connection is closed.
        setLinkEnabled(status == DLMX_LINK_GRANTED ? 1 : 0);
        if (status != DLMX_LINK_GRANTED)
            osaSockCloseData(&sock);
        return 0;
    }
    case HDR_DLMX_CTRL_PING_REQ_ID: {
        if (!server)
            return -1;
        // The echo and the length word are the request's first 12 bytes: a
        // shorter request has nothing to answer with.
        if (length < DLMX_PING_REQUEST_SIZE) {
            reports.shortPing.error("Ping request of %u bytes is shorter than %u - not responding\n",
                        static_cast<unsigned>(length), static_cast<unsigned>(DLMX_PING_REQUEST_SIZE));
            return -1;
        }
        // The number of zeros the request asks for is checked below before a reply of that size is
        // built.
        const uint32_t zeros = dlmxPingLength(payload, true);
        reports.pingRequest.trace(-1, "HDR_DLMX_CTRL_PING_REQ_ID (%d Bytes)\n", static_cast<int>(zeros));
        if (zeros > DLMX_PING_MAX_LENGTH) {
            reports.bigPing.error("Received ping response request of %d bytes(>30 KB) - not responding\n",
                        static_cast<int>(zeros));
            return -1;
        }
        dlmxBuildPingReply(reply, static_cast<uint16_t>(replySeq++), payload, zeros);
        sendReply();
        return 0;
    }
    // Responses need no answer and are only traced, as are unknown DLMX types below.
    case HDR_DLMX_CTRL_PING_RSP_ID:
        reports.pingResponse.trace(-1, "HDR_DLMX_CTRL_PING_RSP_ID\n");
        return 0;
    default:
        reports.unknownDlmx.trace(-1, "UNKNOWN DLMX Type (0x%08x)\n", static_cast<unsigned>(type));
        return 0;
    }
}
