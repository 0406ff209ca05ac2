// The engine's side of the E2X control plane: retransmit requests for missing
// segments, sent to the exporter (or an upstream relaying engine).
#pragma once

#include <netinet/in.h>

#include <cstdint>

class ferrow_config;
class LinkedList;

const uint8_t CTRL_PKT_RETX_REQUEST = 1;
const unsigned CTRL_PLANE_PACKET_SIZE = 32;
const unsigned CTRL_PLANE_MAX_ENTRIES = 6;

// One retransmit request as it goes on the wire (big-endian words).
struct ctrl_plane_packet {
    uint8_t type;
    uint8_t reserved1;
    uint8_t reserved2;
    uint8_t count;
    uint8_t entries[CTRL_PLANE_MAX_ENTRIES][4];
    uint8_t reserved3[4];
};
static_assert(sizeof(ctrl_plane_packet) == CTRL_PLANE_PACKET_SIZE, "a request is 32 bytes on the wire");

class ctrl_plane_slave {
public:
    ctrl_plane_slave();
    ~ctrl_plane_slave();

    ctrl_plane_slave(const ctrl_plane_slave &) = delete;
    ctrl_plane_slave &operator=(const ctrl_plane_slave &) = delete;

    void setConfig(ferrow_config *cfg) { config = cfg; }

    int openCtrlSockets();
    int sendCtrlPkt(const void *data, unsigned length);
    int retransmitSegment(unsigned count, const uint32_t *seqNums);
    int retxDataPackets(LinkedList *segments, uint32_t seqNum);

    bool isOpen() const { return socketsOpen != 0; }

private:
    // Where the requests go under the configuration as it stands now.
    sockaddr_in currentDestination() const;

    ferrow_config *config;
    int socketsOpen;
    int receiveSocket;
    int sendSocket;
    sockaddr_in destination;
    ctrl_plane_packet request;
};
