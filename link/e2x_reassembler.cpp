/*
 * Rebuilds VRL packets from E2X segments. reassembleSegPacket checks each segment's CRC and
 * version, passes data segments through checkRetransmission, then either copies a lone segment
 * straight into a pool packet or files a piece under its message number until that message is
 * whole. Contexts live in activeReassemblies and are expired by age whenever one is looked up.
 * Segment buffers move between the caller, the contexts and a free list; setFriends must supply
 * the packet pool before any packet can be built.
 */
#include "link/e2x_reassembler.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "config/ferrow_config.h"
#include "core/error_report.h"
#include "core/packet.h"
#include "core/trace.h"
#include "link/text_block.h"
#include "link/vrl_if.h"

namespace {
const char kSource[] = "e2x_reassembler";
}

e2x_reassembler::e2x_reassembler(ferrow_config *cfg)
    : config(cfg), packetPool(nullptr), ctrlSlave(nullptr), lastRequestTime(), requestSent(false),
      frontHeld(false), front(0), windowSteps(0),
      receivedSegments(0), crcErrors(0), retransmissions(0), duplicateSegments(0), retxTimeouts(0),
      droppedMessages(0), farSegments(0)
{
    // reset runs here so a new reassembler starts with an empty window, no contexts and fresh
    // reports, as after any link restart.
    reset();
}

void e2x_reassembler::setFriends(vrl_if *pool, ctrl_plane_slave *slave)
{
    packetPool = pool;
    ctrlSlave = slave;
}

// First fit: takes the first free segment whose buffer holds the payload plus the E2X header and
// removes it from the list; if none is big enough a new one of exactly that size is made. The
// caller owns it until it goes to reassembleSegPacket or addToFreeList.
e2x_segment *e2x_reassembler::getFreeSegment(unsigned payloadLength)
{
    const unsigned needed = payloadLength + E2X_HEADER_SIZE;
    for (LinkedListItem *item = freeSegments.getHead(); item; item = item->getNext()) {
        e2x_segment *seg = static_cast<e2x_segment *>(item);
        if (seg->getBufferSize() >= needed) {
            freeSegments.removeItem(seg);
            return seg;
        }
    }
    return new e2x_segment(needed);
}

void e2x_reassembler::addToFreeList(e2x_segment *seg) { seg->addSortedSize(&freeSegments); }

// Time here is the monotonic clock: a step of the time of day must neither
// stall the requests nor expire every entry at once.
int e2x_reassembler::readClock(timeval *now, const char *method)
{
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        reportError(kSource, method, "Could not gettimeofday: %s\n", strerror(errno));
        return -1;
    }
    now->tv_sec = ts.tv_sec;
    // Nanoseconds become microseconds by truncation: 1999 ns gives 1 us.
    now->tv_usec = ts.tv_nsec / 1000;
    return 0;
}

int e2x_reassembler::contextLifetime() const
{
    // Seconds a context may live from its creation: a fifoInitThreshold of 100 gives 100 * 92800 /
    // 1000000 = 9 after truncation, plus 3, so 12. The 64-bit product keeps a large threshold from
    // overflowing before the division.
    return static_cast<int>(static_cast<int64_t>(config->fifoInitThreshold) * 92800 / 1000000 + 3);
}

int e2x_reassembler::windowLifetime() const
{
    // Same scale with a margin of 1 instead of 3: a threshold of 100 gives 10.
    return static_cast<int>(static_cast<int64_t>(config->fifoInitThreshold) * 92800 / 1000000 + 1);
}

packet *e2x_reassembler::reassembleSegPacket(e2x_segment *seg)
{
    // A segment failing the CRC or version check is recycled before it touches the counters, the
    // window or any context.
    if (!seg->checkCrc()) {
        traceAbove(1, "Segmentation CRC error on segment %d\n", seg->getSeq());
        crcErrors++;
        addToFreeList(seg);
        return nullptr;
    }
    if (!config->allowAllE2XVersions && seg->getVersion() != E2X_VERSION) {
        reports.version.error("Invalid E2X encapsulation protocol version %d (expected %d)\n", seg->getVersion(),
                              E2X_VERSION);
        addToFreeList(seg);
        return nullptr;
    }
    receivedSegments++;

    const unsigned type = seg->getType();
    if (type == E2X_SEG_SINGLE || type == E2X_SEG_FIRST || type == E2X_SEG_MIDDLE || type == E2X_SEG_LAST) {
        // A nonzero answer means the segment is not taken and its buffer goes straight back; types
        // outside these four skip the window.
        if (checkRetransmission(seg->getSeq())) {
            addToFreeList(seg);
            return nullptr;
        }
    }
    if (type == E2X_SEG_FIRST || type == E2X_SEG_MIDDLE || type == E2X_SEG_LAST) {
        // The base is read while the segment is still ours: once addSegment takes it over,
        // dropMessage needs this base to find the message's pieces.
        const uint16_t base = e2xMessageBase(seg);
        reassembly_state *ctx = getReassemblyContext(seg->getMsgNum());
        if (!ctx->addSegment(seg)) {
            // ctx may be deleted by dropMessage, so nothing below uses it again.
            if (ctx->messageBytes(base) > MAX_MESSAGE_BYTES)
                dropMessage(ctx, base);
            boundReassemblies();
            return nullptr;
        }
        // Strays go before the copy: createE2XPacket walks the context's segment list from its
        // head, and a stray left in it would be copied into the message.
        dropStrays(ctx);
        traceAbove(2, "Reassembly complete.\n");
        packet *pkt = createE2XPacket(ctx->getTotalBytes(), ctx->firstSegment());
        // The packet holds its own copy now, so every segment returns to the free list before the
        // context is deleted.
        ctx->releaseSegments();
        destroyContext(ctx);
        return pkt;
    }
    // A lone segment is a whole message: copied by its own length, then recycled.
    packet *pkt = createE2XPacket(seg->getLength(), seg);
    addToFreeList(seg);
    return pkt;
}

