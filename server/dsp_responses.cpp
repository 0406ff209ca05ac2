// Every DSP response is read back, dispatched by type and judged; the
// request it answers is released so the feed can take the next packet.
// A response is measured before any of its fields is read: one too short
// for what its type carries is a failed command.
#include <cstdio>

#include "core/byte_order.h"
#include "core/error_report.h"
#include "core/trace.h"
#include "hwif/dsp_if.h"
#include "hwif/fpga_if.h"
#include "link/vrl_if.h"
#include "server/ferrowd.h"

namespace {

const char SOURCE[] = "ferrowd";

// Returns the smaller of the length the header claims and the room after the header. For example,
// a buffer with 20 bytes past the header and a length of 50 gives 20; a buffer no larger than the
// header gives 0.
uint32_t payloadHeld(const packet *pkt)
{
    const uint32_t room = pkt->getBufferSize() > VRL_HEADER_SIZE ? pkt->getBufferSize() - VRL_HEADER_SIZE : 0;
    return pkt->getLength() < room ? pkt->getLength() : room;
}

const uint8_t *payloadOf(const packet *pkt) { return pkt->getData() + VRL_HEADER_SIZE; }

} // namespace

bool ferrowd::responseHolds(const char *method, uint32_t payloadBytes)
{
    if (!respPkt) {
        reportError(SOURCE, method, "respPkt == NULL\n");
        return false;
    }
    const uint32_t held = payloadHeld(respPkt);
    // Fails when fewer than payloadBytes are held, or when the claimed length exceeds what the
    // buffer holds. With length 50 and room 20, the check fails even if only 4 bytes are needed.
    // After a pass, readers may trust both payloadBytes and getLength().
    if (held < payloadBytes || respPkt->getLength() > held) {
        reportError(SOURCE, method, "response too short: %u bytes of %u\n", respPkt->getLength(), payloadBytes);
        return false;
    }
    return true;
}

int ferrowd::handleResponse()
{
    traceAbove(2, "handleResponse for packet ID %d %d\n", requestPkt ? requestPkt->getType() : 0,
               requestPkt ? requestPkt->getSeq() : 0);
    // getResponse writes respPkt. A nonzero status is reported, and any packet it left behind is
    // freed.
    const int status = dsp->getResponse(&respPkt);
    if (status == 0 && !respPkt) {
        reportError(SOURCE, "handleResponse", "respPkt == NULL\n");
    } else if (status == 0) {
        const uint32_t type = respPkt->getType();
        traceAbove(3, "Handling response ID=%2d\n", type);
        switch (type) {
        case VRL_SET_LOG_LEVELS:
            handleLogLevel();
            break;
        case VRL_PING:
            checkPing();
            break;
        case VRL_FM_CONTROL:
            checkFmControlPkt();
            break;
        case VRL_AM_DATA:
            // AM data responses are only traced; nothing in them is read.
            if (requestPkt)
                traceAbove(0, "Handling AM data (%d)\n", requestPkt->getSeq());
            else
                traceAbove(0, "Handling AM data (NULL)\n");
            break;
        case VRL_AM_CONTROL:
            checkAmControlPkt();
            break;
        case VRL_FM_SET_CSV:
            checkCsvPkt();
            break;
        case VRL_GET_LOG_DATA:
            handleLogData();
            break;
        case VRL_GET_STATUS:
            checkStatusPkt();
            break;
        // Unknown types are ignored, but their packet is still freed below.
        default:
            break;
        }
        // The response always goes back to the pool after its handler, so no handler may keep
        // respPkt.
        vrlIf->addToFreeList(respPkt);
        respPkt = nullptr;
    } else {
        reportError(SOURCE, "handleResponse", "status = dsp->getResponse(respPkt) %d\n", status);
        if (respPkt) {
            vrlIf->addToFreeList(respPkt);
            respPkt = nullptr;
        }
    }
    // The request is released on every path, success or failure, so the feed can take the next
    // packet.
    if (requestPkt) {
        vrlIf->addToFreeList(requestPkt);
        requestPkt = nullptr;
    }
    // Returns the status from getResponse, not the handler's result.
    return status;
}

int ferrowd::checkFmControlPkt() { return checkControlPkt("checkFmControlPkt", &ferrowd::sendFmControlPkt); }

int ferrowd::checkAmControlPkt() { return checkControlPkt("checkAmControlPkt", &ferrowd::sendAmControlPkt); }

// Both modes' control responses are judged alike; a failed one is sent again
// in its own mode.
int ferrowd::checkControlPkt(const char *method, ControlSender resend)
{
    const bool holds = responseHolds(method, 4);
    // A response too short for its 4-byte status word is treated as status 1, so it is resent like
    // a failure the DSP reported.
    const uint32_t status = holds ? loadLe32(payloadOf(respPkt)) : 1;
    traceAbove(4, "ferrowd::%s(%d) ...\n", method, static_cast<int>(status));
    if (status == 0) {
        traceAbove(0, "Control packet succeeded.  Switching to SYNC state.\n");
        // Only RESET or INIT moves to SYNC and starts the FPGA sync. A success arriving in SYNC or
        // RUN changes nothing.
        if (serverState == SERVER_STATE_RESET || serverState == SERVER_STATE_INIT) {
            serverState = SERVER_STATE_SYNC;
            fpga->startSync();
        }
        return 0;
    }
    traceAbove(-1, "Control packet failed.  Resending control packet.\n");
    (this->*resend)();
    // The resend goes through the member pointer, so a failed FM response resends FM and a failed
    // AM response resends AM. Whether the resend succeeds is ignored. Setting INIT lets the next
    // success reach SYNC again.
    serverState = SERVER_STATE_INIT;
    return -1;
}

