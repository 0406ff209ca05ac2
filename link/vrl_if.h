// The exciter-link input: the two packet inputs (E2X segment port and HDP
// link), packet acceptance into the reorder buffer, the daemon-wide pool of
// free packets, store and playback, and the link statistics.
#pragma once

#include <netinet/in.h>
#include <sys/select.h>

#include <cstdint>

#include "core/linkedlist.h"
#include "core/packet.h"
#include "core/stream_reach.h"
#include "link/vrl_if_reports.h"
#include "link/vrl_stats.h"

class ferrow_config;
class ferrow_hdp;
class fpga_if;
class fp_if;
class ctrl_plane_slave;
class e2x_reassembler;
class e2x_transport;

enum LINK_STATUS_t {
    LINK_STATUS_OK = 0,
    LINK_STATUS_RESTART = 2,
    LINK_STATUS_RESET = 3,
};

class vrl_if {
public:
    vrl_if();
    ~vrl_if();

    vrl_if(const vrl_if &) = delete;
    vrl_if &operator=(const vrl_if &) = delete;

    void setFriends(ferrow_config *cfg, fpga_if *fpgaIf, fp_if *panel, ctrl_plane_slave *slave,
                    e2x_reassembler *reasm, e2x_transport *relay);

    // The free-packet pool: best fit by capacity, never null.
    packet *getFreePacket(unsigned length);
    void addToFreeList(packet *pkt);
    LinkedList *getFreeList() { return &freeList; }

    // The link as a whole and the main loop's select integration.
    int open();
    int sockClose();
    int setFds(fd_set *readSet, fd_set *writeSet);
    int processFds(fd_set *readSet, fd_set *writeSet);
    int sockOpenUDPSeg();
    int readSegPacket();
    void flushSocket(int fd);
    bool isHdpOpen();
    int getFreeListCount() { return freeList.getCount(); }
    int getReorderBufferCount() { return reorderBuffer.getCount(); }

    // Packet acceptance and the reorder buffer.
    int handlePacket(packet *pkt);
    int addToReorderBuffer(packet *pkt);
    bool pktAvailable();
    packet *getPacket();
    bool isOnReorderBuffer(uint32_t seq);
    uint32_t getNextSeq() { return nextSeq; }
    void setSequenceCheck(int enable);
    void bufferLowEvent();
    void signalSyncEvent(int seq);
    int getBufferDepth();
    int getLinkStatus();
    void setDropClockCount(unsigned n) { dropClockCount = n; }
    void setDropDataCount(unsigned n) { dropDataCount = n; }
    void setBufferDepthInterval(unsigned n) { bufferDepthInterval = n; }

    // Store and playback.
    void setStoreRequest(unsigned packets) { storeRequest = packets; }
    void setPlaybackRequest(unsigned on) { playbackRequest = on; }
    void setPlaybackOffset(unsigned offset) { playbackOffset = offset; }
    int setPlaybackModulus(int modulus);
    bool isStoring() const { return storeCount != 0; }
    bool isPlayingBack() const { return playbackCursor != nullptr; }
    int getStoredCount() const { return static_cast<int>(storedList.getCount()); }
    // What the console set, for its tests.
    unsigned getDropClockCount() const { return dropClockCount; }
    unsigned getDropDataCount() const { return dropDataCount; }
    unsigned getStoreRequest() const { return storeRequest; }
    unsigned getPlaybackRequest() const { return playbackRequest; }
    unsigned getPlaybackOffset() const { return playbackOffset; }
    unsigned getPlaybackModulus() const { return playbackModulus; }
    unsigned getBufferDepthInterval() const { return bufferDepthInterval; }

    // Statistics.
    void clearStatistics();
    void getStats(vrl_stats *out);
    int printStatistics(char *buffer, int size);
    int printStatus(char *buffer, int size);
    void printReorderBuffer();

    // Bounds on what a sender can make the reorder buffer hold: a packet
    // numbered this far or further from the expected number (data: past it)
    // is refused, and the buffer takes no packet from the link beyond this
    // many.
    static constexpr uint32_t FAR_AHEAD_LIMIT = stream_reach::REACH;
    static constexpr uint32_t REORDER_BUFFER_CAP = 1024;

private:
    int acceptNormal(packet *pkt);
    int acceptRelay(packet *pkt);
    int acceptClock(packet *pkt);
    bool acceptData(packet *pkt);
    bool isFarFromStream(uint32_t seq) const;
    bool queueFromLink(packet *pkt);
    packet *lastWaiting();
    void release(packet *pkt) { addToFreeList(pkt); }
    void skipReceived();
    void storeAndPlayback(packet *pkt);
    bool phaseMatches(uint32_t seq) const;
    void releaseStoredPackets();
    int reopenHdp();
    int readOneDatagram();

    ferrow_hdp *hdp;
    fpga_if *fpga;
    ferrow_config *config;
    fp_if *fpIf;
    ctrl_plane_slave *ctrlSlave;
    e2x_reassembler *reassembler;
    e2x_transport *transport;

    uint32_t linkOpen; // opened as a whole since construction or the last close
    uint32_t segPortOpen;
    int segSocket;
    uint32_t multicastJoined;
    ip_mreq multicastRequest;

    LinkedList freeList;

    LinkedList reorderBuffer;
    uint32_t nextSeq;
    uint32_t nextSeqValid;
    uint32_t sequenceCheck;
    uint32_t lastClockSeq;
    uint32_t firstClock;
    uint32_t resetReceived;
    uint8_t dataSeen;
    uint64_t lastDataTime;
    uint32_t synchronized;
    uint32_t lastRelaySecond;
    uint32_t dropClockCount;
    uint32_t dropDataCount;
    uint32_t bufferDepthInterval;

    uint32_t storeRequest;
    uint32_t playbackRequest;
    uint32_t storeCount;
    LinkedList storedList;
    uint32_t playbackOffset;
    uint32_t playbackModulus;
    packet *playbackCursor;

    vrl_stats stats;
    vrl_if_reports reports;
};
