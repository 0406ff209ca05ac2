// The frame's buffer, its builder and its header fields.
#include "hdp/hdp_packet.h"

#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/trace.h"
#include "hdp/hdp_frame.h"
#include "hdp/osa_trace.h"

// The capacity never drops below HDP_PACKET_MIN_CAPACITY, and traceLevelPtr starts out pointing at
// this packet's own traceLevel. The region pointers stay null until prepare, so before then every
// getter returns 0 and every setter does nothing.
hdp_packet::hdp_packet(unsigned size)
    : traceLevel(0), traceLevelPtr(&traceLevel), state(GET_SYNC0), requested(0), frameSize(0), cursor(nullptr),
      capacity(size > HDP_PACKET_MIN_CAPACITY ? size : HDP_PACKET_MIN_CAPACITY), buffer(nullptr), afl(nullptr),
      tal(nullptr), mac(nullptr), cl(nullptr), trailer(nullptr), payload(nullptr)
{
    buffer = new uint8_t[capacity];
    crc.init(16);
    reset();
}

hdp_packet::~hdp_packet()
{
    delete[] buffer;
    capacity = 0;
}

void hdp_packet::reset()
{
    // The buffer and capacity are kept, so the next frame reuses the same allocation.
    cursor = buffer;
    state = GET_SYNC0;
    requested = 0;
    frameSize = 0;
    afl = tal = mac = cl = trailer = payload = nullptr;
}

// Example: macLen 4 and payloadLen 100 need 4+100+28 = 132 bytes. AFL is at 0, TAL at 10, MAC at
// 14, CL at 18, payload at 30 and trailer at 130, and the AFL length is 120.
void hdp_packet::prepare(uint16_t payloadLen, unsigned macLen)
{
    // The MAC length is clamped so it fits the 5-bit length field in the TAL.
    if (macLen > HDP_MAX_MAC_LENGTH)
        macLen = HDP_MAX_MAC_LENGTH;
    const uint32_t need = macLen + payloadLen + HDP_EMPTY_FRAME_SIZE;
    // The buffer only grows and never shrinks. Old bytes are dropped, not copied, so any payload
    // written before prepare is lost when the buffer grows.
    if (capacity < need) {
        uint8_t *grown = new uint8_t[need];
        osaTraceAt(*traceLevelPtr, 0, "5: buffer reassigned to 0x%08lx 0x%08lx %d->%d\n", traceAddr(payload),
                   traceAddr(grown), static_cast<int>(frameSize), static_cast<int>(need));
        delete[] buffer;
        buffer = grown;
        cursor = buffer;
        capacity = need;
    }
    afl = buffer;
    tal = afl + HDP_AFL_SIZE;
    // With no MAC data, mac is null and the CL follows the TAL directly.
    mac = macLen ? tal + HDP_TAL_SIZE : nullptr;
    cl = tal + HDP_TAL_SIZE + macLen;
    payload = cl + HDP_CL_SIZE;
    trailer = payload + payloadLen;
    frameSize = need;

    // Only the headers and the trailer are zeroed. The payload bytes are left for the caller to
    // fill.
    memset(afl, 0, HDP_AFL_SIZE);
    memset(tal, 0, HDP_TAL_SIZE + macLen);
    memset(cl, 0, HDP_CL_SIZE);
    memset(trailer, 0, HDP_TRAILER_SIZE);
    afl[0] = HDP_SYNC0;
    afl[1] = HDP_SYNC1;
    // The TAL MAC type and length field stays 0 here, so a caller with MAC data must set it with
    // setTalMacLen.
    setAflLength(hdpAflLength(macLen, payloadLen));
    setClLength(payloadLen);
}

uint16_t hdp_packet::computeCrc()
{
    if (!afl || !trailer)
        return 0;
    // The CRC covers every byte from the AFL start up to, but not including, the trailer.
    return static_cast<uint16_t>(crc.compute(afl, static_cast<int>(trailer - afl), true));
}

void hdp_packet::finalize()
{
    // Only a frame in state COMPLETE gets a CRC; any other frame gets a zero trailer.
    if (state != COMPLETE) {
        printf("HDP packet not complete\n");
        fflush(stdout);
        setCrc(0);
        return;
    }
    // The AR byte lies inside the CRC range, so bit 7 must be set before the CRC is computed. In
    // the other order, isCrcValid would reject the frame.
    setAflAr(static_cast<uint8_t>(getAflAr() | HDP_AR_CRC_PRESENT));
    setCrc(static_cast<uint16_t>(~computeCrc()));
}

bool hdp_packet::isCrcValid()
{
    if (state != COMPLETE || !afl || !trailer)
        return false;
    // A frame without AR bit 7 passes without any check.
    if (!(getAflAr() & HDP_AR_CRC_PRESENT))
        return true;
    return static_cast<uint16_t>(~computeCrc()) == getCrc();
}

