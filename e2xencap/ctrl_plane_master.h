// The relay's side of the E2X control plane: retransmit requests from
// downstream engines, received on a non-blocking UDP socket and handed to
// the traffic shaper one sequence number at a time.
#pragma once

#include <sys/select.h>

#include <cstdint>

#include "core/limited_report.h"
#include "link/ctrl_plane_slave.h"

class e2x_config;
class e2x_scheduler;
class ferrow_if_array;
class LinkedList;

class ctrl_plane_master {
public:
    ctrl_plane_master(e2x_config *config, LinkedList *spareList);
    ~ctrl_plane_master();

    ctrl_plane_master(const ctrl_plane_master &) = delete;
    ctrl_plane_master &operator=(const ctrl_plane_master &) = delete;

    void setFriends(ferrow_if_array *dest, e2x_scheduler *shaper);
    // 0 when open afterwards, -1 on failure.
    int openCtrlSockets();
    int closeCtrlSockets();
    void addToFdSet(fd_set *readSet);
    void checkFdSet(fd_set *readSet);
    void handleControlPacket();
    // Closes the intervals of its bounded reports; every main-loop turn.
    void serviceReports() { readReport.service(); }
    int getSocket() const { return rxSock; }
    int getIsOpen() const { return isOpen; }

private:
    e2x_scheduler *scheduler;
    int isOpen;
    int rxSock;
    e2x_config *e2xConfig;
    uint8_t requestBuffer[CTRL_PLANE_PACKET_SIZE];
    [[maybe_unused]] LinkedList *packetList; // kept from the constructor; nothing reads it yet
    ferrow_if_array *destinations;
    // Any sender reaches the port: a line for each datagram is bounded.
    limited_report readReport;
};
