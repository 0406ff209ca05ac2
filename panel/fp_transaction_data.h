// The channel operation a front-panel transaction carries: its optype byte
// and fields as they travel, and the read or write of a configuration or
// status channel that performs it.
#pragma once

#include <cstdint>

class ferrow_config;
class ferrow_status;
class status_event;

enum FP_OPTYPE_t : uint8_t {
    FP_OPTYPE_READ = 0x20,
    FP_OPTYPE_READ_OFFSET = 0x21,
    FP_OPTYPE_READ_MULTI = 0x22,
    FP_OPTYPE_WRITE = 0x23,
    FP_OPTYPE_WRITE_OFFSET = 0x24,
    FP_OPTYPE_WRITE_MULTI = 0x25,
    FP_OPTYPE_SET_TIME = 0x26,
    FP_OPTYPE_READ_REPLY = 0x30,
    FP_OPTYPE_READ_OFFSET_REPLY = 0x31,
    FP_OPTYPE_WRITE_ACK = 0x35,
    FP_OPTYPE_EVENT = 0x36,
    FP_OPTYPE_EVENT_MULTI = 0x3b,
};

// The most one operation reads or carries.
const uint32_t FP_CHANNEL_DATA_MAX = 1024;

class fp_transaction_data {
public:
    fp_transaction_data(ferrow_config *cfg, ferrow_status *st);
    fp_transaction_data(ferrow_config *cfg, ferrow_status *st, const uint8_t *bytes, uint32_t size);
    fp_transaction_data(ferrow_config *cfg, ferrow_status *st, const status_event &event);

    fp_transaction_data(const fp_transaction_data &) = delete;
    fp_transaction_data &operator=(const fp_transaction_data &) = delete;

    // Decodes the operation from its optype byte to the end of the
    // transaction; the valid flag says whether the engine performs it.
    void parse(const uint8_t *bytes, uint32_t size);
    // Encoded length with the optype byte; 0 when not valid.
    uint32_t getLength() const;
    // Writes the encoded operation; its length, or 0 when it does not fit.
    uint32_t serialize(uint8_t *buffer, uint32_t size) const;
    // Performs the operation; true when a reply is due.
    bool execute();
    // Bytes of the channel from offset into dst (channeldata when null).
    uint32_t readChannel(uint32_t channel, uint32_t readOffset, uint32_t maximum, uint8_t *dst = nullptr);
    // channeldata into the channel at offset; 1 when the channel took it.
    uint32_t writeChannel(uint32_t channel, uint32_t writeOffset);
    void print() const;

    uint8_t validtransactiondata;
    uint8_t optype;
    uint16_t channelid;
    uint32_t seconds;
    uint8_t hundredths;
    uint32_t numberofchannels;
    uint32_t sizeperchannel;
    uint32_t offset;
    uint32_t maxsizeallowed;
    uint8_t channeldata[FP_CHANNEL_DATA_MAX];
    uint32_t channeldatasize;
    ferrow_config *config;
    ferrow_status *status;
};

// The encoded length of an optype with no data bytes; 0 for an optype the
// protocol does not know.
uint32_t fpOptypeFixedLength(uint8_t optype);

// The dump of loading and serialising: "0x%02X" and a blank, a line break
// after every eighth byte, and a final line break.
void fpDumpBytes(const uint8_t *bytes, uint32_t n);
