// The receiver: a byte-wise frame parser over the socket's ring. Each state
// asks only for the bytes it still misses, so a frame split at any byte, by
// TCP segments or UDP datagrams, is assembled whole; the payload goes
// straight into the pool packet and the CRC-16 runs over the bytes as they
// arrive.
#include <cstdio>

#include "config/ferrow_config.h"
#include "core/byte_order.h"
#include "core/error_report.h"
#include "core/monotonic_time.h"
#include "core/trace.h"
#include "hdp/dlmx.h"
#include "hdp/ferrow_hdp.h"
#include "hdp/hdp_frame.h"
#include "link/vrl_if.h"
#include "link/vrl_stats.h"
#include "panel/fp_if.h"

namespace {

const char kSource[] = "ferrow_hdp";
const char kReceive[] = "receiveHDPPackets";

} // namespace

// junkThisPass caps the RX_SYNC hunt of one pass, while the stats total keeps growing across
// passes.
void ferrow_hdp::countJunk(uint32_t bytes)
{
    junkThisPass += bytes;
    if (stats)
        stats->hdpJunkBytes += bytes;
}

void ferrow_hdp::resetFrame()
{
    // What the frame in progress had taken never becomes a frame.
    countJunk(rxState == RX_SYNC ? bytesInState : frameBytes);
    // While hunting, only the sync bytes held so far are junk; in a frame, frameBytes covers
    // everything read since its sync.
    rxState = RX_SYNC;
    bytesInState = 0;
    discardFrame = 0;
    dlmxFrame = 0;
    if (currentPacket) {
        pool->addToFreeList(currentPacket);
        currentPacket = nullptr;
    }
}

void ferrow_hdp::setLinkEnabled(uint8_t enabled)
{
    linkEnabled = enabled;
    // The socket's keepHeld follows linkEnabled, so a connection is held against newcomers exactly
    // while its registration stands.
    sock.keepHeld = enabled;
}

void ferrow_hdp::startConnection()
{
    resetFrame();
    setLinkEnabled(0);
    replySeq = 0;
    // Ties the parser to this accept, so readBytes and receiveHDPPackets can tell when a different
    // connection has replaced it.
    connection = sock.acceptCount;
}

int ferrow_hdp::readBytes(uint8_t *dst, uint32_t n)
{
    int got = osaSockRead(&sock, dst, n);
    // Refusals are noted after every read, so each one is counted and reported in the pass it
    // happens.
    if (sock.refusedCount != refusedSeen)
        noteRefusals();
    if (sock.type == OSA_TCP_SERVER && sock.acceptCount != connection) {
        // A new connection replaced the held one: what the old one left can
        // never complete, and the new peer has yet to register.
        startConnection();
        // The caller sees no bytes and ends its pass, with the parser already back in RX_SYNC for
        // the new peer.
        return 0;
    }
    if (got <= 0)
        return 0;
    // Only a read that brings bytes moves lastByteTime, and stalled() measures from it.
    lastByteTime = monotonicNs();
    frameBytes += static_cast<uint32_t>(got);
    return got;
}

bool ferrow_hdp::stalled()
{
    // A single sync byte still waiting for its partner counts as in a frame, so a lone one is
    // dropped after the stall time too.
    const bool inFrame = rxState != RX_SYNC || bytesInState != 0;
    return inFrame && monotonicNs() - lastByteTime > HDP_STALL_TIMEOUT_NS;
}

