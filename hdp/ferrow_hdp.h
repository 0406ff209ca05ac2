// The HDP receive link: VRL packets from HDP frames over UDP, or over TCP as
// a server holding one connection, with DLMX link registration and ping.
// Every frame becomes one packet from the owner's free-packet pool, its
// 16-bit sequence number extended near the data stream's; packets are held
// back until the first data frame, data of the wrong AM/FM mode raises the
// panel's alarm and is dropped, frames failing their CRC-16 are counted and
// dropped, and a frame numbered far from the data stream is dropped unless
// the stream has moved there.
#pragma once

#include <cstdint>
#include <ctime>

#include "core/crc_engine.h"
#include "core/packet.h"
#include "hdp/ferrow_hdp_reports.h"
#include "hdp/hdp_sequence_extender.h"
#include "hdp/osa_socket.h"

class ferrow_config;
class fp_if;
class hdp_packet;
class vrl_if;
struct vrl_stats;

enum hdpRxState : uint32_t {
    RX_SYNC = 0,    // "AF"
    RX_AFL = 1,     // the rest of the AFL
    RX_TAL = 2,     // the TAL and its MAC data
    RX_CL = 3,      // the CL
    RX_PAYLOAD = 4, // into the pool packet, behind its vrl_header
    RX_CRC = 5,     // the trailer
};

// Frames carrying more are refused.
const uint32_t HDP_MAX_PAYLOAD = 32000;
// The link's port and ring.
const uint32_t HDP_RING_DEPTH = 60000;
// A frame that has had no byte for this long is given up.
const uint64_t HDP_STALL_TIMEOUT_NS = 1000000000ull;
// A pass skips at most this many bytes looking for a frame: noise coming
// faster than the daemon reads must not hold the main loop in one turn.
const uint32_t HDP_JUNK_BYTES_PER_PASS = 1024;

class ferrow_hdp {
public:
    explicit ferrow_hdp(vrl_if *owner);
    ~ferrow_hdp();

    ferrow_hdp(const ferrow_hdp &) = delete;
    ferrow_hdp &operator=(const ferrow_hdp &) = delete;

    void setFriends(ferrow_config *config, fp_if *panel, vrl_stats *linkStats);
    // Opens or re-opens the socket; 0, or -1 when no attempt was made (one
    // attempt a second at most).
    int openConnections();
    int closeConnections();
    // One pass of the receiver: the next complete VRL packet, now the
    // caller's, or null.
    packet *receiveHDPPackets();
    // Answers a DLMX message the receiver picked out of the stream.
    int handleDlmx2Dlmx(packet *pkt);
    bool isOpen();
    bool isConnected();
    int getDataFd();
    int getListenFd();

    // For the status texts and tests.
    bool isLinkEnabled() const { return linkEnabled != 0; }
    const sockObject &getSocket() const { return sock; }

private:
    // Reads at most n bytes of the current connection; 0 when none came.
    int readBytes(uint8_t *dst, uint32_t n);
    // Gives up the frame in progress and hunts for the next sync.
    void resetFrame();
    // A new TCP connection: fresh parser, not registered.
    void startConnection();
    // Whether VRL frames are accepted. A registered TCP connection is kept
    // against a newcomer until the newcomer itself registers.
    void setLinkEnabled(uint8_t enabled);
    // A TCP newcomer that has registered takes the link; one that sends
    // anything else, or leaves, is closed.
    void checkCandidate();
    // Sources the exporter filter refused: counted and reported.
    void noteRefusals();
    bool stalled();
    // Bytes that never became a frame: counted, never reported one by one.
    void countJunk(uint32_t bytes);
    // The checks once the CL is in; false ends the pass.
    bool checkFrame();
    // The checks of a VRL frame that is whole and passed its CRC-16: held
    // back before the first data frame, the AM/FM mode, and its sequence
    // number. Only a frame that meets them all moves what later frames are
    // judged by; any other is discarded.
    void admitFrame(packet *pkt);
    // A frame whose header refuses it: read to its end and dropped, so the
    // frames behind it are kept.
    void refuseFrame();
    packet *endFrame();
    void checkMode(uint32_t type);
    void sendReply();

    vrl_if *pool;
    ferrow_config *cfg;
    fp_if *fp;
    vrl_stats *stats;
    sockObject sock;
    uint32_t bytesInState;
    hdpRxState rxState;
    uint8_t header[100];
    uint32_t wrongModeNow;
    uint32_t wrongModeBefore;
    uint8_t linkEnabled;
    hdp_sequence_extender sequence;
    uint8_t dataFrameSeen; // frames of other types are held back until then
    uint32_t crcPresent;
    crc_engine crc;
    uint16_t runningCrc;
    uint8_t dlmxFrame;
    time_t lastOpenTime;
    hdp_packet *reply;
    uint32_t replySeq;

    // The frame in progress.
    packet *currentPacket;
    uint8_t discardFrame;
    uint32_t aflLength;
    uint32_t talTarget;
    uint32_t macLength;
    uint32_t clLength;
    uint32_t clId;
    uint16_t clSeq;
    uint32_t frameBytes;   // taken from the link since its sync
    uint32_t junkThisPass;
    uint64_t lastByteTime; // monotonic, nanoseconds
    uint32_t connection;   // the TCP server's acceptCount the parser belongs to
    uint32_t refusedSeen;  // the socket's refusedCount already counted

    ferrow_hdp_reports reports;
};