int hdp_packet::send(sockObject *sock)
{
    if (!afl)
        return -1;
    // For the example in prepare, 120+10+2 gives 132, which equals frameSize.
    const uint32_t length = getAflLength() + HDP_AFL_SIZE + HDP_TRAILER_SIZE;
    // The AFL length is the caller's to set: never send past the buffer.
    if (length > capacity || length < HDP_EMPTY_FRAME_SIZE)
        return -1;
    // Only a full write counts as success; a short write returns -1.
    return osaSockWrite(sock, buffer, length) == static_cast<int>(length) ? 0 : -1;
}

uint32_t hdp_packet::getAflLength() const { return afl ? loadBe32(afl + HDP_AFL_LENGTH) : 0; }
void hdp_packet::setAflLength(uint32_t v)
{
    if (afl)
        storeBe32(afl + HDP_AFL_LENGTH, v);
}
uint16_t hdp_packet::getAflSequence() const { return afl ? loadBe16(afl + HDP_AFL_SEQUENCE) : 0; }
void hdp_packet::setAflSequence(uint16_t v)
{
    if (afl)
        storeBe16(afl + HDP_AFL_SEQUENCE, v);
}
uint8_t hdp_packet::getAflAr() const { return afl ? afl[HDP_AFL_AR] : 0; }
void hdp_packet::setAflAr(uint8_t v)
{
    if (afl)
        afl[HDP_AFL_AR] = v;
}
uint8_t hdp_packet::getAflPt() const { return afl ? afl[HDP_AFL_PT] : 0; }
void hdp_packet::setAflPt(uint8_t v)
{
    if (afl)
        afl[HDP_AFL_PT] = v;
}
uint8_t hdp_packet::getTalVersion() const { return tal ? tal[HDP_TAL_VERSION] : 0; }
void hdp_packet::setTalVersion(uint8_t v)
{
    if (tal)
        tal[HDP_TAL_VERSION] = v;
}
// The MAC type lives in bits 7-5, so the setter's v<<5 keeps only the low 3 bits of v. For
// example, 5 becomes 0xA0.
uint8_t hdp_packet::getTalMacType() const { return tal ? static_cast<uint8_t>(tal[HDP_TAL_MAC] >> 5) : 0; }
void hdp_packet::setTalMacType(uint8_t v)
{
    if (tal)
        tal[HDP_TAL_MAC] = static_cast<uint8_t>((tal[HDP_TAL_MAC] & HDP_MAC_LENGTH_MASK) | (v << 5));
}
uint8_t hdp_packet::getTalMacLen() const
{
    return tal ? static_cast<uint8_t>(tal[HDP_TAL_MAC] & HDP_MAC_LENGTH_MASK) : 0;
}
void hdp_packet::setTalMacLen(uint8_t v)
{
    // This keeps the type bits and masks v to 5 bits, so 0x25 stores 5.
    if (tal)
        tal[HDP_TAL_MAC] =
            static_cast<uint8_t>((tal[HDP_TAL_MAC] & ~HDP_MAC_LENGTH_MASK) | (v & HDP_MAC_LENGTH_MASK));
}
uint8_t hdp_packet::getTalSrc() const { return tal ? tal[HDP_TAL_SRC] : 0; }
void hdp_packet::setTalSrc(uint8_t v)
{
    if (tal)
        tal[HDP_TAL_SRC] = v;
}
uint8_t hdp_packet::getTalDst() const { return tal ? tal[HDP_TAL_DST] : 0; }
void hdp_packet::setTalDst(uint8_t v)
{
    if (tal)
        tal[HDP_TAL_DST] = v;
}
uint8_t hdp_packet::getClVersion() const { return cl ? cl[HDP_CL_VERSION] : 0; }
void hdp_packet::setClVersion(uint8_t v)
{
    if (cl)
        cl[HDP_CL_VERSION] = v;
}
uint8_t hdp_packet::getClRsr() const { return cl ? cl[HDP_CL_RSR] : 0; }
void hdp_packet::setClRsr(uint8_t v)
{
    if (cl)
        cl[HDP_CL_RSR] = v;
}
uint16_t hdp_packet::getClSequence() const { return cl ? loadBe16(cl + HDP_CL_SEQUENCE) : 0; }
void hdp_packet::setClSequence(uint16_t v)
{
    if (cl)
        storeBe16(cl + HDP_CL_SEQUENCE, v);
}
uint32_t hdp_packet::getClId() const { return cl ? loadBe32(cl + HDP_CL_ID) : 0; }
void hdp_packet::setClId(uint32_t v)
{
    if (cl)
        storeBe32(cl + HDP_CL_ID, v);
}
uint16_t hdp_packet::getClLength() const
{
    // The field is 32 bits wide, but only its low 16 bits are returned, so 0x00010005 reads as 5.
    return cl ? static_cast<uint16_t>(loadBe32(cl + HDP_CL_LENGTH) & 0xFFFF) : 0;
}
void hdp_packet::setClLength(uint32_t v)
{
    if (cl)
        storeBe32(cl + HDP_CL_LENGTH, v);
}
uint16_t hdp_packet::getCrc() const { return trailer ? loadBe16(trailer) : 0; }
void hdp_packet::setCrc(uint16_t v)
{
    if (trailer)
        storeBe16(trailer, v);
}