void ferrow_hdp::checkMode(uint32_t type)
{
    // An AM engine relaying as a transport takes AM data as well.
    const bool am = cfg && (cfg->ferrowMode == FERROW_MODE_AM || cfg->ferrowMode == FERROW_MODE_TRANSPORT_AM);
    // wrongModeNow changes only on FM or AM data; other types keep the verdict of the last data
    // frame. With no config, am is false, so AM data counts as the wrong mode.
    if (type == VRL_FM_DATA)
        wrongModeNow = am ? 1 : 0;
    else if (type == VRL_AM_DATA)
        wrongModeNow = am ? 0 : 1;
    // The alarm is raised and cleared only on a change. In AM mode an FM data frame raises it
    // once, and the next AM data frame clears it.
    if (fp && wrongModeNow && !wrongModeBefore)
        fp->setAlarm(FERROW_AM_FM_MODE_MISMATCH);
    if (fp && !wrongModeNow && wrongModeBefore)
        fp->clearAlarm(FERROW_AM_FM_MODE_MISMATCH);
    wrongModeBefore = wrongModeNow;
    // A clock frame behind wrong-mode data is dropped with it, while frames of other types pass.
    if (wrongModeNow && (type == VRL_FM_DATA || type == VRL_AM_DATA || type == VRL_CLOCK))
        discardFrame = 1;
}

void ferrow_hdp::refuseFrame()
{
    discardFrame = 1;
    // Only counted here: the frame is still read to its end so that the next sync is found where
    // it belongs.
    if (stats)
        stats->hdpRefusedFrames++;
}

bool ferrow_hdp::checkFrame()
{
    traceAbove(2, "CL: Ver 0x%02x, RSR: 0x%08x, SEQ: %d, ID: %d, Len: %d Bytes\n", header[0], header[1], clSeq,
               static_cast<int>(clId), static_cast<int>(clLength));
    if (clLength > HDP_MAX_PAYLOAD) {
        // The length cannot be trusted, so neither can the frame's end:
        // hunt for the next sync from the byte behind this CL.
        reports.payloadSize.error("invalid payload size %d\n", static_cast<int>(clLength));
        clLength = 0;
        resetFrame();
        return false;
    }
    // The packet is sized to clLength plus VRL_HEADER_SIZE plus 12; the payload is written behind
    // the header in RX_PAYLOAD.
    currentPacket = pool->getFreePacket(clLength + VRL_HEADER_SIZE + 12);
    if (!currentPacket) {
        reportError(kSource, kReceive, "out of memory\n");
        resetFrame();
        return false;
    }
    rxState = RX_PAYLOAD;
    bytesInState = 0;
    // A pool packet keeps the header of its last use: whatever becomes of
    // this frame, the packet describes this frame from here on.
    currentPacket->setSeq(0);
    currentPacket->setType(clId);
    currentPacket->setLength(clLength);

    // DLMX messages skip the linkEnabled check, so an unregistered connection can still send its
    // registration.
    if (clId & DLMX_MESSAGE_BIT) {
        dlmxFrame = 1;
        discardFrame = 0;
        // A DLMX frame whose AFL length disagrees with its MAC and CL lengths is read through and
        // then dropped unanswered.
        if (aflLength != hdpAflLength(macLength, clLength)) {
            reports.dlmxLength.error("DLMX message 0x%08x of %u bytes in a frame of AFL length %u - dropped\n",
                                     static_cast<unsigned>(clId), static_cast<unsigned>(clLength),
                                     static_cast<unsigned>(aflLength));
            refuseFrame();
        }
        return true;
    }

    // A refused frame's length is sound, so it is read to its end and
    // dropped: the frames behind it are kept.
    if (!linkEnabled) {
        // Checked before the type, so every non-DLMX frame from an unregistered connection is
        // refused this way.
        reports.linkDisabled.error("Link is disabled - discarding packet type 0x%08x\n", static_cast<unsigned>(clId));
        refuseFrame();
        return true;
    }
    // For example, type 64 is refused here and reported as invalid packet type 0x40.
    if (clId >= VRL_MAX_PACKET_TYPES) {
        reports.badType.error("invalid packet type 0x%02x\n", static_cast<unsigned>(clId));
        refuseFrame();
    }
    return true;
}

