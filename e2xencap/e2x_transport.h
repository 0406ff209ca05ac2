// The relay transport: in relay mode every accepted packet goes on to
// further engines instead of the engine's own DSP. The relay buffer holds
// the packets in sequence order and plays them out a set number of sequence
// numbers late, clock first; the output sends each as E2X segments to the
// destinations or as an HDP frame on an onward link.
#pragma once

#include <sys/select.h>
#include <sys/time.h>

#include <cstdint>

#include "core/limited_report.h"
#include "core/linkedlist.h"
#include "hdp/hdp_packet.h"
#include "hdp/osa_socket.h"

class ctrl_plane_master;
class e2x_config;
class e2x_scheduler;
class e2x_segmentor;
class e2x_statistics;
class ferrow_if_array;
class packet;

enum HDP_LINK_STATE_t : uint32_t {
    HDP_LINK_WAIT = 1,
    HDP_LINK_OPEN = 2,
    HDP_LINK_CONNECT = 3,
    HDP_LINK_REGISTER = 4,
    HDP_LINK_REGISTERING = 5,
    HDP_LINK_UP = 0x01000000,
};

// A connection or registration not completed in this many seconds is given
// up and tried again.
const int E2X_LINK_SETUP_TIMEOUT_S = 5;
// Payload of the control packet as the relay sends it.
const uint32_t E2X_CONTROL_PAYLOAD = 36;
// What a packet in the relay buffer counts beyond its bytes: its record.
const uint32_t E2X_RELAY_PACKET_OVERHEAD = 64;

class e2x_transport {
public:
    e2x_transport();
    ~e2x_transport();

    e2x_transport(const e2x_transport &) = delete;
    e2x_transport &operator=(const e2x_transport &) = delete;

    void setFriends(e2x_config *config, LinkedList *pool);

    // Takes the packet over: 1 when it is filed or sent, 0 when it is
    // refused or kept aside for a new stream (and so moves nothing), -1
    // when it is filed but the time of day could not be read.
    int addNewE2XPacket(packet *pkt);
    int processE2XPackets(uint32_t clockSeq);
    int handleTimeout();
    int flushRelayBuffer();
    void resetSequenceState();
    void addToFdSet(fd_set *readSet);
    void handleSockets(fd_set *readSet);
    int printStatistics(char *buffer, int size);
    void clearStatistics();
    void printRelayBuffer();
    packet *allocPacket(unsigned size);
    // Takes the packet over.
    int sendE2XPacket(packet *pkt);
    int closeSockets();

    ferrow_if_array *getDestinations() const { return ifArray; }
    e2x_scheduler *getScheduler() const { return scheduler; }
    e2x_segmentor *getSegmentor() const { return segmentor; }
    e2x_statistics *getStatistics() const { return statistics; }
    ctrl_plane_master *getCtrlPlaneMaster() const { return ctrlPlaneMaster; }
    const LinkedList *getRelayBuffer() const { return &relayBuffer; }
    // The bytes the relay buffer holds, each packet counted with its
    // overhead, and the most it takes: the blocks the relay holds of a
    // stream (e2xRelaySpanBlocks), each as much as a block carries at its
    // largest with its clock and a control packet. Over E2X a block carries
    // what the larger bandwidth does in a cycle; over HDP, whose link no
    // bandwidth governs, one packet of the largest an HDP frame carries.
    uint64_t getRelayBufferBytes() const { return relayBufferBytes; }
    uint64_t relayBufferRoom() const;
    // Packets that did not follow the stream, kept in case it has ended and
    // they are the start of the next: in the order they came, no more bytes
    // than the relay buffer takes.
    const LinkedList *getNewStream() const { return &newStream; }
    uint64_t getNewStreamBytes() const { return newStreamBytes; }
    uint32_t getExpectedSeq() const { return expectedSeq; }
    uint32_t getLastReleasedSeq() const { return lastReleasedSeq; }
    uint32_t getHdpLinkState() const { return hdpLinkState; }

private:
    // The relay buffer's order: by signed difference, across the wrap.
    static int32_t seqDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }
    static packet *packetAt(LinkedListItem *item);

    void returnToPool(packet *pkt);
    bool farFromStream(uint32_t seq) const;
    bool stale(uint32_t type, uint32_t seq) const;
    bool followsStream(uint32_t type, uint32_t seq) const;
    bool streamLapsed(const timeval &now) const;
    int take(packet *pkt, bool haveTime, const timeval &now, int timeError);
    void keepForNewStream(packet *pkt);
    void dropKept(packet *pkt);
    void dropNewStream();
    int startNewStream(uint32_t seq, const timeval &now);
    bool fileInRelayBuffer(packet *pkt);
    bool makeRoomFor(const packet *pkt);
    void unfile(packet *pkt);
    void releaseGroup(uint32_t group);
    int sendE2X(packet *pkt);
    void insertControlPacket();
    void sendHdp(packet *pkt);
    void readLinkReplies();
    void handleLinkReply();
    void stepLink(packet *pkt);
    void closeLink(uint32_t nextState);
    void sendDataFrame(packet *pkt);

    ferrow_if_array *ifArray;
    ctrl_plane_master *ctrlPlaneMaster;
    e2x_config *e2xConfig;
    e2x_segmentor *segmentor;
    e2x_scheduler *scheduler;
    e2x_statistics *statistics;
    LinkedList relayBuffer;
    LinkedList *packetPool;
    bool encapInitialised;
    uint32_t ctrlPktSeq;
    uint32_t expectedSeq;
    uint32_t lastReleasedSeq;
    packet *cachedCtrlPkt;
    int32_t pktsSinceInsertion;
    LinkedList spareList;
    timeval clockRefTime;
    timeval lastLinkAttempt;
    hdp_packet hdpTxPacket;
    hdp_packet hdpRxPacket;
    sockObject hdpSock;
    uint16_t aflSeq;
    uint32_t hdpLinkState;
    // The group of the last clock sent, inserted or found missing; runs on
    // across flushes and resets.
    uint32_t lastClockSeq;
    // expectedSeq is the number of a clock taken, and lastReleasedSeq that
    // of a group released, since the last reset: no number is "none".
    bool clockKnown;
    bool released;
    uint64_t relayBufferBytes;
    // When the relay last took a packet of the stream it follows.
    timeval lastTakenTime;
    LinkedList newStream;
    uint64_t newStreamBytes;
    limited_report staleReport;
};
