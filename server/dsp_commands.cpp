// The server's own DSP commands. Each is stamped with the next expected
// sequence number and queued into the reorder buffer, so it reaches the DSP
// through the same one-at-a-time feed as the exporter's packets.
#include <cstring>

#include "core/byte_order.h"
#include "core/error_report.h"
#include "core/trace.h"
#include "link/vrl_if.h"
#include "panel/fp_if.h"
#include "server/ferrowd.h"

namespace {

const char SOURCE[] = "ferrowd";

// Copies the float's bits into a 32-bit word with memcpy, so the float's bit pattern is stored
// unchanged as a little-endian word rather than being converted to an integer.
void storeLeFloat(uint8_t *p, float value)
{
    uint32_t bits;
    static_assert(sizeof(bits) == sizeof(value), "a float is 32 bits");
    memcpy(&bits, &value, sizeof(bits));
    storeLe32(p, bits);
}

} // namespace

// A pool packet with its header written and its payload zeroed (the DSP
// gets no stale bytes in the alignment gaps); null after the error report
// when the pool has none.
packet *ferrowd::newCommand(const char *method, uint32_t type, uint32_t payloadLength, uint32_t seq)
{
    // A packet whose buffer cannot hold the header plus the payload goes back to the free list and
    // counts as none. This keeps the memset and every payload write below inside the buffer.
    packet *pkt = vrlIf->getFreePacket(VRL_HEADER_SIZE + payloadLength);
    if (!pkt || pkt->getBufferSize() < VRL_HEADER_SIZE + payloadLength) {
        if (pkt)
            vrlIf->addToFreeList(pkt);
        reportError(SOURCE, method, "pkt == NULL\n");
        return nullptr;
    }
    // Zeroing comes before the header setters, so any header field they leave alone stays zero
    // until setCrc runs.
    memset(pkt->getData(), 0, VRL_HEADER_SIZE + payloadLength);
    pkt->setType(type);
    pkt->setLength(payloadLength);
    // Most callers pass vrlIf->getNextSeq(); sendStatusPkt may pass the sequence number of a
    // packet it is given instead.
    pkt->setSeq(seq);
    return pkt;
}

void ferrowd::applyModeOverride()
{
    // The override takes effect only when all three entries are set. Each entry starts at -1, so a
    // partly set override leaves the configuration untouched. Once applied, it stays in config for
    // later packets.
    if (modeOverride[0] == -1 || modeOverride[1] == -1 || modeOverride[2] == -1)
        return;
    config.priSrvMode = static_cast<VRL_FM_PRI_SRV_MODE_t>(modeOverride[0]);
    config.secSrvMode = static_cast<VRL_FM_SEC_SRV_MODE_t>(modeOverride[1]);
    config.secScale = static_cast<VRL_FM_SEC_SCALE_t>(modeOverride[2]);
}

void ferrowd::passModesToPanel()
{
    // Runs after the payload is filled, so the panel shows the same, possibly overridden, modes
    // that the DSP is sent.
    fpIf->setModes(static_cast<uint8_t>(config.priSrvMode), static_cast<uint8_t>(config.secSrvMode),
                   static_cast<uint8_t>(config.secScale));
}

// The 36-byte layout has words at 0, 4, 8, 16, 20 and 28, bytes at 12, 13, 24, 32 and 33, and a
// 16-bit scale at 34. Bytes 14–15 and 25–27 stay zero from newCommand.
void ferrowd::fillFmControlPayload(uint8_t *p)
{
    storeLe32(p + 0, config.priSrvMode);
    storeLe32(p + 4, config.secSrvMode);
    storeLe32(p + 8, config.secScale);
    p[12] = config.parEnable;
    p[13] = config.dabEnable;
    storeLe32(p + 16, config.berModeEnable);
    storeLe32(p + 20, config.p3Interlever);
    p[24] = config.singleSubCarrierEnable;
    storeLe32(p + 28, static_cast<uint32_t>(config.singleSubCarrierIndex));
    p[32] = config.csvApplyFlg;
    p[33] = config.swapIQ;
    int scale = scaleOverride;
    // A scaleOverride of 500 or less is sent as it stands; for example, 300 goes out as 300. Above
    // 500, the factor is computed from the configuration. The constructor's default of 1000
    // therefore means the computed value is used.
    if (scaleOverride > 500)
        scale = computeIqScaleFactor(config.iqScaleFactor, static_cast<int>(config.priSrvMode),
                                     static_cast<int>(config.secSrvMode), static_cast<int>(config.secScale));
    storeLe16(p + 34, static_cast<uint16_t>(scale));
}

// The 60-byte layout ends with the word at 56, and bytes 54–55 stay zero. Here berModeEnable takes
// one byte, while the FM layout gives it a whole word.
void ferrowd::fillAmControlPayload(uint8_t *p)
{
    storeLe32(p + 0, config.amSrvMode);
    storeLeFloat(p + 4, config.amAnalogGain);
    p[8] = config.amAnalogEnable;
    p[9] = config.dabEnable;
    p[10] = static_cast<uint8_t>(config.berModeEnable);
    p[11] = config.swapIQ;
    // The one big-endian word of the layout, as the DSP reads it.
    storeBe32(p + 12, static_cast<uint8_t>(config.amPhaseUseCosSin));
    storeLeFloat(p + 16, config.amIqScaleFactor);
    storeLeFloat(p + 20, config.amDcOffset);
    storeLe32(p + 24, config.amDelay);
    storeLe32(p + 28, config.amSideBandAssignment);
    storeLeFloat(p + 32, config.amPriUpperLvlAdjdB);
    storeLeFloat(p + 36, config.amPriLowerLvlAdjdB);
    storeLe32(p + 40, config.amAnalogAudioBandwith);
    storeLe32(p + 44, config.amEnhancedPowerLevel);
    storeLe32(p + 48, config.amPidsPowerLevel);
    p[52] = config.amEnhancedCarriersOff;
    p[53] = config.singleSubCarrierEnable;
    storeLe32(p + 56, static_cast<uint32_t>(config.singleSubCarrierIndex));
}

