// Between the reorder buffer and the DSP: one packet at a time, chosen by
// the server state, held in requestPkt until the DSP's response is handled.
#include <cstring>

#include "core/byte_order.h"
#include "core/error_report.h"
#include "core/trace.h"
#include "hwif/dsp_if.h"
#include "hwif/fpga_if.h"
#include "link/vrl_if.h"
#include "panel/fp_if.h"
#include "server/ferrowd.h"

namespace {

const char SOURCE[] = "ferrowd";

bool isControl(uint32_t type) { return type == VRL_FM_CONTROL || type == VRL_AM_CONTROL; }
bool isData(uint32_t type) { return type == VRL_FM_DATA || type == VRL_AM_DATA; }

// The payload bytes a packet really holds: its declared length, bounded by
// its buffer.
uint32_t payloadHeld(const packet *pkt)
{
    const uint32_t room = pkt->getBufferSize() > VRL_HEADER_SIZE ? pkt->getBufferSize() - VRL_HEADER_SIZE : 0;
    return pkt->getLength() < room ? pkt->getLength() : room;
}

} // namespace

void ferrowd::getVrlPacket()
{
    if (requestPkt || !vrlIf->pktAvailable())
        return;

    const int fifoPkts = fpga->getFifoNumPkts();
    if (fifoPkts > WAVEFORM_FIFO_SIZE - 2) {
        traceAbove(4, "getVrlPacket(): fpga->getFifoNumPkts() > WAVEFORM_FIFO_SIZE-2\n");
        return;
    }
    traceAbove(3, "getVrlPacket() state = %d fifo = %d\n", serverState, fifoPkts);

    switch (serverState) {
    case SERVER_STATE_INIT:
        takeInInit();
        break;
    case SERVER_STATE_SYNC:
        takeInSync();
        break;
    case SERVER_STATE_RUN:
        takeInRun();
        break;
    default:
        break;
    }
}

void ferrowd::takeInInit()
{
    requestPkt = vrlIf->getPacket();
    if (!requestPkt)
        return;
    const uint32_t type = requestPkt->getType();
    // A refused mode never leaves INIT: no control packet reaches the DSP.
    if (modeRefused || (!isControl(type) && type != VRL_PING && type != VRL_CLOCK)) {
        vrlIf->addToFreeList(requestPkt);
        requestPkt = nullptr;
    }
    fpga->pulseFifoRead();
    vrlIf->setSequenceCheck(0);
    csvSeen = 0;

    if (requestPkt && type == VRL_CLOCK) {
        clockCount++;
        if (config.autoStartClockCount != 0 && clockCount > config.autoStartClockCount) {
            if (config.ferrowMode == FERROW_MODE_AM)
                sendAmControlPkt();
            else
                sendFmControlPkt();
            clockCount = 0;
        }
    }
}

void ferrowd::takeInSync()
{
    int first = 0;
    if (!fpga->getFirstSeqNumber(&first))
        return;
    takeAfterSync(first);
}

void ferrowd::takeAfterSync(int first)
{
    firstSeq = first;
    traceAbove(-1, "Sync complete.  Starting on %d %llu.\n", firstSeq,
               static_cast<unsigned long long>(fpga->getPfdCount()));

    for (;;) {
        requestPkt = vrlIf->getPacket();
        if (!requestPkt)
            return;
        const uint32_t type = requestPkt->getType();
        const int32_t fromFirst = static_cast<int32_t>(requestPkt->getSeq() - static_cast<uint32_t>(firstSeq));

        if (isControl(type)) {
            traceAbove(0, "Got Control packet %llu %d\n", static_cast<unsigned long long>(fpga->getPfdCount()),
                       requestPkt->getBufferSize());
            traceAbove(0, "done");
            traceAbove(0, "Sending control packet (%d)\n", requestPkt->getBufferSize());
            return;
        }
        if (type == VRL_FM_SET_CSV) {
            traceAbove(1, "Got CSV packet\n");
            if (!csvSeen) {
                csvSeen = 1;
                return;
            }
            delete requestPkt;
            requestPkt = nullptr;
            continue;
        }
        if (fromFirst < 0) {
            traceAbove(1, "Discarding packet %d\n", requestPkt->getSeq());
            delete requestPkt;
            requestPkt = nullptr;
            continue;
        }
        if (isData(type)) {
            fillSyncGap(requestPkt);
            return;
        }
        delete requestPkt;
        requestPkt = nullptr;
    }
}