void ferrow_hdp::admitFrame(packet *pkt)
{
    // The first FM or AM data frame opens the stream, and every frame before it is dropped.
    const bool data = clId == VRL_FM_DATA || clId == VRL_AM_DATA;
    if (data)
        dataFrameSeen = 1;
    if (!dataFrameSeen)
        discardFrame = 1;
    // Runs even for held-back frames, so the alarm follows the data already reaching the link.
    checkMode(clId);
    if (discardFrame)
        return;
    uint32_t extended = 0;
    // Only a frame that is still wanted reaches the extender, so refused or corrupt frames never
    // move the streams later frames are judged by.
    if (!sequence.extend(clId, clSeq, static_cast<int64_t>(monotonicNs() / 1000), &extended)) {
        reports.farSequence.error("Sequence number %u of packet type %u is far from its stream - discarding packet\n",
                                  static_cast<unsigned>(clSeq), static_cast<unsigned>(clId));
        refuseFrame();
        return;
    }
    const uint32_t lastDataSeq = sequence.lastDataSeq();
    // A clock frame takes the data stream's last sequence number instead of its own extended one.
    pkt->setSeq(clId == VRL_CLOCK ? lastDataSeq : extended);
    // Called after the sequence number is set, the last change to the packet's header.
    pkt->setCrc();
    traceAbove(2, "Setting sequence number %d / 0x%08x old 0x%04x new 0x%04x 0x%08x 0x%08x \n",
               static_cast<int>(extended), static_cast<unsigned>(extended), 0u, static_cast<unsigned>(pkt->getSeq()),
               static_cast<unsigned>(extended & 0xFFFF0000u), static_cast<unsigned>(lastDataSeq));
}

packet *ferrow_hdp::endFrame()
{
    // The trailer was read into header, so the transmitted CRC is its first two bytes, big-endian.
    const uint16_t transmitted = loadBe16(header);
    const uint16_t computed = static_cast<uint16_t>(~runningCrc);
    traceAbove(2, "Got CRC of 0x%04x\n", transmitted);
    rxState = RX_SYNC;
    bytesInState = 0;
    // Without the CRC-present flag in the AFL, the trailer is read but never compared.
    if (crcPresent && transmitted != computed) {
        reports.crcError.trace(-1, "CRC Error (Computed: %04x, Transmitted: %04x)\n", computed, transmitted);
        if (stats)
            stats->crcErrors++;
        discardFrame = 1;
    }
    packet *pkt = currentPacket;
    currentPacket = nullptr;
    // DLMX frames skip admission: they leave dataFrameSeen, the mode alarm and the sequence
    // streams untouched.
    if (!discardFrame && !dlmxFrame)
        admitFrame(pkt);
    // A DLMX frame that failed its CRC or its AFL check is dropped here, before it can be
    // answered.
    if (discardFrame) {
        reports.discarded.trace(TRACE_ALWAYS, "Discard flag set:\n");
        pool->addToFreeList(pkt);
        return nullptr;
    }
    // Every DLMX packet goes back to the pool once it is answered; the caller never sees one.
    if (dlmxFrame) {
        handleDlmx2Dlmx(pkt);
        pool->addToFreeList(pkt);
        return nullptr;
    }
    return pkt;
}

