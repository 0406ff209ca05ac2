// The segment-number window: which segments are duplicates or late, which
// are missing, and when the exporter may be asked for them again.
#include <cstdint>

#include "config/ferrow_config.h"
#include "core/trace.h"
#include "link/ctrl_plane_slave.h"
#include "link/e2x_reassembler.h"
#include "link/vrl_if.h"

// Keeps a window of 16-bit segment numbers, sorted in wrapping order in a linked list, to spot
// duplicates and late segments and to decide which missing numbers to ask the exporter for.
// checkRetransmission drives it for each arriving number: it expires the oldest entries, inserts
// the new one with insertSorted, collapses the in-order run at the head, and, when requestMayGoOut
// allows, passes the head's first gap and then the highest gaps, downwards, to the control-plane
// slave. The head stands for the last number taken in order. requestSent and lastRequestTime space
// the requests, and windowSteps counts list steps across all of these methods.
int seq_num_entry::insertSorted(LinkedList *window, uint64_t *steps)
{
    LinkedListItem *candidate = window->getTail();
    while (candidate) {
        if (steps)
            (*steps)++;
        const uint16_t held = static_cast<seq_num_entry *>(candidate)->seq;
        if (held == seq) {
            traceAbove(2, "Received duplicate segmentation packet (%d)\n", seq);
            return 0;
        }
        if (seq16Ahead(seq, held) > 0)
            break;
        candidate = candidate->getPrev();
    }
    if (candidate)
        return window->addItem(candidate, this, LinkedList::LOCATION_AFTER) > 0 ? 1 : 0;
    return window->addHead(this) > 0 ? 1 : 0;
}

// Returns 0 for an empty window, as it does for a number equal to the head.
int e2x_reassembler::pastHead(uint16_t seq) const
{
    const seq_num_entry *head = static_cast<const seq_num_entry *>(seqNumWindow.getHead());
    return head ? seq16Ahead(seq, head->seq) : 0;
}

// A number at or before the head has been taken or passed over; one beyond
// it has arrived when the window holds it.
bool e2x_reassembler::segmentArrived(uint16_t seq) const
{
    const seq_num_entry *head = static_cast<const seq_num_entry *>(seqNumWindow.getHead());
    if (!head)
        return false;
    if (seq16Ahead(seq, head->seq) <= 0)
        return true;
    // The walk starts at the tail because new numbers usually land there, and it stops at the
    // first held number below seq, since the list is sorted.
    for (const LinkedListItem *i = seqNumWindow.getTail(); i; i = i->getPrev()) {
        windowSteps++;
        const uint16_t held = static_cast<const seq_num_entry *>(i)->seq;
        if (held == seq)
            return true;
        if (seq16Ahead(seq, held) > 0)
            return false;
    }
    return false;
}

bool e2x_reassembler::requestMayGoOut(unsigned seq, const timeval &now)
{
    const seq_num_entry *head = static_cast<const seq_num_entry *>(seqNumWindow.getHead());
    // A window of zero turns requests off.
    if (config->retransmitWindow == 0 || !head)
        return false;
    // A request waits until seq is more than retransmitWindow past the head. With head 4 and
    // window 2, seq 6 (2 past) asks nothing, but seq 7 (3 past) does.
    if (static_cast<int64_t>(seq16Ahead(seq, head->seq)) <= static_cast<int64_t>(config->retransmitWindow))
        return false;
    if (!requestSent)
        return true;

    // Elapsed time is rebuilt in microseconds against retransmitSpacing. With a last request at
    // 5.900000 s and now at 6.100000 s, seconds is 1 and the gap is 100000 - 900000 + 1000000 =
    // 200000. A clock that went backwards leaves may false.
    const long seconds = static_cast<long>(now.tv_sec - lastRequestTime.tv_sec);
    bool may = false;
    if (seconds > 1)
        may = true;
    else if (seconds == 1)
        may = static_cast<long>(now.tv_usec) - static_cast<long>(lastRequestTime.tv_usec) + 1000000 >
              static_cast<long>(config->retransmitSpacing);
    else if (seconds == 0)
        may = static_cast<uint32_t>(now.tv_usec - lastRequestTime.tv_usec) > config->retransmitSpacing;
    if (!may)
        traceAbove(1, "No retransmit last (%d %d) current (%d %d)\n", static_cast<int>(lastRequestTime.tv_sec),
                   static_cast<int>(lastRequestTime.tv_usec), static_cast<int>(now.tv_sec),
                   static_cast<int>(now.tv_usec));
    return may;
}