// The message is the whole VRL packet as the sender cut it. Its header must
// say exactly as much as arrived: a shorter message would leave the pool
// packet's old bytes to be read as header or payload.
packet *e2x_reassembler::createE2XPacket(unsigned length, e2x_segment *first)
{
    // Zero or more than MAX_MESSAGE_BYTES is refused before a pool packet is taken.
    if (length == 0 || length > MAX_MESSAGE_BYTES) {
        reports.badLength.error("invalid length (%d)\n", static_cast<int>(length));
        return nullptr;
    }
    if (!packetPool) {
        reportError(kSource, "createE2XPacket", "Could not allocate E2X packet.\n");
        return nullptr;
    }
    packet *pkt = packetPool->getFreePacket(length);
    unsigned copied = 0;
    for (LinkedListItem *item = first; item; item = item->getNext()) {
        e2x_segment *seg = static_cast<e2x_segment *>(item);
        unsigned n = seg->getLength();
        // Copying stops at length: for length 100 and two pieces of 60, the second gives only 40.
        if (n > length - copied)
            n = length - copied;
        traceAbove(1, "%08lx (%d) copy %d bytes (%d/%d)\n", traceAddr(seg), seg->getSeq(), n, copied, length);
        memcpy(pkt->getData() + copied, seg->getPayload(), n);
        copied += n;
    }
    // With the header copied in, the sizes must agree: a message of VRL_HEADER_SIZE + L bytes
    // passes only if its header says L. One shorter than a header fails first, and the report
    // shows -1.
    if (length < VRL_HEADER_SIZE || VRL_HEADER_SIZE + pkt->getLength() != length) {
        reports.malformed.error("malformed message (%d bytes, header says %d)\n", static_cast<int>(length),
                    length < VRL_HEADER_SIZE ? -1 : static_cast<int>(VRL_HEADER_SIZE + pkt->getLength()));
        droppedMessages++;
        packetPool->addToFreeList(pkt);
        return nullptr;
    }
    return pkt;
}

reassembly_state *e2x_reassembler::checkActiveReassembly(uint32_t msgNum)
{
    // No contexts means nothing to expire and no clock reading.
    if (!activeReassemblies.getHead())
        return nullptr;
    timeval now;
    const bool clockOk = readClock(&now, "checkActiveReassembly") == 0;
    LinkedListItem *item = activeReassemblies.getHead();
    while (item) {
        reassembly_state *ctx = static_cast<reassembly_state *>(item);
        // The next item is taken before ctx may be destroyed, so the walk survives the removal.
        item = item->getNext();
        // Expiry needs a working clock; a context older than contextLifetime seconds is destroyed
        // even if its number matches, so a late piece then starts a new context.
        if (clockOk && now.tv_sec - ctx->getCreationTime().tv_sec > contextLifetime()) {
            reports.timedOut.error("Message %d timed out with %d segments\n", static_cast<int>(ctx->getMsgNum()),
                                   static_cast<int>(ctx->getSegmentCount()));
            droppedMessages += ctx->messageCount();
            destroyContext(ctx);
            continue;
        }
        if (ctx->getMsgNum() == msgNum)
            return ctx;
    }
    return nullptr;
}

reassembly_state *e2x_reassembler::getReassemblyContext(uint32_t msgNum)
{
    reassembly_state *ctx = checkActiveReassembly(msgNum);
    if (ctx) {
        traceAbove(1, "Found reassembly context for mn %d at 0x%08lx\n", static_cast<int>(msgNum), traceAddr(ctx));
        return ctx;
    }
    timeval now;
    // Without a clock reading the context carries time zero, so the next age check with a working
    // clock sees its age as the whole clock reading.
    if (readClock(&now, "reassembly_state") != 0) {
        now.tv_sec = 0;
        now.tv_usec = 0;
    }
    ctx = new reassembly_state(this, msgNum, now);
    // New contexts go to the tail, so the list runs oldest first.
    activeReassemblies.addTail(ctx);
    traceAbove(1, "No reassembly context found for mn %d.  Started new at 0x%08lx\n", static_cast<int>(msgNum),
               traceAddr(ctx));
    return ctx;
}