int ferrowd::sendFmControlPkt()
{
    traceAbove(-1, "ferrowd::sendFmControlPkt() ...\n");
    packet *pkt = newCommand("sendFmControlPkt", VRL_FM_CONTROL, FM_CONTROL_PAYLOAD, vrlIf->getNextSeq());
    if (!pkt)
        return -1;
    // The override goes into config before the payload is filled and before the panel is told, so
    // both carry the same modes.
    applyModeOverride();
    fillFmControlPayload(pkt->getData() + VRL_HEADER_SIZE);
    passModesToPanel();
    // The CRC is set only after the payload is complete; any byte written afterwards would not be
    // covered by it.
    pkt->setCrc();
    // Returning 0 means the packet was queued, not that the DSP accepted it. The DSP's answer is
    // judged by checkFmControlPkt, which may send the packet again.
    vrlIf->addToReorderBuffer(pkt);
    return 0;
}

int ferrowd::sendAmControlPkt()
{
    traceAbove(0, "ferrowd::sendAmControlPkt() ...\n");
    // Unlike the FM path, the AM command neither applies the mode override nor updates the panel.
    packet *pkt = newCommand("sendAmControlPkt", VRL_AM_CONTROL, AM_CONTROL_PAYLOAD, vrlIf->getNextSeq());
    if (!pkt)
        return -1;
    fillAmControlPayload(pkt->getData() + VRL_HEADER_SIZE);
    pkt->setCrc();
    vrlIf->addToReorderBuffer(pkt);
    return 0;
}

int ferrowd::sendCsvPkt()
{
    traceAbove(4, "ferrowd::sendCsvPkt() ...\n");
    packet *pkt = newCommand("sendCsvPkt", VRL_FM_SET_CSV, CSV_PAYLOAD, vrlIf->getNextSeq());
    if (!pkt)
        return -1;
    uint8_t *p = pkt->getData() + VRL_HEADER_SIZE;
    for (unsigned i = 0; i < CFG_CSV_SIZE; i++) {
        // The cast wraps modulo 65536, so an entry of -2 would be sent as 0xFFFE.
        storeLe16(p + 2 * i, static_cast<uint16_t>(config.complexScaleVector[i]));
        traceAbove(4, "%d: %d\n", i, config.complexScaleVector[i]);
    }
    pkt->setCrc();
    vrlIf->addToReorderBuffer(pkt);
    return 0;
}

int ferrowd::sendStatusPkt(packet *of)
{
    traceAbove(4, "sendStatusPkt(%d, %08lx) ...\n", vrlIf->getNextSeq(), traceAddr(requestPkt));
    // When given a packet, the status request reuses that packet's sequence number; when given
    // null, it takes the next number.
    const uint32_t seq = of ? of->getSeq() : vrlIf->getNextSeq();
    // The one-byte payload is left zero.
    packet *pkt = newCommand("sendStatusPkt", VRL_GET_STATUS, 1, seq);
    if (!pkt)
        return -1;
    pkt->setCrc();
    vrlIf->addToReorderBuffer(pkt);
    return 0;
}

int ferrowd::sendPing()
{
    packet *pkt = newCommand("sendPing", VRL_PING, PING_PAYLOAD, vrlIf->getNextSeq());
    if (!pkt)
        return -1;
    uint8_t *p = pkt->getData() + VRL_HEADER_SIZE;
    // Byte i carries i mod 256, so byte 300 holds 44.
    for (unsigned i = 0; i < PING_PAYLOAD; i++)
        p[i] = static_cast<uint8_t>(i);
    pkt->setCrc();
    vrlIf->addToReorderBuffer(pkt);
    return 0;
}

int ferrowd::sendLogLevel(uint32_t level)
{
    packet *pkt = newCommand("sendLogLevel", VRL_SET_LOG_LEVELS, LOG_LEVEL_PAYLOAD, vrlIf->getNextSeq());
    if (!pkt)
        return -1;
    storeLe32(pkt->getData() + VRL_HEADER_SIZE, level);
    // The level fills the first word and the second word is zero, making up the 8-byte
    // LOG_LEVEL_PAYLOAD.
    storeLe32(pkt->getData() + VRL_HEADER_SIZE + 4, 0);
    pkt->setCrc();
    vrlIf->addToReorderBuffer(pkt);
    return 0;
}

int ferrowd::sendRequestLog()
{
    packet *pkt = newCommand("sendRequestLog", VRL_GET_LOG_DATA, 1, vrlIf->getNextSeq());
    if (!pkt)
        return -1;
    pkt->setCrc();
    vrlIf->addToReorderBuffer(pkt);
    return 0;
}
