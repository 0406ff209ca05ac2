#include "panel/fp_transaction.h"

#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "panel/ferrow_status.h"
#include "panel/fp_transaction_data.h"

namespace {

// The count field, the address-lengths byte and the sequence number.
const uint32_t kFramingBytes = FP_COUNT_SIZE + 2;

void dumpAddress(const uint8_t *bytes, uint32_t length)
{
    fpDumpBytes(bytes, length < 16 ? length : 16);
}

} // namespace

fp_transaction::fp_transaction(ferrow_config *cfg, ferrow_status *st)
    : valid(0), broadcast(0), sourceaddresslength(0), sourceaddress(), destaddresslength(0), destaddress(),
      seqnumber(0), config(cfg), status(st), data(nullptr)
{
}

fp_transaction::fp_transaction(ferrow_config *cfg, ferrow_status *st, const uint8_t *bytes, uint32_t size,
                               bool verbose)
    : fp_transaction(cfg, st)
{
    load(bytes, size, verbose);
}

fp_transaction::fp_transaction(ferrow_config *cfg, ferrow_status *st, const status_event &event)
    : fp_transaction(cfg, st)
{
    sourceaddresslength = 1;
    sourceaddress[0] = FP_ENGINE_ADDRESS;
    seqnumber = FP_EVENT_SEQNUMBER;
    data = new fp_transaction_data(cfg, st, event);
    validate(true);
}

fp_transaction::~fp_transaction()
{
    delete data;
}

uint8_t fp_transaction::load(const uint8_t *bytes, uint32_t size, bool verbose)
{
    valid = 0;
    broadcast = 0;
    sourceaddresslength = 0;
    destaddresslength = 0;
    delete data;
    data = nullptr;

    if (!bytes || size < kFramingBytes)
        return valid;
    // The count must describe exactly the bytes given: a shorter one would
    // leave bytes unaccounted for, a longer one would read past them.
    if (loadLe16(bytes) != size - FP_COUNT_SIZE)
        return valid;

    uint32_t p = FP_COUNT_SIZE;
    if (bytes[p] == FP_BROADCAST_MARK) {
        broadcast = 1;
        p++;
        if (p >= size)
            return valid;
    }
    const uint32_t dest = bytes[p] >> 4;
    const uint32_t source = bytes[p] & 0x0F;
    p++;
    if (p + dest + source + 1 > size)
        return valid;
    destaddresslength = dest;
    memcpy(destaddress, bytes + p, dest);
    p += dest;
    sourceaddresslength = source;
    memcpy(sourceaddress, bytes + p, source);
    p += source;
    seqnumber = bytes[p++];
    if (p < size)
        data = new fp_transaction_data(config, status, bytes + p, size - p);

    if (verbose) {
        uint32_t end = p + getDataLength();
        printf("Loaded datastream:\n");
        fpDumpBytes(bytes, end < size ? end : size);
    }
    return validate(true);
}

uint8_t fp_transaction::validate(bool recheck)
{
    if (recheck || valid) {
        valid = 1;
        if (sourceaddresslength > FP_ADDRESS_MAX) {
            printf("Bad source length\n");
            valid = 0;
        }
        if (destaddresslength > FP_ADDRESS_MAX) {
            printf("Bad dest length\n");
            valid = 0;
        }
        if (getDataLength() + sourceaddresslength + destaddresslength + kFramingBytes > FP_TRANSACTION_MAX) {
            printf("Too BIG\n");
            valid = 0;
        }
        if (data && !data->validtransactiondata) {
            printf("Invalid data\n");
            valid = 0;
        }
    }
    if (!valid)
        printf("Transaction invalid\n");
    fflush(stdout);
    return valid;
}

uint32_t fp_transaction::getDataLength() const
{
    return data ? data->getLength() : 0;
}

void fp_transaction::makeReply()
{
    if (!valid)
        return;
    uint8_t oldSource[16];
    const uint32_t oldSourceLength = sourceaddresslength;
    memcpy(oldSource, sourceaddress, sizeof oldSource);

    // The engine answers from its own address followed by the address the
    // request was sent to.
    sourceaddresslength = destaddresslength + 1;
    memmove(sourceaddress + 1, destaddress, destaddresslength);
    sourceaddress[0] = FP_ENGINE_ADDRESS;

    // The reply goes back along the request's source, less its first byte,
    // the hop that delivered it here. A request without a source has nobody
    // to answer: its reply gets a destination length that no transaction
    // may have, so validation refuses it, and nothing is copied.
    if (oldSourceLength == 0) {
        destaddresslength = FP_ADDRESS_MAX + 1;
    } else {
        destaddresslength = oldSourceLength - 1;
        memcpy(destaddress, oldSource + 1, destaddresslength);
    }
    validate(true);
}

bool fp_transaction::process()
{
    if (!valid)
        return false;
    makeReply();
    // The operation is performed even when its reply cannot be addressed.
    if (data && !data->execute()) {
        valid = 0;
        return false;
    }
    validate(true);
    return valid && !broadcast;
}

uint32_t fp_transaction::serialize(uint8_t *buffer, uint32_t size, bool verbose) const
{
    if (!valid || !buffer)
        return 0;
    const uint32_t needed = getDataLength() + sourceaddresslength + destaddresslength + kFramingBytes;
    if (size < needed)
        return 0;
    storeLe16(buffer, static_cast<uint16_t>(needed - FP_COUNT_SIZE));
    uint32_t p = FP_COUNT_SIZE;
    buffer[p++] = static_cast<uint8_t>((destaddresslength << 4) | sourceaddresslength);
    memcpy(buffer + p, destaddress, destaddresslength);
    p += destaddresslength;
    memcpy(buffer + p, sourceaddress, sourceaddresslength);
    p += sourceaddresslength;
    buffer[p++] = seqnumber;
    if (data)
        p += data->serialize(buffer + p, size - p);
    if (verbose) {
        printf("Transaction: wrote %u bytes\n", p);
        fpDumpBytes(buffer, p);
    }
    return p;
}

void fp_transaction::print() const
{
    printf("Transaction contents:");
    printf(valid ? "Valid\n" : "Invalid\n");
    printf("sourceaddresslength: 0x%02X, bytes:\n", sourceaddresslength);
    dumpAddress(sourceaddress, sourceaddresslength);
    printf("destaddresslength: 0x%02X, bytes:\n", destaddresslength);
    dumpAddress(destaddress, destaddresslength);
    printf("seqnumber: 0x%02X\n", seqnumber);
    if (data)
        data->print();
    fflush(stdout);
}