// The widest start-up gap worth filling: no wider than the link waits for
// before it gives a connection up (0: not watched), and no more copies than
// the reorder buffer has room for beside what it holds, the control packet
// that starts the play, and the stream that goes on behind the first packet
// while they play, which the link lets take as many places as it takes data
// ahead of the expected number.
uint32_t ferrowd::syncGapLimit() const
{
    const uint32_t kept = static_cast<uint32_t>(vrlIf->getReorderBufferCount()) + 1 + vrl_if::FAR_AHEAD_LIMIT;
    const uint32_t room = kept < vrl_if::REORDER_BUFFER_CAP ? vrl_if::REORDER_BUFFER_CAP - kept : 0;
    return config.maxMissingPkts != 0 && config.maxMissingPkts < room ? config.maxMissingPkts : room;
}

// requestPkt is the first data packet at or after firstSeq: it is played
// once for every sequence number from firstSeq up to its own. A gap wider
// than that is not filled: the stream has moved on (an exporter that
// restarted its numbering), so the start is synchronised again.
void ferrowd::fillSyncGap(packet *first)
{
    traceAbove(-1, "Starting on packet %d %d %llu\n", first->getSeq(), first->getType(),
               static_cast<unsigned long long>(fpga->getPfdCount()));
    const uint32_t gap = first->getSeq() - static_cast<uint32_t>(firstSeq);
    if (gap > syncGapLimit()) {
        reportError(SOURCE, "getVrlPacket", "First packet %u is %u packets beyond %d; synchronising again\n",
                    first->getSeq(), gap, firstSeq);
        delete first;
        requestPkt = nullptr;
        fpga->startSync();
        return;
    }
    for (uint32_t i = 0; i < gap; i++) {
        traceAbove(-1, "Inserting packet %u %u %d\n", i, first->getSeq(), firstSeq);
        packet *copy = new packet(first->getBufferSize());
        *copy = *first;
        vrlIf->addToReorderBuffer(copy);
    }
    serverState = SERVER_STATE_RUN;
    if (config.ferrowMode == FERROW_MODE_FM)
        sendFmControlPkt();
    else
        sendAmControlPkt();
    vrlIf->setSequenceCheck(1);
}

void ferrowd::takeInRun()
{
    requestPkt = vrlIf->getPacket();
    if (!requestPkt || requestPkt->getType() != VRL_FM_DATA)
        return;
    // Only a packet that holds both words announces service modes.
    if (payloadHeld(requestPkt) < 8)
        return;
    const uint8_t *payload = requestPkt->getData() + VRL_HEADER_SIZE;
    const uint32_t mp = loadLe32(payload);
    const uint32_t ms = loadLe32(payload + 4);
    if (mp == config.priSrvMode && ms == config.secSrvMode)
        return;

    traceAbove(-1, "Detected service mode change MP: %d->%d MS %d->%d\n", static_cast<int>(config.priSrvMode),
               static_cast<int>(mp), static_cast<int>(config.secSrvMode), static_cast<int>(ms));
    config.priSrvMode = static_cast<VRL_FM_PRI_SRV_MODE_t>(mp);
    config.secSrvMode = static_cast<VRL_FM_SEC_SRV_MODE_t>(ms);
    vrlIf->addToReorderBuffer(requestPkt);
    requestPkt = updateFerrowIqScaleFactor();
    passModesToPanel();
}

