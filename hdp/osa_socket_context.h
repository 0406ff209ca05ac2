// The inside of the socket abstraction: the per-socket context with its
// receive ring, the process-wide table of contexts, and the layer's own
// error lines and traces. Only the layer's sources include this.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "core/limited_report.h"
#include "hdp/osa_socket.h"
#include "hdp/osa_trace.h"

struct osaSockContext {
    sockObject *owner;
    int dataFd;   // read and written; the TCP server's accepted connection, -1 while none
    int listenFd; // TCP server only
    int candidateFd; // TCP server: a new connection waiting, -1 while none
    sockaddr_in candidatePeer;
    uint8_t candidateHead[OSA_CANDIDATE_HEAD]; // what it sent first
    uint32_t candidateCount;
    uint8_t *ring; // ringDepth + 1 bytes
    uint32_t readIndex;
    uint32_t writeIndex;
    uint32_t count;
    sockaddr_in dest; // network order
    uint8_t arpSet;
    uint8_t connectStarted;
    // Any host can connect and leave without end: what a connection's
    // coming and going prints is bounded, each kind a few times an interval.
    limited_report connectionsMade{osaTraceLines};  // accepted, waiting, taking over
    limited_report connectionsEnded{osaTraceLines}; // aborted, closed by the peer, failed
};

// The send buffer of TCP connections.
const int OSA_SEND_BUFFER_BYTES = 206848;

// Slot 0 is never used.
extern osaSockContext *osaSockTable[OSA_MAX_SLOTS];

// The context of an open slot, or null after the layer's error line
// ("invalid socket index", "socket context is NULL").
osaSockContext *osaContextOf(sockObject *obj, const char *function, int line);
