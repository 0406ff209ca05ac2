/*
 * Recognizes and builds DLMX control frames on hdp_packet. Each builder calls prepareMessage,
 * which resets the frame, lays out an AFL/TAL/CL header without MAC data and zeroes the payload;
 * the builder then writes its payload bytes and calls finishMessage, which clears the CRC field,
 * marks the frame complete and finalizes it. dlmxRegistrationClaim works on a connection's raw
 * first bytes instead, and can be asked again as more bytes arrive.
 */
#include "hdp/dlmx.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/crc_engine.h"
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

dlmxClaim dlmxRegistrationClaim(const uint8_t *bytes, uint32_t n)
{
    // Each sync byte is judged as soon as it arrives, so a single wrong first byte refuses at
    // once.
    if ((n >= 1 && bytes[0] != HDP_SYNC0) || (n >= 2 && bytes[1] != HDP_SYNC1))
        return DLMX_CLAIM_REFUSED;
    const uint32_t tal = HDP_AFL_SIZE;
    if (n < tal + HDP_TAL_SIZE)
        return DLMX_CLAIM_INCOMPLETE;
    // The CL layer follows the MAC data, whose length is the TAL's MAC byte under
    // HDP_MAC_LENGTH_MASK.
    const uint32_t mac = bytes[tal + HDP_TAL_MAC] & HDP_MAC_LENGTH_MASK;
    const uint32_t cl = tal + HDP_TAL_SIZE + mac;
    if (n < cl + HDP_CL_SIZE)
        return DLMX_CLAIM_INCOMPLETE;
    const uint32_t length = loadBe32(bytes + cl + HDP_CL_LENGTH);
    // These checks come before waiting for the trailer, so a length past the name field or a
    // disagreeing AFL length refuses rather than leaving the claim incomplete.
    if (loadBe32(bytes + cl + HDP_CL_ID) != HDR_DLMX_CTRL_REG_EXT_TCP_LINK_ID || length > DLMX_LINK_NAME_FIELD ||
        loadBe32(bytes + HDP_AFL_LENGTH) != hdpAflLength(mac, length))
        return DLMX_CLAIM_REFUSED;
    const uint32_t payload = cl + HDP_CL_SIZE;
    const uint32_t trailer = payload + length;
    if (n < trailer + HDP_TRAILER_SIZE)
        return DLMX_CLAIM_INCOMPLETE;
    // The trailer is checked only when AR marks it present; it must equal the complemented CRC-16
    // of every byte before it.
    if (bytes[HDP_AFL_AR] & HDP_AR_CRC_PRESENT) {
        crc_engine crc;
        crc.init(16);
        const uint16_t computed = static_cast<uint16_t>(~crc.compute(bytes, static_cast<int>(trailer), true));
        if (loadBe16(bytes + trailer) != computed)
            return DLMX_CLAIM_REFUSED;
    }
    char name[DLMX_LINK_NAME_FIELD];
    dlmxLinkName(bytes + payload, length, name);
    return strcmp(name, DLMX_LINK_NAME) == 0 ? DLMX_CLAIM_GRANTABLE : DLMX_CLAIM_REFUSED;
}

uint32_t dlmxPingLength(const uint8_t *request, bool networkOrder)
{
    // The length word follows the 8 bytes to echo.
    return networkOrder ? loadBe32(request + 8) : loadLe32(request + 8);
}

void dlmxBuildRegistrationRequest(hdp_packet *frame, uint16_t aflSeq, const char *name)
{
    uint8_t *payload = prepareMessage(frame, DLMX_LINK_NAME_FIELD, HDR_DLMX_CTRL_REG_EXT_TCP_LINK_ID, aflSeq);
    // At most 31 characters are copied; the payload was zeroed, so the name stays NUL-terminated.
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
    // The bytes after the 12 echoed ones stay as prepareMessage zeroed them, giving the reply its
    // length zero bytes.
    uint8_t *payload = prepareMessage(frame, static_cast<uint16_t>(DLMX_PING_REQUEST_SIZE + length),
                                      HDR_DLMX_CTRL_PING_RSP_ID, aflSeq);
    memcpy(payload, request, DLMX_PING_REQUEST_SIZE);
    finishMessage(frame);
}
