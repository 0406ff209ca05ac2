// What incomplete messages may hold, whatever a sender does, and which of
// them gives way when that is exceeded: the one least likely to complete.
// The oldest is often a real message waiting for a piece asked for again,
// so age alone would let a flood of first pieces that never complete cost a
// real packet.
#include <cstdint>

#include "link/e2x_reassembler.h"

namespace {

// How likely a held message is to complete, from its best-held message.
struct Standing {
    // Its first missing piece may still come: the window has not taken that
    // number already, as another message's piece or by passing over it.
    bool canComplete;
    uint32_t pieces;
    // How far past the window's head that missing piece lies.
    int awaitedPastHead;
};

// Whether a gives way before b: a message that cannot complete first, then
// the one with fewer pieces, then the one that waits for a piece further
// ahead; at a tie the newer.
bool givesWayBefore(const Standing &a, const Standing &b)
{
    if (a.canComplete != b.canComplete)
        return !a.canComplete;
    if (a.pieces != b.pieces)
        return a.pieces < b.pieces;
    return a.awaitedPastHead >= b.awaitedPastHead;
}

} // namespace

uint32_t e2x_reassembler::heldSegmentCount() const
{
    uint32_t held = 0;
    for (LinkedListItem *i = activeReassemblies.getHead(); i; i = i->getNext())
        held += static_cast<reassembly_state *>(i)->getSegmentCount();
    return held;
}

uint32_t e2x_reassembler::heldByteCount() const
{
    uint32_t held = 0;
    for (LinkedListItem *i = activeReassemblies.getHead(); i; i = i->getNext())
        held += static_cast<reassembly_state *>(i)->getTotalBytes();
    return held;
}

reassembly_state *e2x_reassembler::chooseEvictionVictim() const
{
    reassembly_state *victim = nullptr;
    Standing worst = {true, 0, 0};
    for (LinkedListItem *i = activeReassemblies.getHead(); i; i = i->getNext()) {
        reassembly_state *ctx = static_cast<reassembly_state *>(i);
        const uint16_t awaited = ctx->firstMissingSeq(ctx->leadMessage());
        const Standing standing = {!segmentArrived(awaited), ctx->leadPieceCount(), pastHead(awaited)};
        if (!victim || givesWayBefore(standing, worst)) {
            victim = ctx;
            worst = standing;
        }
    }
    return victim;
}

void e2x_reassembler::boundReassemblies()
{
    while (activeReassemblies.getCount() > MAX_ACTIVE_REASSEMBLIES || heldSegmentCount() > MAX_HELD_SEGMENTS ||
           heldByteCount() > MAX_HELD_BYTES) {
        reassembly_state *victim = chooseEvictionVictim();
        reports.evicted.error("Too many incomplete messages: dropped message %d with %d segments\n",
                              static_cast<int>(victim->getMsgNum()), static_cast<int>(victim->getSegmentCount()));
        dropContext(victim);
    }
}
