// The HDP frame on the wire, big-endian throughout: the AFL (sync "AF",
// length, sequence, AR, PT), the TAL (version, MAC type and length, SRC,
// DST, MAC data), the CL (version, RSR, sequence, ID, length), the payload
// and a 2-byte trailer: the ones' complement of CRC-16 (polynomial 0x1021,
// initial 0xFFFF) over everything before it, checked only when AR bit 7 is set.
#pragma once

#include <cstdint>

const uint8_t HDP_SYNC0 = 0x41; // "A"
const uint8_t HDP_SYNC1 = 0x46; // "F"

const uint32_t HDP_AFL_SIZE = 10;
const uint32_t HDP_TAL_SIZE = 4; // without the MAC data
const uint32_t HDP_CL_SIZE = 12;
const uint32_t HDP_TRAILER_SIZE = 2;
const uint32_t HDP_MAX_MAC_LENGTH = 31;
// A frame without MAC data and payload.
const uint32_t HDP_EMPTY_FRAME_SIZE = HDP_AFL_SIZE + HDP_TAL_SIZE + HDP_CL_SIZE + HDP_TRAILER_SIZE;

// Offsets inside the AFL, TAL and CL.
const uint32_t HDP_AFL_LENGTH = 2;
const uint32_t HDP_AFL_SEQUENCE = 6;
const uint32_t HDP_AFL_AR = 8;
const uint32_t HDP_AFL_PT = 9;
const uint32_t HDP_TAL_VERSION = 0;
const uint32_t HDP_TAL_MAC = 1; // bits 7-5 type, bits 4-0 length
const uint32_t HDP_TAL_SRC = 2;
const uint32_t HDP_TAL_DST = 3;
const uint32_t HDP_CL_VERSION = 0;
const uint32_t HDP_CL_RSR = 1;
const uint32_t HDP_CL_SEQUENCE = 2;
const uint32_t HDP_CL_ID = 4;
const uint32_t HDP_CL_LENGTH = 8;

const uint8_t HDP_AR_CRC_PRESENT = 0x80;
const uint8_t HDP_MAC_LENGTH_MASK = 0x1F;

// The header values this system sends.
const uint8_t HDP_SEND_AR = 0x90;
const uint8_t HDP_SEND_PT = 0x69;
const uint8_t HDP_SEND_VERSION = 0x10;
const uint8_t HDP_DATA_SRC = 5;
const uint8_t HDP_DATA_DST = 3;

// The AFL length of a frame: everything behind the AFL up to the payload's end.
inline uint32_t hdpAflLength(uint32_t macLength, uint32_t payloadLength)
{
    return HDP_TAL_SIZE + macLength + HDP_CL_SIZE + payloadLength;
}