int ferrowd::handlePacket()
{
    if (!requestPkt)
        return 0;
    const uint32_t type = requestPkt->getType();
    traceAbove(3, "handling packet ID=%2d\n", type);

    switch (type) {
    case VRL_FM_DATA:
        traceAbove(8, "handling packet %d %d\n", requestPkt->getSeq(), type);
        dsp->sendCommand(requestPkt);
        sendStatusPkt(requestPkt);
        break;
    case VRL_FM_CONTROL:
        requestPkt = fullSizeControlPacket(requestPkt, FM_CONTROL_PAYLOAD);
        handleFmControlPacket(requestPkt);
        dsp->sendCommand(requestPkt);
        sendStatusPkt(requestPkt);
        sendCsvPkt();
        break;
    case VRL_AM_DATA:
        traceAbove(1, "handling packet %d %d\n", requestPkt->getSeq(), type);
        dsp->sendCommand(requestPkt);
        sendStatusPkt(requestPkt);
        break;
    case VRL_AM_CONTROL:
        requestPkt = fullSizeControlPacket(requestPkt, AM_CONTROL_PAYLOAD);
        handleAmControlPacket(requestPkt);
        dsp->sendCommand(requestPkt);
        break;
    case VRL_CLOCK:
        if (config.ferrowMode == FERROW_MODE_AM) {
            requestPkt->setSeq(requestPkt->getSeq() >> 1);
            requestPkt->setCrc();
        }
        dsp->sendCommand(requestPkt);
        break;
    default:
        dsp->sendCommand(requestPkt);
        break;
    }
    return 0;
}

// A control packet from the exporter is rewritten with the whole payload
// layout. One that declares or holds less is moved into a zero-filled pool
// packet of the full size first, so no field is ever written past a buffer
// and the DSP gets the full layout.
packet *ferrowd::fullSizeControlPacket(packet *pkt, unsigned payloadSize)
{
    if (pkt->getLength() >= payloadSize && pkt->getBufferSize() >= VRL_HEADER_SIZE + payloadSize)
        return pkt;
    packet *full = vrlIf->getFreePacket(VRL_HEADER_SIZE + payloadSize);
    memset(full->getData(), 0, full->getBufferSize());
    const uint32_t held = payloadHeld(pkt);
    memcpy(full->getData(), pkt->getData(), VRL_HEADER_SIZE + held);
    full->setLength(payloadSize);
    // Service-mode words the exporter did not send keep the configured modes.
    uint8_t *payload = full->getData() + VRL_HEADER_SIZE;
    if (pkt->getType() == VRL_FM_CONTROL) {
        if (held < 4)
            storeLe32(payload, config.priSrvMode);
        if (held < 8)
            storeLe32(payload + 4, config.secSrvMode);
    } else if (held < 4) {
        storeLe32(payload, config.amSrvMode);
    }
    vrlIf->addToFreeList(pkt);
    return full;
}

int ferrowd::handleFmControlPacket(packet *pkt)
{
    if (pkt->getBufferSize() < VRL_HEADER_SIZE + FM_CONTROL_PAYLOAD)
        return 0;
    uint8_t *payload = pkt->getData() + VRL_HEADER_SIZE;
    if (pkt->getType() == VRL_FM_CONTROL) {
        config.priSrvMode = static_cast<VRL_FM_PRI_SRV_MODE_t>(loadLe32(payload));
        config.secSrvMode = static_cast<VRL_FM_SEC_SRV_MODE_t>(loadLe32(payload + 4));
    }
    applyModeOverride();
    fillFmControlPayload(payload);
    passModesToPanel();
    pkt->setCrc();
    traceAbove(3, "handling configuration packet (pri %d sec %d) ...\n", static_cast<int>(config.priSrvMode),
               static_cast<int>(config.secSrvMode));
    return 0;
}

int ferrowd::handleAmControlPacket(packet *pkt)
{
    if (pkt->getBufferSize() < VRL_HEADER_SIZE + AM_CONTROL_PAYLOAD)
        return 0;
    uint8_t *payload = pkt->getData() + VRL_HEADER_SIZE;
    if (pkt->getType() == VRL_AM_CONTROL) {
        config.amSrvMode = static_cast<VRL_AM_SRV_MODE_t>(loadLe32(payload));
        traceAbove(-1, "Setting service mode to %d\n", static_cast<int>(config.amSrvMode));
    }
    fillAmControlPayload(payload);
    pkt->setCrc();
    return 0;
}
