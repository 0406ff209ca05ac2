// One HDP frame in an owned buffer, either laid out for sending (builder) or
// assembled from received bytes by a parser the caller drives: it asks where
// the next bytes go and how many the current state needs, reads them from
// its socket and reports how many came.
//
// To send: reset, prepare, the header setters, fill getPayload, setCrc(0),
// setComplete, finalize, send. To receive: reset once, then reqHdpData, read
// at most count bytes into where, newHdpData with the count read, until
// isComplete; then isCrcValid and the getters. The next reqHdpData after a
// complete frame starts the next frame in the same buffer.
#pragma once

#include <cstdint>

#include "core/crc_engine.h"
#include "hdp/osa_socket.h"

enum hdpParserState : uint32_t {
    GET_SYNC0 = 0,
    RESYNC = 1, // after a wrong sync byte
    GET_SYNC1 = 2,
    GET_AFL = 3,
    GET_TAL1 = 4,
    GET_TAL2 = 5, // the MAC data
    GET_CL = 6,
    GET_PAYLOAD = 7,
    CHECK_CRC = 8,
    COMPLETE = 9,
};

const uint32_t HDP_PACKET_MIN_CAPACITY = 64;

class hdp_packet {
public:
    explicit hdp_packet(unsigned capacity);
    ~hdp_packet();

    hdp_packet(const hdp_packet &) = delete;
    hdp_packet &operator=(const hdp_packet &) = delete;

    void reset();

    // Builder.
    void prepare(uint16_t payloadLen, unsigned macLen);
    void finalize();
    // 0 when the whole frame went out, -1 when the socket refused it (its
    // lastError holds the cause).
    int send(sockObject *sock);

    // Parser.
    int reqHdpData(uint8_t **where, int *count);
    int newHdpData(unsigned n);
    // Feeds a flat buffer through the parser; 0 when every byte was taken.
    int populateFromBuffer(const uint8_t *data, unsigned length);
    bool isComplete() const { return state == COMPLETE; }
    void setComplete() { state = COMPLETE; }
    bool isCrcValid();
    hdpParserState getState() const { return state; }
    uint32_t getFrameSize() const { return frameSize; }
    uint32_t getCapacity() const { return capacity; }
    const uint8_t *getBuffer() const { return buffer; }

    // Header fields; each does nothing, or reads 0, while its header is not
    // laid out.
    uint32_t getAflLength() const;
    void setAflLength(uint32_t v);
    uint16_t getAflSequence() const;
    void setAflSequence(uint16_t v);
    uint8_t getAflAr() const;
    void setAflAr(uint8_t v);
    uint8_t getAflPt() const;
    void setAflPt(uint8_t v);
    uint8_t getTalVersion() const;
    void setTalVersion(uint8_t v);
    uint8_t getTalMacType() const;
    void setTalMacType(uint8_t v);
    uint8_t getTalMacLen() const;
    void setTalMacLen(uint8_t v);
    uint8_t getTalSrc() const;
    void setTalSrc(uint8_t v);
    uint8_t getTalDst() const;
    void setTalDst(uint8_t v);
    uint8_t getClVersion() const;
    void setClVersion(uint8_t v);
    uint8_t getClRsr() const;
    void setClRsr(uint8_t v);
    uint16_t getClSequence() const;
    void setClSequence(uint16_t v);
    uint32_t getClId() const;
    void setClId(uint32_t v);
    uint16_t getClLength() const; // the low 16 bits
    void setClLength(uint32_t v);
    uint16_t getCrc() const;
    void setCrc(uint16_t v);
    uint8_t *getPayload() { return payload; }

    void print(unsigned maxPayloadBytes);

private:
    // The CRC-16 over the frame from its first byte up to the trailer.
    uint16_t computeCrc();
    void rebase(uint8_t *newBuffer);
    void invalidState(const char *function, int line);

    uint32_t traceLevel;
    uint32_t *traceLevelPtr;
    hdpParserState state;
    uint32_t requested;
    uint32_t frameSize;
    uint8_t *cursor;
    uint32_t capacity;
    uint8_t *buffer;
    crc_engine crc;
    uint8_t *afl;
    uint8_t *tal;
    uint8_t *mac;
    uint8_t *cl;
    uint8_t *trailer;
    uint8_t *payload;
};
