// The HDP receive link: VRL packets from HDP frames over UDP, or over TCP as
// a server holding one connection, with DLMX link registration and ping.
#pragma once

#include "core/packet.h"

class ferrow_config;
class fp_if;
class vrl_if;
struct vrl_stats;

class ferrow_hdp {
public:
    explicit ferrow_hdp(vrl_if *owner);
    ~ferrow_hdp();

    ferrow_hdp(const ferrow_hdp &) = delete;
    ferrow_hdp &operator=(const ferrow_hdp &) = delete;

    void setFriends(ferrow_config *config, fp_if *panel, vrl_stats *linkStats);
    int openConnections();
    int closeConnections();
    packet *receiveHDPPackets();
    bool isOpen();
    bool isConnected();
    int getDataFd();
    int getListenFd();

private:
    vrl_if *pool;
    ferrow_config *cfg;
    fp_if *fp;
    vrl_stats *stats;
};