packet *ferrow_hdp::receiveHDPPackets()
{
    // Reports are serviced first, even on a pass that ends because the socket cannot be opened.
    reports.service();
    // openConnections returns -1 when it made no attempt, since it tries at most once a second.
    if (!sock.open && (openConnections() == -1 || !sock.open))
        return nullptr;
    traceAbove(7, "%s: start\n", "packet* ferrow_hdp::receiveHDPPackets()");
    if (sock.type == OSA_TCP_SERVER) {
        // The newcomer is judged before any byte is parsed, so a registration that takes the link
        // is read by a parser reset for it.
        checkCandidate();
        if (sock.acceptCount != connection)
            startConnection();
    }

    // The junk cap is counted per pass, so every call may skip up to HDP_JUNK_BYTES_PER_PASS bytes
    // again.
    junkThisPass = 0;
    for (;;) {
        traceAbove(7, "%s: %d\n", "packet* ferrow_hdp::receiveHDPPackets()", static_cast<int>(rxState));
        int n = 0;
        switch (rxState) {
        case RX_SYNC:
            // The cap is checked only between frames, so a frame already under way is always read
            // on.
            if (junkThisPass >= HDP_JUNK_BYTES_PER_PASS)
                return nullptr;
            n = readBytes(header + bytesInState, 2 - bytesInState);
            if (n <= 0)
                break;
            bytesInState += static_cast<uint32_t>(n);
            // Flags left by the last frame are cleared as soon as a new candidate sync byte is
            // read.
            discardFrame = 0;
            dlmxFrame = 0;
            // Resynchronise byte by byte: a byte that cannot start "AF" is
            // dropped alone, and an "A" in second place may start the frame.
            if (header[0] != HDP_SYNC0) {
                // For example, junk then HDP_SYNC0 counts 1 and keeps the second byte as the
                // start, while junk then junk counts 2 and starts over.
                traceAbove(0, "Invalid SYNC character of 0x%08x exp 0x41\n", header[0]);
                countJunk(1);
                if (bytesInState == 2 && header[1] == HDP_SYNC0) {
                    header[0] = HDP_SYNC0;
                    bytesInState = 1;
                } else {
                    countJunk(bytesInState - 1);
                    bytesInState = 0;
                }
                continue;
            }
            if (bytesInState < 2)
                continue;
            if (header[1] != HDP_SYNC1) {
                traceAbove(7, "Invalid SYNC character of 0x%08x%08x exp 0x4146\n", header[0], header[1]);
                // HDP_SYNC0 followed by HDP_SYNC0 counts 1 and keeps the second byte; HDP_SYNC0
                // followed by another byte counts both.
                countJunk(header[1] == HDP_SYNC0 ? 1 : 2);
                bytesInState = header[1] == HDP_SYNC0 ? 1 : 0;
                continue;
            }
            traceAbove(8, "Sync found\n");
            // frameBytes restarts at the two sync bytes, so a later resetFrame counts only this
            // frame's bytes as junk.
            frameBytes = 2;
            runningCrc = static_cast<uint16_t>(crc.compute(header, 2, true));
            rxState = RX_AFL;
            continue;
        case RX_AFL:
            // bytesInState stays at 2, so the AFL lands in header behind the sync, and its field
            // offsets and HDP_AFL_SIZE count from the sync.
            n = readBytes(header + bytesInState, HDP_AFL_SIZE - bytesInState);
            if (n <= 0)
                break;
            runningCrc = static_cast<uint16_t>(crc.compute(header + bytesInState, n, false));
            bytesInState += static_cast<uint32_t>(n);
            if (bytesInState == HDP_AFL_SIZE) {
                aflLength = loadBe32(header + HDP_AFL_LENGTH);
                crcPresent = header[HDP_AFL_AR] & HDP_AR_CRC_PRESENT;
                traceAbove(2, "AFL: Length: %d Bytes, Sequence: %d, AR: 0x%02x, PT: 0x%02x\n",
                           static_cast<int>(aflLength), loadBe16(header + HDP_AFL_SEQUENCE), header[HDP_AFL_AR],
                           header[HDP_AFL_PT]);
                rxState = RX_TAL;
                talTarget = HDP_TAL_SIZE;
                bytesInState = 0;
            }
            continue;
        case RX_TAL:
            n = readBytes(header + bytesInState, talTarget - bytesInState);
            if (n <= 0)
                break;
            runningCrc = static_cast<uint16_t>(crc.compute(header + bytesInState, n, false));
            bytesInState += static_cast<uint32_t>(n);
            // Once the fixed TAL is in, the target grows by the MAC length from the MAC byte. With
            // a MAC length of 0, both checks hold on the same read.
            if (bytesInState == HDP_TAL_SIZE)
                talTarget = HDP_TAL_SIZE + (header[HDP_TAL_MAC] & HDP_MAC_LENGTH_MASK);
            if (bytesInState == talTarget) {
                traceAbove(2, "TAL: Ver: 0x%02x, MAC Type: %d, MAC LEN: %d, SRC: 0x%02x, DST: 0x%02x MAC DATA:\n",
                           header[HDP_TAL_VERSION], header[HDP_TAL_MAC] >> 5, header[HDP_TAL_MAC] & HDP_MAC_LENGTH_MASK,
                           header[HDP_TAL_SRC], header[HDP_TAL_DST]);
                macLength = header[HDP_TAL_MAC] & HDP_MAC_LENGTH_MASK;
                rxState = RX_CL;
                bytesInState = 0;
            }
            continue;
        case RX_CL:
            n = readBytes(header + bytesInState, HDP_CL_SIZE - bytesInState);
            if (n <= 0)
                break;
            runningCrc = static_cast<uint16_t>(crc.compute(header + bytesInState, n, false));
            bytesInState += static_cast<uint32_t>(n);
            if (bytesInState == HDP_CL_SIZE) {
                clLength = loadBe32(header + HDP_CL_LENGTH);
                clId = loadBe32(header + HDP_CL_ID);
                clSeq = loadBe16(header + HDP_CL_SEQUENCE);
                // On false, checkFrame has already reset to RX_SYNC; both ways the loop goes on
                // reading.
                if (!checkFrame())
                    continue;
            }
            continue;
        case RX_PAYLOAD:
            // A zero-length payload reads nothing here and moves straight to RX_CRC.
            if (bytesInState < clLength) {
                uint8_t *into = currentPacket->getData() + VRL_HEADER_SIZE + bytesInState;
                n = readBytes(into, clLength - bytesInState);
                if (n <= 0) {
                    reports.emptyRead.trace(-1, "TCP read is empty (%d/%d/%d)\n", static_cast<int>(bytesInState),
                                            static_cast<int>(clLength), n);
                    break;
                }
                // The CRC runs over the payload bytes as they land in the packet, so they are
                // never copied twice.
                runningCrc = static_cast<uint16_t>(crc.compute(into, n, false));
                bytesInState += static_cast<uint32_t>(n);
            }
            if (bytesInState == clLength) {
                traceAbove(8, "Got %d payload bytes:\n", static_cast<int>(clLength));
                rxState = RX_CRC;
                bytesInState = 0;
            }
            continue;
        case RX_CRC:
            // The trailer bytes are not folded into runningCrc; endFrame compares them against it.
            n = readBytes(header + bytesInState, HDP_TRAILER_SIZE - bytesInState);
            if (n <= 0)
                break;
            bytesInState += static_cast<uint32_t>(n);
            if (bytesInState == HDP_TRAILER_SIZE)
                return endFrame();
            continue;
        default:
            // Any state outside the enum is treated as a broken frame and hunting starts again.
            resetFrame();
            continue;
        }

        // Nothing more has arrived: the pass ends. A connection that ended
        // takes its registration and its unfinished frame with it; a frame
        // that has had no byte for the stall time is given up.
        if (sock.type == OSA_TCP_SERVER && !sock.connected && connection == sock.acceptCount &&
            (linkEnabled || rxState != RX_SYNC || bytesInState)) {
            // This applies only if the parser still belongs to the connection that ended, and only
            // when it held a registration or part of a frame.
            setLinkEnabled(0);
            resetFrame();
        } else if (stalled()) {
            // A lone sync byte is given up silently; only a frame past its sync is reported as a
            // stall.
            if (rxState != RX_SYNC)
                reports.stall.error("Timeout on HDP packet reception - resetting state machine\n");
            resetFrame();
        }
        return nullptr;
    }
}
