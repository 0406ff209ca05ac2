// One transaction of the front panel's transaction protocol: its addresses,
// sequence number and channel operation as the panel module delivers and
// takes them (a little-endian 16-bit count first), and the reply that
// performing it calls for.
#pragma once

#include <cstdint>

class ferrow_config;
class ferrow_status;
class status_event;
class fp_transaction_data;

// Address bytes a transaction may carry on either side.
const uint32_t FP_ADDRESS_MAX = 15;
const uint32_t FP_TRANSACTION_MAX = 65535;
// The count field that leads every transaction.
const uint32_t FP_COUNT_SIZE = 2;
const uint8_t FP_BROADCAST_MARK = 0xFF;
// The engine's own transaction address.
const uint8_t FP_ENGINE_ADDRESS = 0x0E;
// Events go out under this sequence number.
const uint8_t FP_EVENT_SEQNUMBER = 0x80;

class fp_transaction {
public:
    fp_transaction(ferrow_config *cfg, ferrow_status *st);
    fp_transaction(ferrow_config *cfg, ferrow_status *st, const uint8_t *bytes, uint32_t size, bool verbose);
    fp_transaction(ferrow_config *cfg, ferrow_status *st, const status_event &event);
    ~fp_transaction();

    fp_transaction(const fp_transaction &) = delete;
    fp_transaction &operator=(const fp_transaction &) = delete;

    // Takes one whole transaction, count field included; the valid flag.
    uint8_t load(const uint8_t *bytes, uint32_t size, bool verbose);
    uint8_t validate(bool recheck);
    uint32_t getDataLength() const;
    // Turns the request into its reply: the engine answers from its own
    // address to the one the request came from.
    void makeReply();
    // Performs the operation and prepares the reply; true when one is due.
    bool process();
    // The transaction as the module takes it; bytes written, or 0.
    uint32_t serialize(uint8_t *buffer, uint32_t size, bool verbose) const;
    void print() const;

    uint8_t valid;
    uint8_t broadcast;
    uint32_t sourceaddresslength;
    uint8_t sourceaddress[16];
    uint32_t destaddresslength;
    uint8_t destaddress[16];
    uint8_t seqnumber;
    ferrow_config *config;
    ferrow_status *status;
    fp_transaction_data *data;
};
