// Turns the E2X segments of the segment port back into VRL packets: checks
// each segment, tracks segment numbers in a short window, asks the exporter
// again for the missing ones at a limited rate, collects the pieces of split
// packets by message number and copies each complete message into a packet
// of the free-packet pool. Segment buffers are recycled through a free list
// of its own.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "core/linkedlist.h"
#include "core/stream_reach.h"
#include "link/e2x_reassembler_reports.h"
#include "link/e2x_segment.h"

class ferrow_config;
class vrl_if;
class ctrl_plane_slave;
class e2x_reassembler;
class packet;

// All pieces of one message carry consecutive S and consecutive N, so they
// share S - N, the message's base: pieces under one message number that
// disagree on it are pieces of different messages.
inline uint16_t e2xMessageBase(const e2x_segment *seg)
{
    return static_cast<uint16_t>(seg->getSeq() - seg->getSegNum());
}

// What a context holds of the message with one base: its pieces and bytes,
// and how far the walk over its pieces in ascending S got (the last piece
// that continued pieces 1, 2, ... and the piece where the walk stopped, at
// a skipped N or at the end piece), so that a piece added past that point
// costs no walk over the pieces before it.
class message_pieces : public LinkedListItem {
public:
    explicit message_pieces(uint16_t base) : base(base) {}

    uint16_t base;
    uint32_t held = 0;
    uint32_t bytes = 0;
    unsigned next = 1;
    const e2x_segment *lastContinuing = nullptr;
    const e2x_segment *stoppedAt = nullptr;
};

// The pieces held under one message number: normally those of one message,
// but a stray piece that reuses a live number (an exporter that restarted
// its numbering, a forgery) may sit beside them and must not keep the
// message from completing.
class reassembly_state : public LinkedListItem {
public:
    reassembly_state(e2x_reassembler *owner, uint32_t msgNum, const timeval &created);

    // Takes the segment over; true when it and the pieces that agree with
    // it make a whole message: its last piece, and pieces 1 to that piece's N.
    bool addSegment(e2x_segment *seg);
    bool isComplete() const { return complete; }
    // Once complete: gives back every held segment that is no piece of the
    // message; how many, and how many other messages they were pieces of.
    unsigned releaseStrays(unsigned *messagesReleased);
    // Gives back the pieces of the message with this base; how many.
    unsigned releaseMessage(uint16_t base);
    void releaseSegments();
    void print() const;

    // How many messages the held pieces belong to.
    unsigned messageCount() const;
    uint32_t messageBytes(uint16_t base) const;
    // The message with most pieces held, and the S of its first missing one.
    uint16_t leadMessage() const { return leadBase; }
    uint32_t leadPieceCount() const { return leadPieces; }
    uint16_t firstMissingSeq(uint16_t base) const;

    uint32_t getMsgNum() const { return msgNum; }
    uint32_t getTotalBytes() const { return totalBytes; }
    uint32_t getSegmentCount() const { return segmentCount; }
    const timeval &getCreationTime() const { return creationTime; }
    e2x_segment *firstSegment() const { return static_cast<e2x_segment *>(segments.getHead()); }

private:
    message_pieces *piecesOf(uint16_t base);
    const message_pieces *findPieces(uint16_t base) const;
    void examine(message_pieces *message, const e2x_segment *added);
    void walk(message_pieces *message, const LinkedListItem *from);
    void recount();
    void recountLead();

    e2x_reassembler *owner;
    uint32_t msgNum;
    uint32_t totalBytes;
    uint32_t segmentCount;
    LinkedList segments; // ascending S; destroyed with the context
    LinkedList messages; // one message_pieces for each base held, the latest added first
    timeval creationTime;
    bool complete;
    uint16_t completeBase;
    uint32_t completePieces;
    uint16_t leadBase;
    uint32_t leadPieces;
};

// One segment number in the window.
class seq_num_entry : public LinkedListItem {
public:
    seq_num_entry(uint16_t seq, const timeval &arrival) : arrival(arrival), seq(seq) {}
    // 1 when inserted in ascending S, 0 when the window holds this S already;
    // adds the entries it looked at to `steps`, when given.
    int insertSorted(LinkedList *window, uint64_t *steps = nullptr);

    timeval arrival;
    uint16_t seq;
};

