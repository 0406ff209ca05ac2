// The exciter-link input as a whole: its members, construction and wiring.
// Its work is split by concept: the inputs (vrl_if_input.cpp), packet
// acceptance and the reorder buffer (vrl_if_acceptance.cpp), store and
// playback (vrl_if_playback.cpp), the statistics (vrl_if_statistics.cpp)
// and the free-packet pool (vrl_if_pool.cpp).
#include "link/vrl_if.h"

#include <unistd.h>

#include <cstring>

#include "hdp/ferrow_hdp.h"

vrl_if::vrl_if()
    : hdp(nullptr), fpga(nullptr), config(nullptr), fpIf(nullptr), ctrlSlave(nullptr), reassembler(nullptr),
      transport(nullptr), linkOpen(0), segPortOpen(0), segSocket(-1), multicastJoined(0), nextSeq(0), nextSeqValid(0),
      sequenceCheck(0), lastClockSeq(0), firstClock(1), resetReceived(0), dataSeen(0), lastDataTime(0),
      synchronized(0), lastRelaySecond(0), dropClockCount(0), dropDataCount(0), bufferDepthInterval(0),
      storeRequest(0), playbackRequest(0), storeCount(0), playbackOffset(0), playbackModulus(16),
      playbackCursor(nullptr)
{
    std::memset(&multicastRequest, 0, sizeof(multicastRequest));
    hdp = new ferrow_hdp(this);
    clearStatistics();
}

// The HDP link's destructor leaves its socket alone; the segment socket is
// closed here so that a link object going away never leaks a descriptor.
vrl_if::~vrl_if()
{
    delete hdp;
    if (segPortOpen)
        ::close(segSocket);
    reorderBuffer.deleteAll();
    freeList.deleteAll();
    storedList.deleteAll();
}

void vrl_if::setFriends(ferrow_config *cfg, fpga_if *fpgaIf, fp_if *panel, ctrl_plane_slave *slave,
                        e2x_reassembler *reasm, e2x_transport *relay)
{
    config = cfg;
    fpga = fpgaIf;
    fpIf = panel;
    ctrlSlave = slave;
    reassembler = reasm;
    transport = relay;
    hdp->setFriends(cfg, panel, &stats);
}
