// HDP frames as the exporter sends them, written from the wire format alone
// (its own layout and its own bitwise CRC-16), so the peer needs nothing of
// the daemon: the AFL (sync "AF", length, sequence, AR, PT), the TAL
// (version, no MAC data, SRC, DST), the CL (version, RSR, sequence, ID,
// length), the payload and the ones' complement of the CRC, all big-endian.
#pragma once

#include <cstdint>
#include <string>

#include "tools/exporter_peer/exporter_peer.h"

namespace exporter {

// CRC-16 with polynomial 0x1021 and initial value 0xFFFF, bit by bit.
uint16_t crc16Ccitt(const uint8_t *data, size_t n);

// A data frame: the VRL packet's type as CL ID, its number as CL sequence.
Bytes hdpFrame(uint32_t clId, uint16_t clSeq, uint16_t aflSeq, const Bytes &payload, uint8_t src = 5,
               uint8_t dst = 3);

// The link registration a TCP exporter sends before any data frame: the
// name in a NUL-padded field of 32 bytes, as a control message (CL ID with
// bit 28 set, SRC and DST 0).
Bytes hdpRegistration(const std::string &name, uint16_t aflSeq);

} // namespace exporter