class e2x_reassembler {
public:
    explicit e2x_reassembler(ferrow_config *cfg);
    ~e2x_reassembler() = default;

    e2x_reassembler(const e2x_reassembler &) = delete;
    e2x_reassembler &operator=(const e2x_reassembler &) = delete;

    void setFriends(vrl_if *pool, ctrl_plane_slave *slave);

    e2x_segment *getFreeSegment(unsigned payloadLength);
    void addToFreeList(e2x_segment *seg);

    packet *reassembleSegPacket(e2x_segment *seg);
    packet *createE2XPacket(unsigned length, e2x_segment *first);
    int checkRetransmission(unsigned seq);
    reassembly_state *checkActiveReassembly(uint32_t msgNum);
    reassembly_state *getReassemblyContext(uint32_t msgNum);
    void deleteReassemblies();
    void reset();
    void clearStatistics();

    int printStatistics(char *buffer, int size);
    void printSeqNumList();
    void printReassemblies();

    uint64_t getReceivedSegments() const { return receivedSegments; }
    uint64_t getCrcErrors() const { return crcErrors; }
    uint64_t getRetransmissions() const { return retransmissions; }
    uint64_t getDuplicateSegments() const { return duplicateSegments; }
    uint64_t getRetxTimeouts() const { return retxTimeouts; }
    // Messages given up: malformed or too long, timed out incomplete, stray
    // pieces found beside a message that completed, or given way to keep
    // what incomplete messages hold bounded.
    uint64_t getDroppedMessages() const { return droppedMessages; }
    // Segments refused because they lay too far from the window's front,
    // either way.
    uint64_t getFarSegments() const { return farSegments; }
    uint32_t getFreeSegmentCount() const { return freeSegments.getCount(); }
    uint32_t getActiveReassemblyCount() const { return activeReassemblies.getCount(); }
    uint32_t getWindowCount() const { return seqNumWindow.getCount(); }
    // Window entries looked at by its walks over the reassembler's life:
    // what segments cost the window, as a count.
    uint64_t getWindowSteps() const { return windowSteps; }
    // Closes the intervals of the repeated reports; once a turn.
    void serviceReports() { reports.service(); }

    // Bounds on what incomplete messages may hold, whatever a sender does.
    static constexpr uint32_t MAX_ACTIVE_REASSEMBLIES = 64;
    static constexpr uint32_t MAX_HELD_SEGMENTS = 2048;
    static constexpr uint32_t MAX_MESSAGE_BYTES = 65535;
    static constexpr uint32_t MAX_HELD_BYTES = MAX_ACTIVE_REASSEMBLIES * (MAX_MESSAGE_BYTES + 1);
private:
    friend class reassembly_state;

    void destroyContext(reassembly_state *ctx);
    void dropContext(reassembly_state *ctx);
    void dropMessage(reassembly_state *ctx, uint16_t base);
    void dropStrays(reassembly_state *ctx);
    void boundReassemblies();
    reassembly_state *chooseEvictionVictim() const;
    uint32_t heldSegmentCount() const;
    uint32_t heldByteCount() const;
    bool segmentArrived(uint16_t seq) const;
    int pastHead(uint16_t seq) const;
    bool takesIntoWindow(uint16_t seq, const timeval &now);
    void restartWindowAt(uint16_t seq, const timeval &now);
    void advanceFront(const seq_num_entry *entry);
    void giveWayToFront();
    int readClock(timeval *now, const char *method);
    int contextLifetime() const;
    int windowLifetime() const;
    bool requestMayGoOut(unsigned seq, const timeval &now);

    ferrow_config *config;
    vrl_if *packetPool;
    ctrl_plane_slave *ctrlSlave;
    LinkedList freeSegments;
    LinkedList activeReassemblies;
    LinkedList seqNumWindow;
    timeval lastRequestTime;
    bool requestSent;
    // Where the stream the window follows is, and when it moved on: what
    // tells a stream that moved on from a forgery.
    stream_reach reach;
    // The window's front, once it has followed a stream.
    bool frontHeld;
    uint16_t front;
    mutable uint64_t windowSteps;

    uint64_t receivedSegments;
    uint64_t crcErrors;
    uint64_t retransmissions;
    uint64_t duplicateSegments;
    uint64_t retxTimeouts;
    uint64_t droppedMessages;
    uint64_t farSegments;
    e2x_reassembler_reports reports;
};
