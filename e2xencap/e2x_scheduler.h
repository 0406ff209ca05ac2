// The relay's traffic shaper: once per 92.8 ms cycle it gives as many
// waiting segments as the cycle's byte budgets allow a send time, spread
// over the cycle from a random start, retransmissions first; the main loop
// sends what is due. Every sent segment stays in the packet buffer, ordered
// by S, for retransmitBufferDepth seconds so it can be sent again on request.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "core/limited_report.h"
#include "core/linkedlist.h"

class e2x_config;
class e2x_segment;
class e2x_segmentor;
class e2x_statistics;
class ferrow_if_array;

// Below this the air time of a byte has no divisor.
const int E2X_MIN_BANDWIDTH = 1000;
// No send time lies further into a cycle than this.
const uint32_t E2X_MAX_CYCLE_OFFSET_US = 150000;
// A cycle is started after this long without one.
const int64_t E2X_SCHEDULE_OVERDUE_US = 500000;
// Bytes counted per segment beyond its payload.
const uint32_t E2X_SEGMENT_OVERHEAD = 64;
// A resend not begun this long after it was asked for is dropped: a
// receiver gives a gap up once its clock's second has moved on by two after
// it asked (1 to 2 s at its defaults), and asks again for what it still
// misses.
const int64_t E2X_RETRANSMIT_DEADLINE_US = 1000000;

class e2x_scheduler {
public:
    explicit e2x_scheduler(e2x_config *config);
    ~e2x_scheduler() = default;

    e2x_scheduler(const e2x_scheduler &) = delete;
    e2x_scheduler &operator=(const e2x_scheduler &) = delete;

    void setFriends(e2x_segmentor *seg, ferrow_if_array *dest, e2x_statistics *stats);
    // 0, or -1 with a report when a bandwidth is below 1000 bit/s or its
    // bytes per cycle do not fit; then the previous values stay.
    int setBandwidth(int maxBitsPerSecond, int mainBitsPerSecond);
    uint32_t getMaxSegmentSize() const { return mainBytes / 2; }
    void takeNewSegments();
    // Bytes one block of the stream carries at most: what the larger of
    // the two bandwidths carries in a cycle (peaks reach the maximum).
    uint32_t blockBytes() const;
    // What the main queue holds at most, each segment counted as the budget
    // counts it: the blocks the relay holds of a stream at its largest
    // (e2xRelaySpanBlocks). A whole group comes at once when released, and
    // what peaks bring beyond the main budget waits here; a flood puts the
    // relay no further behind than that.
    uint64_t mainQueueRoom() const;
    // Whether the main queue takes a packet of n bytes. An empty queue takes
    // any packet.
    bool mainQueueHasRoomFor(uint32_t packetBytes) const;
    uint64_t getMainQueueBytes() const { return mainQueueBytes; }
    void scheduleNewSegments();
    int scheduleOverdue();
    void serviceTransmitQueue(int flush);
    void bufferSegment(e2x_segment *segment);
    void trimPacketBuffer();
    // Queues the buffered segment numbered seqNum to be sent again, in the
    // turn of the requester (any number that tells askers apart): the
    // askers' requests are served in turn, one segment each.
    int retransmitSegment(unsigned seqNum, uint64_t requester = 0);
    // Closes the intervals of its bounded reports; every main-loop turn.
    void serviceReports() { requestReport.service(); }
    static int isTimeReached(const timeval &now, const timeval &t, int64_t delta);
    // Bytes one 92.8 ms cycle carries at bps; a negative figure is read as
    // the unsigned number with its bits. -1 when the figure does not fit an
    // int.
    static int64_t bytesPerCycle(int bps);
    void printStatus() const;

    int getMaxBps() const { return maxBps; }
    int getMainBps() const { return mainBps; }
    int getMaxBytes() const { return maxBytes; }
    uint32_t getMainBytes() const { return mainBytes; }
    int getBorrowedBytes() const { return borrowedBytes; }
    const LinkedList *getTransmitQueue() const { return &transmitQueue; }
    const LinkedList *getRetransmitQueue() const { return &retransmitQueue; }
    const LinkedList *getMainQueue() const { return &mainQueue; }
    const LinkedList *getPacketBuffer() const { return &packetBuffer; }

private:
    // Microseconds that n bytes take at the maximum bandwidth.
    uint32_t airTime(uint32_t n) const;
    void schedule(e2x_segment *segment, LinkedList *from, const timeval &now, uint32_t offset);
    uint32_t turnOf(uint64_t requester) const;
    void queueRetransmission(e2x_segment *segment, uint64_t requester, const timeval &now);
    bool askAgain(unsigned seqNum, uint64_t requester, const timeval &now);
    void dropLateRetransmissions(const timeval &now);
    void keep(e2x_segment *segment);

    e2x_config *e2xConfig;
    e2x_segmentor *segmentor;
    ferrow_if_array *destinations;
    e2x_statistics *statistics;
    LinkedList transmitQueue;
    // In order of turn, then of request.
    LinkedList retransmitQueue;
    LinkedList mainQueue;
    LinkedList packetBuffer;
    int maxBps;
    int mainBps;
    int maxBytes;
    uint32_t mainBytes;
    // What the main queue holds, each segment counted as the budget counts
    // it.
    uint64_t mainQueueBytes;
    int borrowedBytes;
    timeval lastScheduleTime;
    // The turn of the retransmission sent last.
    uint32_t servedRound;
    // A line for each sequence number asked for: any sender can ask.
    limited_report requestReport;
};
