// Placeholders until the relay transport is built: packets handed over are
// kept on the relay buffer until a flush. Each is replaced by its real
// definition.
#include "e2xencap/e2x_transport.h"

#include "core/packet.h"

int e2x_transport::addNewE2XPacket(packet *pkt)
{
    relayBuffer.addTail(pkt);
    return 0;
}
int e2x_transport::processE2XPackets(uint32_t) { return 0; }
int e2x_transport::flushRelayBuffer()
{
    relayBuffer.deleteAll();
    return 0;
}
void e2x_transport::resetSequenceState() {}
int e2x_transport::printStatistics(char *buffer, int size)
{
    if (size > 0)
        buffer[0] = '\0';
    return 0;
}
