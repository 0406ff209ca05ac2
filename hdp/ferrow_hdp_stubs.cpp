// Placeholders until the HDP receive link is built; each is replaced by its
// real definition.
#include "hdp/ferrow_hdp.h"

ferrow_hdp::ferrow_hdp(vrl_if *owner) : pool(owner), cfg(nullptr), fp(nullptr), stats(nullptr) {}
ferrow_hdp::~ferrow_hdp() {}
void ferrow_hdp::setFriends(ferrow_config *config, fp_if *panel, vrl_stats *linkStats)
{
    cfg = config;
    fp = panel;
    stats = linkStats;
}
int ferrow_hdp::openConnections() { return -1; }
int ferrow_hdp::closeConnections() { return 0; }
packet *ferrow_hdp::receiveHDPPackets() { return nullptr; }
bool ferrow_hdp::isOpen() { return false; }
bool ferrow_hdp::isConnected() { return false; }
int ferrow_hdp::getDataFd() { return -1; }
int ferrow_hdp::getListenFd() { return -1; }