void e2x_reassembler::destroyContext(reassembly_state *ctx)
{
    activeReassemblies.removeItem(ctx);
    delete ctx;
}

// Every message whose pieces the context holds is given up; its segments
// are recycled.
void e2x_reassembler::dropContext(reassembly_state *ctx)
{
    // Counts every message the context holds pieces of, not just the one asked for.
    droppedMessages += ctx->messageCount();
    ctx->releaseSegments();
    destroyContext(ctx);
}

// One message grew past what a VRL packet can be; what else the context
// holds stays.
void e2x_reassembler::dropMessage(reassembly_state *ctx, uint16_t base)
{
    const unsigned released = ctx->releaseMessage(base);
    reports.tooLong.error("Message %d grew past %d bytes: dropped %d segments\n", static_cast<int>(ctx->getMsgNum()),
                          static_cast<int>(MAX_MESSAGE_BYTES), static_cast<int>(released));
    droppedMessages++;
    // A context left empty is deleted, so the caller must not use ctx after this call.
    if (ctx->getSegmentCount() == 0)
        destroyContext(ctx);
}

// Pieces that disagree with the message that completed: another message's,
// under the same number.
void e2x_reassembler::dropStrays(reassembly_state *ctx)
{
    unsigned messages = 0;
    const unsigned released = ctx->releaseStrays(&messages);
    // Nothing released means nothing to report or count.
    if (released == 0)
        return;
    reports.strays.error("Dropped %d segments of %d other messages held with message %d\n", static_cast<int>(released),
                         static_cast<int>(messages), static_cast<int>(ctx->getMsgNum()));
    droppedMessages += messages;
}

void e2x_reassembler::deleteReassemblies() { activeReassemblies.deleteAll(); }

void e2x_reassembler::reset()
{
    seqNumWindow.deleteAll();
    lastRequestTime.tv_sec = 0;
    lastRequestTime.tv_usec = 0;
    requestSent = false;
    reach.forget();
    frontHeld = false;
    front = 0;
    deleteReassemblies();
    clearStatistics();
    // A link opened afresh: its first fault of each kind is told in full.
    reports.restart();
}

void e2x_reassembler::clearStatistics()
{
    receivedSegments = 0;
    crcErrors = 0;
    retransmissions = 0;
    duplicateSegments = 0;
    droppedMessages = 0;
    farSegments = 0;
}

int e2x_reassembler::printStatistics(char *buffer, int size)
{
    int n = 0;
    // Each append continues at the offset the previous one returned, and the final offset is the
    // result; dropped and far-ahead counts are shown only when nonzero.
    n = appendText(buffer, size, n, "  E2X Encapsulation:\n");
    n = appendText(buffer, size, n, "    Received Segments:     %7lld\n", static_cast<long long>(receivedSegments));
    n = appendText(buffer, size, n, "    Segment CRC Errors:    %7lld\n", static_cast<long long>(crcErrors));
    n = appendText(buffer, size, n, "    Retransmissions:       %7lld\n", static_cast<long long>(retransmissions));
    n = appendText(buffer, size, n, "    Retx Timeouts:         %7lld\n", static_cast<long long>(retxTimeouts));
    n = appendText(buffer, size, n, "    Duplicate Segments:    %7lld\n", static_cast<long long>(duplicateSegments));
    if (droppedMessages)
        n = appendText(buffer, size, n, "    Dropped Messages:      %7lld\n", static_cast<long long>(droppedMessages));
    if (farSegments)
        n = appendText(buffer, size, n, "    Far Ahead Segments:    %7lld\n", static_cast<long long>(farSegments));
    return n;
}

void e2x_reassembler::printSeqNumList()
{
    traceAbove(-1, "E2X Sequence Number List\n");
    for (LinkedListItem *i = seqNumWindow.getHead(); i; i = i->getNext()) {
        const seq_num_entry *e = static_cast<const seq_num_entry *>(i);
        traceAbove(-1, "snum: %d time: %d secs\n", e->seq, static_cast<int>(e->arrival.tv_sec));
    }
    traceAbove(-1, "Done\n");
}

void e2x_reassembler::printReassemblies()
{
    traceAbove(-1, "E2X Active Reassemblies:\n");
    for (LinkedListItem *i = activeReassemblies.getHead(); i; i = i->getNext())
        static_cast<const reassembly_state *>(i)->print();
    traceAbove(-1, "Done\n");
}
