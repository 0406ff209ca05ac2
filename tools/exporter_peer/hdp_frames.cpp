/*
 * Builds HDP frames byte by byte. Helpers append big-endian fields. hdpFrame lays out the headers
 * and payload and closes the frame with the complemented CRC of every byte before it.
 * hdpRegistration wraps a link name as a control frame.
 */
#include "tools/exporter_peer/hdp_frames.h"

namespace exporter {

namespace {

// The CL ID of a control message: bit 28 set.
const uint32_t kRegistrationId = 0x10000000;
const size_t kLinkNameField = 32;

void appendBe16(Bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

void appendBe32(Bytes &b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<uint8_t>(v >> shift));
}

} // namespace

// The CRC is computed MSB first, with no reflection and no final XOR; hdpFrame applies the
// complement itself.
uint16_t crc16Ccitt(const uint8_t *data, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; i++) {
        // Each byte is folded into the top eight bits before its eight shifts.
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; bit++)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

Bytes hdpFrame(uint32_t clId, uint16_t clSeq, uint16_t aflSeq, const Bytes &payload, uint8_t src, uint8_t dst)
{
    const uint32_t length = static_cast<uint32_t>(payload.size());
    Bytes b = {0x41, 0x46};
    // The length counts the 4 TAL bytes, the 12 CL bytes and the payload, but not the AFL or the
    // CRC: a 3000-byte payload gives 3016.
    appendBe32(b, 4 + 12 + length); // TAL, CL and payload
    appendBe16(b, aflSeq);
    b.push_back(0x90); // CRC present
    b.push_back(0x69);
    b.push_back(0x10); // TAL version
    b.push_back(0);    // no MAC data
    b.push_back(src);
    b.push_back(dst);
    b.push_back(0x10); // CL version
    b.push_back(0);
    appendBe16(b, clSeq);
    appendBe32(b, clId);
    appendBe32(b, length);
    b.insert(b.end(), payload.begin(), payload.end());
    // The CRC covers everything from the sync bytes through the payload; its ones' complement goes
    // out high byte first.
    appendBe16(b, static_cast<uint16_t>(~crc16Ccitt(b.data(), b.size())));
    return b;
}

Bytes hdpRegistration(const std::string &name, uint16_t aflSeq)
{
    Bytes field(kLinkNameField, 0);
    // At most 31 bytes of the name are copied, so the field always ends in at least one NUL;
    // longer names are cut.
    for (size_t i = 0; i < name.size() && i + 1 < kLinkNameField; i++)
        field[i] = static_cast<uint8_t>(name[i]);
    return hdpFrame(kRegistrationId, 0, aflSeq, field, 0, 0);
}

} // namespace exporter
