// The exciter-link statistics and the texts of the console and the pages.
#include <cstdio>
#include <cstring>

#include "config/ferrow_config.h"
#include "core/trace.h"
#include "e2xencap/e2x_transport.h"
#include "hdp/ferrow_hdp.h"
#include "link/e2x_reassembler.h"
#include "link/text_block.h"
#include "link/vrl_if.h"

// Zeroes the whole block, per-type counts included. It also clears the reassembler's own counters
// when a reassembler is attached.
void vrl_if::clearStatistics()
{
    memset(&stats, 0, sizeof(stats));
    if (reassembler)
        reassembler->clearStatistics();
}

// Copies the whole block by value over the caller's struct.
void vrl_if::getStats(vrl_stats *out) { *out = stats; }

// Builds the console text line by line with appendText, which returns the new length n. The test
// shows that a 40-byte buffer yields 39 characters plus the terminator.
int vrl_if::printStatistics(char *buffer, int size)
{
    int n = 0;
    n = appendText(buffer, size, n, "  Exciter Link Interface:\n");
    n = appendText(buffer, size, n, "    Handled Packets:       %7d pkts\n", static_cast<int>(stats.rxPackets));

    // The limits are exclusive and compared on the count itself; the value
    // is scaled in single precision.
    const uint64_t count = stats.rxBytes;
    // Worked example: 1025 passes the 1024 limit and gives 1025 / 1024 = 1.001 KB, while exactly
    // 1024 stays 1024.000 Bytes.
    const float bytes = static_cast<float>(count);
    const char *unit = "Bytes";
    float value = bytes;
    if (count > (1ull << 40)) {
        value = bytes / 1099511627776.0f;
        unit = "TB";
    } else if (count > (1ull << 30)) {
        value = bytes / 1073741824.0f;
        unit = "GB";
    } else if (count > (1ull << 20)) {
        value = bytes / 1048576.0f;
        unit = "MB";
    } else if (count > 1024) {
        value = bytes / 1024.0f;
        unit = "KB";
    }
    n = appendText(buffer, size, n, "    Received data bytes:   %7.3f %s\n", static_cast<double>(value), unit);

    // Type 0 is skipped, and the walk stops at the first type without a name. Types with a zero
    // count get no line.
    for (uint32_t type = 1; type < VRL_MAX_PACKET_TYPES && vrlPacketTypeNames[type]; type++)
        if (stats.rxPacketsByType[type] != 0)
            n = appendText(buffer, size, n, "      %-20s %7d pkts\n", vrlPacketTypeNames[type],
                           static_cast<int>(stats.rxPacketsByType[type]));
    n = appendText(buffer, size, n, "    Discarded Packets:     %7d\n", static_cast<int>(stats.pktDiscards));
    n = appendText(buffer, size, n, "    CRC Errors:            %7d\n", static_cast<int>(stats.crcErrors));
    n = appendText(buffer, size, n, "    Sequence Errors:       %7d\n", static_cast<int>(stats.seqErrors));
    // What was refused to keep the link bounded, or was no packet at all,
    // shown once it happened.
    const struct {
        const char *label;
        uint32_t count;
    } refused[] = {
        {"Bad Datagrams:", stats.badDatagrams},       {"Unknown Types:", stats.badTypes},
        {"Far Ahead Drops:", stats.farAheadDrops},    {"Buffer Full Drops:", stats.overflowDrops},
        {"HDP Junk Bytes:", stats.hdpJunkBytes},      {"HDP Refused Frames:", stats.hdpRefusedFrames},
        {"Foreign Datagrams:", stats.foreignDatagrams}, {"Refused Connections:", stats.refusedConnections},
    };
    // Labels are padded to 23 columns, so these counts line up with the fixed lines above, whose
    // label text is also 23 wide.
    for (const auto &r : refused)
        if (r.count)
            n = appendText(buffer, size, n, "    %-23s%7d\n", r.label, static_cast<int>(r.count));

    // Each extra section writes at buffer + n with the room that is left, and its returned length
    // is added to n. It runs only while more than the terminator fits.
    if (reassembler && n < size - 1)
        n += reassembler->printStatistics(buffer + n, size - n);
    // The transport section needs E2X transport mode, which means a config and a transport must
    // both be attached.
    if (config && config->e2xTransportMode && transport && n < size - 1)
        n += transport->printStatistics(buffer + n, size - n);
    return n;
}

int vrl_if::printStatus(char *buffer, int size)
{
    int n = 0;
    n = appendText(buffer, size, n, "Exciter Link Interface Status\n");
    n = appendText(buffer, size, n, "  HDP socket:                  %s\n", hdp->isOpen() ? "open" : "closed");
    n = appendText(buffer, size, n, "  Connected:                   %s\n", hdp->isConnected() ? "yes" : "no");
    n = appendText(buffer, size, n, "  Segment port opened:         %s\n", segPortOpen ? "yes" : "no");
    // A valid number is followed by a space and an empty string, as in "8 ".
    n = appendText(buffer, size, n, "  Next sequence number:        %d %s\n", static_cast<int>(nextSeq),
                   nextSeqValid ? "" : "(invalid)");
    const packet *head = static_cast<const packet *>(reorderBuffer.getHead());
    const packet *tail = static_cast<const packet *>(reorderBuffer.getTail());
    // Head and tail numbers appear only while the reorder buffer holds a packet.
    if (head && tail) {
        n = appendText(buffer, size, n, "  Sequence number head:        %d\n", static_cast<int>(head->getSeq()));
        n = appendText(buffer, size, n, "  Sequence number tail:        %d\n", static_cast<int>(tail->getSeq()));
    }
    n = appendText(buffer, size, n, "  Packets on reorder buffer:   %d\n", static_cast<int>(reorderBuffer.getCount()));
    n = appendText(buffer, size, n, "  Packets on free list:        %d\n", static_cast<int>(freeList.getCount()));
    n = appendText(buffer, size, n, "  Packets available:           %s\n", pktAvailable() ? "yes" : "no");
    return n;
}

void vrl_if::printReorderBuffer()
{
    traceAbove(-1, "Reorder Buffer (0x%08lx->0x%08lx %d items %d next seq %s):\n", traceAddr(reorderBuffer.getHead()),
               traceAddr(reorderBuffer.getTail()), static_cast<int>(reorderBuffer.getCount()),
               static_cast<int>(nextSeq), nextSeqValid ? "" : "(invalid)");
    for (LinkedListItem *i = reorderBuffer.getHead(); i; i = i->getNext()) {
        // Each packet is printed, followed by its address, only when globalTraceLevel is 0 or
        // more.
        if (globalTraceLevel >= 0) {
            static_cast<packet *>(i)->print(2);
            printf(" 0x%08lx", traceAddr(i));
            // Flushed after each item so the address appears on stdout at once.
            fflush(stdout);
        }
    }
    traceAbove(-1, "\n");
}
