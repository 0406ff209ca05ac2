// DLMX, the control messages of the HDP link over TCP: link registration and
// ping. They travel as HDP frames whose CL ID has DLMX_MESSAGE_BIT set, with
// CL SEQ 0, SRC 0 and DST 0, on the same connection as the data frames. Both
// ends of the system use these: the receive link answers as the server, the
// relay output registers and answers pings as the client.
#pragma once

#include <cstdint>

#include "hdp/hdp_frame.h"

class hdp_packet;

const uint32_t DLMX_MESSAGE_BIT = 0x10000000;
const uint32_t HDR_DLMX_CTRL_REG_EXT_TCP_LINK_ID = 0x10000000;
const uint32_t HDR_DLMX_CTRL_PING_REQ_ID = 0x11000000;
const uint32_t HDR_DLMX_CTRL_PING_RSP_ID = 0x11000001;

// The one link name a server grants.
extern const char DLMX_LINK_NAME[];
// A registration request: the name, NUL-terminated, in a field of this size.
const uint32_t DLMX_LINK_NAME_FIELD = 32;
// A registration reply: a status word, least significant byte first, then a
// text field the client prints on a denial.
const uint32_t DLMX_REG_TEXT_SIZE = 1024;
const uint32_t DLMX_REG_REPLY_SIZE = 4 + DLMX_REG_TEXT_SIZE;
enum DLMX_REG_STATUS_t : uint32_t {
    DLMX_LINK_GRANTED = 1,
    DLMX_LINK_DENIED = 2,
};
// A ping request: 8 bytes to echo and a length word, the number of zero
// bytes the reply is to carry. Longer requests are not answered.
const uint32_t DLMX_PING_REQUEST_SIZE = 12;
const uint32_t DLMX_PING_MAX_LENGTH = 30720;

// The name of a registration request: the payload up to its first NUL, at
// most 31 characters and never beyond length bytes; always terminated.
void dlmxLinkName(const uint8_t *payload, uint32_t length, char name[DLMX_LINK_NAME_FIELD]);

// How far the first bytes of a connection go towards a registration request
// that names DLMX_LINK_NAME and will be granted: a whole frame, its lengths
// agreeing and, when AR asks for it, its trailer right.
enum dlmxClaim {
    DLMX_CLAIM_INCOMPLETE, // so far a request; more bytes are needed
    DLMX_CLAIM_GRANTABLE,
    DLMX_CLAIM_REFUSED,    // anything else: other bytes, message or name
};
// The most bytes such a request takes: the longest MAC data and the name field.
const uint32_t DLMX_REGISTRATION_MAX_FRAME =
    HDP_AFL_SIZE + HDP_TAL_SIZE + HDP_MAX_MAC_LENGTH + HDP_CL_SIZE + DLMX_LINK_NAME_FIELD + HDP_TRAILER_SIZE;
dlmxClaim dlmxRegistrationClaim(const uint8_t *bytes, uint32_t n);

// The length word of a ping request. The server reads it in network order,
// the relay's client least significant byte first.
uint32_t dlmxPingLength(const uint8_t *request, bool networkOrder);

// Complete frames, trailer computed, ready for hdp_packet::send. The ping
// reply echoes request bytes 0-11 and carries length zero bytes; the caller
// has refused lengths above DLMX_PING_MAX_LENGTH.
void dlmxBuildRegistrationRequest(hdp_packet *frame, uint16_t aflSeq, const char *name);
void dlmxBuildRegistrationReply(hdp_packet *frame, uint16_t aflSeq, uint32_t status);
void dlmxBuildPingReply(hdp_packet *frame, uint16_t aflSeq, const uint8_t *request, uint32_t length);
