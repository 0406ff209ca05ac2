// Store and playback: a run of FM data packets recorded as they arrive and
// later played in place of the live ones, each live packet keeping its own
// sequence number, aligned to the stream's frame phase.
#include "link/vrl_if.h"

#include "core/trace.h"

bool vrl_if::phaseMatches(uint32_t seq) const { return playbackModulus != 0 && seq % playbackModulus == playbackOffset; }

int vrl_if::setPlaybackModulus(int modulus)
{
    if (modulus <= 0)
        return -1;
    playbackModulus = static_cast<uint32_t>(modulus);
    return 0;
}

void vrl_if::releaseStoredPackets()
{
    while (LinkedListItem *item = storedList.getHead()) {
        storedList.removeItem(item);
        addToFreeList(static_cast<packet *>(item));
    }
}

void vrl_if::storeAndPlayback(packet *pkt)
{
    const uint32_t seq = pkt->getSeq();
    if (storeRequest != 0 && phaseMatches(seq)) {
        // The stored packets are about to go back to the pool: a playback
        // reading them ends here.
        if (playbackCursor) {
            playbackCursor = nullptr;
            traceAbove(-1, "Playback complete ...\n");
        }
        storeCount = storeRequest;
        storeRequest = 0;
        releaseStoredPackets();
        traceAbove(-1, "Storing %d packets (seq: 0x%08x)\n", static_cast<int>(storeCount), static_cast<unsigned>(seq));
    }
    if (storeCount != 0) {
        packet *copy = getFreePacket(pkt->getLength() + VRL_HEADER_SIZE);
        *copy = *pkt;
        storedList.addTail(copy);
        if (--storeCount == 0)
            traceAbove(-1, "Finished storing\n");
    }
    if (playbackRequest != 0 && phaseMatches(seq)) {
        traceAbove(-1, "Starting playback at 0x%08x ...\n", static_cast<unsigned>(seq));
        playbackRequest = 0;
        playbackCursor = static_cast<packet *>(storedList.getHead());
    }
    if (playbackCursor) {
        *pkt = *playbackCursor;
        pkt->setSeq(seq);
        // The header changed: a packet relayed on must still pass the next
        // engine's check.
        pkt->setCrc();
        playbackCursor = static_cast<packet *>(playbackCursor->getNext());
        if (!playbackCursor)
            traceAbove(-1, "Playback complete ...\n");
    }
}
