// The receive link's life: construction, opening and closing its socket, and
// what the main loop's select asks of it.
#include "hdp/ferrow_hdp.h"

#include <sys/time.h>

#include <cstring>

#include "config/ferrow_config.h"
#include "core/byte_order.h"
#include "core/trace.h"
#include "hdp/exporter_filter.h"
#include "hdp/hdp_packet.h"
#include "link/vrl_if.h"

namespace {

const unsigned kReplyCapacity = 0x8000;

time_t secondsNow()
{
    timeval now;
    gettimeofday(&now, nullptr);
    return now.tv_sec;
}

} // namespace

ferrow_hdp::ferrow_hdp(vrl_if *owner)
    : pool(owner), cfg(nullptr), fp(nullptr), stats(nullptr), bytesInState(0), rxState(RX_SYNC), wrongModeNow(0),
      wrongModeBefore(0), linkEnabled(0), dataFrameSeen(0), crcPresent(0), runningCrc(0), dlmxFrame(0),
      lastOpenTime(0), reply(nullptr), replySeq(0), currentPacket(nullptr), discardFrame(0), aflLength(0),
      talTarget(4), macLength(0), clLength(0), clId(0), clSeq(0), frameBytes(0), junkThisPass(0), lastByteTime(0),
      connection(0), refusedSeen(0)
{
    memset(&sock, 0, sizeof(sock));
    memset(header, 0, sizeof(header));
    crc.init(16);
    reply = new hdp_packet(kReplyCapacity);
}

ferrow_hdp::~ferrow_hdp()
{
    // The owner deletes its pool after this object: a held packet is ours.
    delete currentPacket;
    delete reply;
}

void ferrow_hdp::setFriends(ferrow_config *config, fp_if *panel, vrl_stats *linkStats)
{
    cfg = config;
    fp = panel;
    stats = linkStats;
}

int ferrow_hdp::openConnections()
{
    const time_t now = secondsNow();
    if (!sock.open && now == lastOpenTime)
        return -1;
    const uint16_t port = cfg ? static_cast<uint16_t>(cfg->port) : 0;
    const bool tcp = cfg && cfg->protocol == PROTOCOL_TCP;

    if (!tcp) {
        if (sock.open)
            osaSockClose(&sock);
        memset(&sock, 0, sizeof(sock));
        refusedSeen = 0;
        sock.type = OSA_UDP_RX;
        sock.localPort = port;
        sock.blocking = 0;
        sock.ringDepth = HDP_RING_DEPTH;
        // The segment port's sender filter: with a unicast exporter named,
        // no other host can put a frame (a VRL_RESET among them) on the link.
        storeBe32(sock.sourceIp, exporterFilterAddress(cfg));
        osaStatus status = osaSockOpen(&sock);
        if (status != OSA_OK)
            reports.openFailed.error("Could not open E2X receive socket (%d)\n", status);
        resetFrame();
        setLinkEnabled(1);
        replySeq = 0;
    } else if (!(sock.open && sock.type == OSA_TCP_SERVER && sock.localPort == port)) {
        if (sock.open)
            osaSockClose(&sock);
        traceAbove(-1, "opening TCP/IP E2X socket\n");
        memset(&sock, 0, sizeof(sock));
        refusedSeen = 0;
        sock.type = OSA_TCP_SERVER;
        sock.localPort = port;
        sock.blocking = 0;
        sock.ringDepth = HDP_RING_DEPTH;
        osaStatus status = osaSockOpen(&sock);
        if (status != OSA_OK)
            reports.openFailed.error("Could not open E2X receive socket (%d)\n", status);
        startConnection();
    }
    if (tcp) {
        // Only the exporter may connect; read at each accept, so a held
        // server takes a changed exporter at the link's next opening.
        storeBe32(sock.sourceIp, exporterFilterAddress(cfg));
    }
    lastOpenTime = now;
    return 0;
}

int ferrow_hdp::closeConnections()
{
    traceAbove(-1, "closing HDP port\n");
    if (sock.open)
        osaSockClose(&sock);
    return 0;
}

bool ferrow_hdp::isOpen() { return sock.open != 0; }

bool ferrow_hdp::isConnected()
{
    const bool connected = sock.type == OSA_TCP_SERVER ? sock.connected != 0 : sock.open != 0;
    if (!connected)
        replySeq = 0;
    return connected;
}

int ferrow_hdp::getDataFd() { return sock.connected ? osaGetFileDescriptor(&sock) : -1; }

int ferrow_hdp::getListenFd() { return sock.open ? osaGetListenFileDescriptor(&sock) : -1; }
