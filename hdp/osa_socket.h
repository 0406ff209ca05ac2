// The socket abstraction of the HDP endpoints: UDP receive and transmit, a
// TCP client and a TCP server holding one connection. The owner keeps a
// zeroed sockObject by value, fills the fields it needs and opens it; every
// received byte passes through a ring in the socket's context, so a parser
// can take two, ten or twelve bytes at a time without a system call each.
#pragma once

#include <cstdint>

typedef int osaStatus;

const osaStatus OSA_OK = 0;
const osaStatus OSA_ERROR = -1;        // not open or not connected, short send, failed flush
const osaStatus OSA_NO_CONTEXT = -3;   // no free context slot
const osaStatus OSA_NO_MEMORY = -4;    // a context or ring could not be allocated
const osaStatus OSA_INVALID = -5;      // no object, not configured, already open, bad slot or type
const osaStatus OSA_SOCKET_ERROR = -6; // a socket, bind, listen, ARP, accept or connect call failed
const osaStatus OSA_OVERFLOW = -7;     // a datagram larger than the ring
const osaStatus OSA_IN_PROGRESS = -10; // a TCP connect has not completed yet

enum osaSockType : uint32_t {
    OSA_UDP_RX = 1,     // bound to localPort on every local address
    OSA_UDP_TX = 2,     // sends to destIp:destPort
    OSA_TCP_CLIENT = 4, // connects to destIp:destPort (osaSockConnect)
    OSA_TCP_SERVER = 5, // listens on localPort, holds one connection: the newest
};

// Context slots run from 1 to 63; this index means none.
const uint32_t OSA_NO_SLOT = 64;
const uint32_t OSA_MAX_SLOTS = 64;
const uint32_t OSA_DEFAULT_RING_DEPTH = 65536;

struct sockObject {
    uint32_t contextIndex; // set by osaSockOpen
    uint32_t open;         // set by osaSockOpen, cleared by osaSockClose
    uint32_t connected;    // data can flow
    uint32_t type;         // osaSockType
    char hostName[100];    // must stay empty: destinations are addresses
    uint8_t destIp[4];     // first octet first (transmit kinds)
    uint8_t destMac[6];    // all zero: no static ARP entry (UDP transmit)
    uint16_t destPort;
    uint32_t broadcast;    // UDP transmit: allow broadcast
    uint32_t ringDepth;    // 0 means OSA_DEFAULT_RING_DEPTH
    uint32_t blocking;     // 0: non-blocking descriptors
    uint16_t localPort;    // UDP receive and TCP server
    int lastError;         // errno of the last failed socket, connect or send call
    uint32_t acceptCount;  // connections taken by the TCP server
    // UDP receive and TCP server: when not all zero, datagrams and
    // connections from any other source address are refused (a connection
    // is closed at once), so no other host can inject frames.
    uint8_t sourceIp[4];
    uint32_t refusedCount; // refused for their source since the record was zeroed
    uint8_t refusedFrom[4]; // the source of the last one refused
    // TCP server: while set, a new connection leaves the held one alone and
    // waits as the candidate until the owner takes it (osaSockTakeCandidate)
    // or drops it; it is taken by itself once no connection is held or the
    // flag is cleared. A newer candidate replaces an older one.
    uint32_t keepHeld;
};

osaStatus osaSockOpen(sockObject *obj);
osaStatus osaSockClose(sockObject *obj);
// TCP server: drops the held connection and keeps listening.
void osaSockCloseData(sockObject *obj);
// TCP server: the first bytes the waiting candidate sent, read off it into a
// head of OSA_CANDIDATE_HEAD bytes that starts its stream should it be
// taken. Their count, 0 while it sent none or there is no candidate, or
// OSA_ERROR once it ended or failed.
const uint32_t OSA_CANDIDATE_HEAD = 128;
int osaSockCandidateHead(sockObject *obj, const uint8_t **head);
// TCP server: the candidate becomes the held connection, its head the first
// bytes in the ring; the one it replaces is closed with whatever it left
// unread.
void osaSockTakeCandidate(sockObject *obj);
// TCP server: closes the candidate; its source goes to from (4 bytes, first
// octet first) when given.
void osaSockDropCandidate(sockObject *obj, uint8_t *from);
osaStatus osaSockConnect(sockObject *obj);
// Bytes copied (0..n), or a status below 0 when none could be.
int osaSockRead(sockObject *obj, uint8_t *buffer, uint32_t n);
// Refills the ring; the contiguous bytes readable, or a status below 0.
int osaSockPeek(sockObject *obj);
// len when the whole buffer went out, else OSA_ERROR or OSA_INVALID. A TCP
// send that does not take the whole buffer drops the connection: the peer's
// byte stream would otherwise go on in the middle of a frame.
int osaSockWrite(sockObject *obj, const uint8_t *buffer, uint32_t len);
// Discards everything waiting on the socket.
osaStatus osaSockFlush(sockObject *obj);
int osaGetFileDescriptor(sockObject *obj);
int osaGetListenFileDescriptor(sockObject *obj);

void osaHexDump(const void *data, uint32_t len);
uint32_t osaHtonl(uint32_t value);
uint16_t osaHtons(uint16_t value);
