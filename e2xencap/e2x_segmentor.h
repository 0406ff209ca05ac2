// Cuts each relayed VRL packet, its header included, into numbered E2X
// segments no larger than the traffic shaper's maximum segment payload, and
// keeps the relay's spare segments for reuse, best fit by capacity.
#pragma once

#include <cstdint>

#include "core/linkedlist.h"

class e2x_config;
class e2x_scheduler;
class e2x_segment;
class e2x_statistics;
class packet;

// The largest UDP payload: no piece is cut larger, whatever the bandwidth.
const unsigned E2X_MAX_DATAGRAM = 65507;

class e2x_segmentor {
public:
    explicit e2x_segmentor(e2x_config *config);
    ~e2x_segmentor() = default;

    e2x_segmentor(const e2x_segmentor &) = delete;
    e2x_segmentor &operator=(const e2x_segmentor &) = delete;

    void setFriends(e2x_scheduler *shaper, e2x_statistics *stats);

    // The number of segments made; 0 when nothing could be cut.
    int segmentE2XPacket(const packet *pkt);
    e2x_segment *popSegment();
    int moveSegments(LinkedList *target);
    e2x_segment *getFreeSegment(unsigned payloadLength);
    void releaseSegment(e2x_segment *segment);

    uint16_t getSeqNum() const { return seqNum; }
    uint16_t getMsgNum() const { return msgNum; }
    void setSeqNum(uint16_t s) { seqNum = s; }
    void setMsgNum(uint16_t m) { msgNum = m; }
    const LinkedList *getSegmentList() const { return &segmentList; }
    const LinkedList *getFreeList() const { return &freeList; }

private:
    [[maybe_unused]] e2x_config *e2xConfig; // kept from the constructor; nothing reads it yet
    e2x_scheduler *scheduler;
    e2x_statistics *statistics;
    uint16_t seqNum;
    uint16_t msgNum;
    LinkedList segmentList;
    LinkedList freeList;
};