int ferrowd::checkCsvPkt()
{
    if (!responseHolds("checkCsvPkt", 4))
        return -1;
    const uint32_t status = loadLe32(payloadOf(respPkt));
    traceAbove(4, "ferrowd::checkCsvPkt(%d) ...\n", static_cast<int>(status));
    // A nonzero status word or a short response gives -1, but causes no resend and no state
    // change.
    return status == 0 ? 0 : -1;
}

int ferrowd::checkStatusPkt()
{
    traceAbove(8, "checkStatusPkt() ...\n");
    // Needs 48 bytes: a status word followed by the eleven counters.
    const bool holds = responseHolds("checkStatusPkt", STATUS_RESPONSE_PAYLOAD);
    const uint32_t seq = respPkt ? respPkt->getSeq() : 0;
    bool good = false;
    if (holds) {
        const uint8_t *p = payloadOf(respPkt) + 4;
        // Counter i is read from payload byte 4 + 4·i.
        for (int i = 0; i < DSP_STATUS_COUNTERS; i++)
            dspStatusCounters[i] = loadLe32(p + 4 * i);
        static const int failures[] = {DSP_STAT_MSG_SENT_FAIL, DSP_STAT_MSG_RECV_FAIL, DSP_STAT_MSG_MISMATCH,
                                       DSP_STAT_CMD_FAILURE, DSP_STAT_CRC_ERROR};
        good = true;
        // The comparison runs only when the previous sample's DSP_STAT_COUNTER is nonzero. The
        // previous array starts zeroed, so the first readable status is always good. After that, a
        // rise in any listed counter marks the status bad; for example, CRC errors going from 3 to
        // 4. A drop in a counter is not treated as a failure.
        if (previousDspStatusCounters[DSP_STAT_COUNTER] != 0) {
            for (int f : failures)
                if (dspStatusCounters[f] > previousDspStatusCounters[f])
                    good = false;
        }
    }

    if (good) {
        // A good status does not accept the data if the DSP interface already reports it rejected.
        if (!dsp->isOfdmRejected())
            dsp->acceptOfdmData();
        traceAbove(1, "Accept %d\n", seq);
    } else {
        // A status that could not be read is a failed command: the block
        // it would vouch for is not trusted either.
        if (ofdmFilter)
            dsp->rejectOfdmData();
        else
            dsp->acceptOfdmData();
        traceAbove(1, "!!! Rejecting Ofdm data %d\n", seq);
    }
    // The baseline moves only when the counters were read, so after a short response the next
    // comparison is made against the last readable sample.
    if (holds) {
        for (int i = 0; i < DSP_STATUS_COUNTERS; i++)
            previousDspStatusCounters[i] = dspStatusCounters[i];
    }
    return 0;
}

int ferrowd::checkPing()
{
    if (!responseHolds("checkPing", PING_RESPONSE_PAYLOAD))
        return -1;
    const uint8_t *p = payloadOf(respPkt) + 4;
    // Checks the 1023 bytes after the status word, expecting byte i to be (i+1) mod 256; for
    // example, p[254] = 255 and p[255] = 0. The first mismatch is reported and ends the check.
    for (int i = 0; i < 1023; i++) {
        const uint8_t expected = static_cast<uint8_t>((i + 1) % 256);
        if (p[i] != expected) {
            reportError(SOURCE, "checkPing", "PING packet mismatch at byte %d (actual: %d expected: %d)\n", i, p[i],
                        expected);
            return -1;
        }
    }
    printf("Recived correct PING from DSP.\n");
    fflush(stdout);
    return 0;
}

int ferrowd::handleLogLevel()
{
    // The response is not inspected; it is assumed to succeed.
    printf("Log levels set successfully.\n");
    fflush(stdout);
    return 0;
}

int ferrowd::handleLogData()
{
    printf("Updated log buffer file.\n");
    if (!responseHolds("handleLogData", LOG_CONTROL_BYTES)) {
        fflush(stdout);
        return -1;
    }
    const uint8_t *text = payloadOf(respPkt) + LOG_CONTROL_BYTES;
    // responseHolds has already ensured that the length is at least LOG_CONTROL_BYTES and fits in
    // the buffer, so this subtraction cannot wrap. A length of 112 gives 100 text bytes.
    const uint32_t n = respPkt->getLength() - LOG_CONTROL_BYTES;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t c = text[i];
        // Only printable ASCII (0x20–0x7E), CR and LF are written to the log; all other bytes are
        // dropped. Nothing is written when the log file could not be opened.
        if (dspLog && ((c >= 0x20 && c <= 0x7e) || c == '\r' || c == '\n'))
            fprintf(dspLog, "%c", c);
    }
    if (dspLog)
        fflush(dspLog);
    fflush(stdout);
    return 0;
}