int e2x_reassembler::checkRetransmission(unsigned seqIn)
{
    const uint16_t seq = static_cast<uint16_t>(seqIn);
    timeval now;
    // When the clock cannot be read, the window is left untouched.
    if (readClock(&now, "checkRetransmission") != 0)
        return 1;

    while (seq_num_entry *head = static_cast<seq_num_entry *>(seqNumWindow.getHead())) {
        // Entries expire by whole seconds only, oldest first from the head, so one stale head can
        // leave the window empty.
        if (now.tv_sec - head->arrival.tv_sec <= windowLifetime())
            break;
        traceAbove(0, "Found old sequence number at %d sec (now %d sec)\n", static_cast<int>(head->arrival.tv_sec),
                   static_cast<int>(now.tv_sec));
        retxTimeouts++;
        seqNumWindow.removeItem(head);
        delete head;
    }
    traceAbove(2, "The time is %d seconds and %d usec\n", static_cast<int>(now.tv_sec),
               static_cast<int>(now.tv_usec));

    // A number the window refuses is neither inserted nor counted.
    if (!takesIntoWindow(seq, now))
        return 1;
    seq_num_entry *entry = new seq_num_entry(seq, now);
    // On a duplicate, insertSorted does not link the entry, so it is freed here.
    if (!entry->insertSorted(&seqNumWindow, &windowSteps)) {
        delete entry;
        return 1;
    }
    reach.wentOn(static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec);
    advanceFront(entry);
    giveWayToFront();

    // The decision is made before the head moves, so the distance is measured from the head as it
    // stood before this number's run was collapsed.
    const bool mayRequest = requestMayGoOut(seq, now);
    uint32_t request[CTRL_PLANE_MAX_ENTRIES];
    unsigned count = 0;

    // Move the head up over the run that arrived in order.
    LinkedListItem *item = seqNumWindow.getHead();
    while (item && item->getNext()) {
        windowSteps++;
        seq_num_entry *e = static_cast<seq_num_entry *>(item);
        const seq_num_entry *next = static_cast<const seq_num_entry *>(item->getNext());
        // The step is taken in 16 bits, so 65535 followed by 0 counts as consecutive.
        const uint16_t step = static_cast<uint16_t>(next->seq - e->seq);
        if (step == 1) {
            item = item->getNext();
            seqNumWindow.removeItem(e);
            delete e;
            continue;
        }
        // The first gap is always head + 1, and it goes into slot 0.
        if (mayRequest) {
            request[count++] = static_cast<uint16_t>(e->seq + 1);
            traceAbove(1, "Found hole at %d\n", static_cast<int>(request[0]));
        }
        break;
    }

    // Then the highest missing numbers, downwards, until the lowest one.
    if (mayRequest && count > 0) {
        bool done = false;
        // Each pair of neighbours is filled from the top down. With 4, 7 and 9 held, request[0] is
        // 5. Pair 9/7 adds 8, and pair 7/4 adds 6, then stops at 5, giving {5, 8, 6}.
        for (LinkedListItem *it = seqNumWindow.getTail(); it && it->getPrev() && !done; it = it->getPrev()) {
            windowSteps++;
            const uint16_t upper = static_cast<const seq_num_entry *>(it)->seq;
            const uint16_t lower = static_cast<const seq_num_entry *>(it->getPrev())->seq;
            for (uint16_t s = static_cast<uint16_t>(upper - 1); s != lower; s = static_cast<uint16_t>(s - 1)) {
                if (s == request[0] || count == CTRL_PLANE_MAX_ENTRIES) {
                    done = true;
                    break;
                }
                request[count++] = s;
                traceAbove(1, "Found hole at %d\n", static_cast<int>(s));
            }
        }
    }

    // The count and the request time are recorded even without a control-plane slave, so spacing
    // still applies to later requests.
    if (count > 0) {
        retransmissions += count;
        if (ctrlSlave)
            ctrlSlave->retransmitSegment(count, request);
        const int depth = packetPool ? packetPool->getBufferDepth() : 0;
        traceAbove(1, "Retransmit at %d %d (bd: %2.2f)\n", static_cast<int>(now.tv_sec), static_cast<int>(now.tv_usec),
                   depth / 69120.0);
        for (unsigned i = 0; i < count; i++)
            traceAbove(1, "  %d\n", static_cast<int>(request[i]));
        lastRequestTime = now;
        requestSent = true;
    }
    return 0;
}
