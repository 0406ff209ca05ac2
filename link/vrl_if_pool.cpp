// The free-packet pool: once every size in use has been seen, no packet is
// allocated again.
#include "link/vrl_if.h"

#include "core/trace.h"

// Takes the first packet on the free list whose buffer holds at least `length` bytes. When none
// does, it allocates a new packet of exactly `length` bytes. For example, a request for 64 skips a
// 32-byte buffer and takes a 128-byte one.
packet *vrl_if::getFreePacket(unsigned length)
{
    packet *found = nullptr;
    for (LinkedListItem *item = freeList.getHead(); item; item = item->getNext()) {
        packet *candidate = static_cast<packet *>(item);
        if (candidate->getBufferSize() >= length) {
            found = candidate;
            break;
        }
    }
    bool created = found == nullptr;
    if (created)
        found = new packet(length);
    else
        freeList.removeItem(found);

    traceAbove(4, "0x%08x: getFreePacket() 0x%08x %s\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(found)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(&freeList)), created ? "(new)" : "");
    // Above trace level 7, the whole remaining free list is printed after each take.
    if (globalTraceLevel > 7)
        freeList.printList();
    return found;
}

// Returns a packet for reuse rather than freeing it; it is inserted with addSortedSize, and
// getFreePacket scans the list in that order.
void vrl_if::addToFreeList(packet *pkt)
{
    traceAbove(4, "0x%08x: Adding packet to freelist (0x%08x)\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(pkt)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(&freeList)));
    pkt->addSortedSize(&freeList);
    if (globalTraceLevel > 4) {
        traceAbove(4, "Freelist dump:\n");
        freeList.printList();
    }
}
