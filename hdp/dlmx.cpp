#include "hdp/dlmx.h"

#include <cstring>

#include "core/byte_order.h"
#include "hdp/hdp_frame.h"
#include "hdp/hdp_packet.h"

const char DLMX_LINK_NAME[] = "E2XDataIn";

namespace {

// Lays out a DLMX frame without MAC data with a zeroed payload.
uint8_t *prepareMessage(hdp_packet *frame, uint16_t payloadLen, uint32_t clId, uint16_t aflSeq)
{
    frame->reset();
    frame->prepare(payloadLen, 0);
    memset(frame->getPayload(), 0, payloadLen);
    frame->setAflSequence(aflSeq);
    frame->setAflAr(HDP_SEND_AR);
    frame->setAflPt(HDP_SEND_PT);
    frame->setTalVersion(HDP_SEND_VERSION);
    frame->setTalMacType(0);
    frame->setTalMacLen(0);
    frame->setTalSrc(0);
    frame->setTalDst(0);
    frame->setClVersion(HDP_SEND_VERSION);
    frame->setClRsr(0);
    frame->setClSequence(0);
    frame->setClId(clId);
    return frame->getPayload();
}

void finishMessage(hdp_packet *frame)
{
    frame->setCrc(0);
    frame->setComplete();
    frame->finalize();
}

} // namespace

void dlmxLinkName(const uint8_t *payload, uint32_t length, char name[DLMX_LINK_NAME_FIELD])
{
    uint32_t n = 0;
    while (n < length && n < DLMX_LINK_NAME_FIELD - 1 && payload[n] != 0) {
        name[n] = static_cast<char>(payload[n]);
        n++;
    }
    name[n] = '\0';
}

uint32_t dlmxPingLength(const uint8_t *request, bool networkOrder)
{
    return networkOrder ? loadBe32(request + 8) : loadLe32(request + 8);
}

void dlmxBuildRegistrationRequest(hdp_packet *frame, uint16_t aflSeq, const char *name)
{
    uint8_t *payload = prepareMessage(frame, DLMX_LINK_NAME_FIELD, HDR_DLMX_CTRL_REG_EXT_TCP_LINK_ID, aflSeq);
    strncpy(reinterpret_cast<char *>(payload), name, DLMX_LINK_NAME_FIELD - 1);
    finishMessage(frame);
}

void dlmxBuildRegistrationReply(hdp_packet *frame, uint16_t aflSeq, uint32_t status)
{
    uint8_t *payload = prepareMessage(frame, DLMX_REG_REPLY_SIZE, HDR_DLMX_CTRL_REG_EXT_TCP_LINK_ID, aflSeq);
    storeLe32(payload, status);
    finishMessage(frame);
}

void dlmxBuildPingReply(hdp_packet *frame, uint16_t aflSeq, const uint8_t *request, uint32_t length)
{
    if (length > DLMX_PING_MAX_LENGTH)
        length = DLMX_PING_MAX_LENGTH;
    uint8_t *payload = prepareMessage(frame, static_cast<uint16_t>(DLMX_PING_REQUEST_SIZE + length),
                                      HDR_DLMX_CTRL_PING_RSP_ID, aflSeq);
    memcpy(payload, request, DLMX_PING_REQUEST_SIZE);
    finishMessage(frame);
}
