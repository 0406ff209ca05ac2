/*
 * Decodes, performs and re-encodes one channel operation of a front-panel transaction. parse fills
 * the fields from the wire bytes according to the optype. execute turns a request into its reply
 * in place (READ into READ_REPLY, READ_OFFSET into READ_OFFSET_REPLY, WRITE into WRITE_ACK) by
 * reading or writing the channel through the configuration or the status object, chosen by the
 * channel's range. serialize writes the result back in the same field layout. A third constructor
 * builds an event from a queued status_event, and the event's time is converted to panel time when
 * it is serialised. validtransactiondata gates getLength and serialize, so only a valid operation
 * is ever encoded.
 */
#include "panel/fp_transaction_data.h"

#include <cstdio>
#include <cstring>

#include "config/ferrow_config.h"
#include "core/byte_order.h"
#include "panel/ferrow_status.h"

namespace {

// Channels the configuration object answers; every other goes to the status
// object. The calibration channels can be read from the panel, not written.
bool readsFromConfig(uint32_t channel)
{
    // 0x0200 through 0x03ff are read from the configuration, but writesToConfig below stops at
    // 0x02ff. A write to a channel such as 0x0350 therefore goes to the status object instead.
    return channel >= 0x0200 && channel <= 0x03ff;
}

bool writesToConfig(uint32_t channel)
{
    return channel >= 0x0200 && channel <= 0x02ff;
}

// Optypes whose bytes after the fixed fields are channel data.
bool carriesData(uint8_t optype)
{
    // For these optypes parse copies the tail into channeldata, getLength adds channeldatasize and
    // serialize appends channeldata. The read requests and WRITE_ACK carry only their fixed
    // fields.
    switch (optype) {
    case FP_OPTYPE_WRITE:
    case FP_OPTYPE_WRITE_OFFSET:
    case FP_OPTYPE_WRITE_MULTI:
    case FP_OPTYPE_READ_REPLY:
    case 0x31:
    case 0x32:
    case 0x33:
    case 0x34:
    case FP_OPTYPE_EVENT:
    case FP_OPTYPE_EVENT_MULTI:
        return true;
    default:
        return false;
    }
}

} // namespace

uint32_t fpOptypeFixedLength(uint8_t optype)
{
    // Each length counts the optype byte plus the fixed fields parse reads. READ is 1 + a 2-byte
    // channel = 3. READ_OFFSET is 1 + channel, offset and maximum of 2 bytes each = 7. EVENT is 1
    // + 4-byte seconds + 1 hundredths byte + channel = 8, and EVENT_MULTI adds one count byte. A
    // result of 0 makes parse refuse the optype and getLength report nothing.
    switch (optype) {
    case FP_OPTYPE_READ:
    case FP_OPTYPE_WRITE:
    case FP_OPTYPE_READ_REPLY:
    case FP_OPTYPE_WRITE_ACK:
        return 3;
    case FP_OPTYPE_READ_MULTI:
        return 4;
    case FP_OPTYPE_WRITE_OFFSET:
    case FP_OPTYPE_WRITE_MULTI:
    case 0x31:
    case 0x32:
    case 0x33:
    case 0x34:
        return 5;
    // The seconds and the hundredths of the panel's clock.
    case FP_OPTYPE_SET_TIME:
        return 6;
    case FP_OPTYPE_READ_OFFSET:
        return 7;
    case FP_OPTYPE_EVENT:
        return 8;
    case FP_OPTYPE_EVENT_MULTI:
        return 9;
    // 0xfe is the optype byte alone, and parse never marks it valid.
    case 0xfe:
        return 1;
    default:
        return 0;
    }
}

void fpDumpBytes(const uint8_t *bytes, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        printf("0x%02X%c", bytes[i], (i + 1) % 8 == 0 ? '\n' : ' ');
    printf("\n");
}

// Every field starts at zero with no valid operation. config and status may be null: readChannel
// and writeChannel then return 0, and serialize and execute skip the status calls.
fp_transaction_data::fp_transaction_data(ferrow_config *cfg, ferrow_status *st)
    : validtransactiondata(0), optype(0), channelid(0), seconds(0), hundredths(0), numberofchannels(0),
      sizeperchannel(0), offset(0), maxsizeallowed(0), channeldata(), channeldatasize(0), config(cfg), status(st)
{
}

fp_transaction_data::fp_transaction_data(ferrow_config *cfg, ferrow_status *st, const uint8_t *bytes,
                                         uint32_t size)
    : fp_transaction_data(cfg, st)
{
    // Delegation has already zeroed every field, so whatever parse does not set stays 0.
    parse(bytes, size);
}

fp_transaction_data::fp_transaction_data(ferrow_config *cfg, ferrow_status *st, const status_event &event)
    : fp_transaction_data(cfg, st)
{
    // A count above 1 takes the multi-channel form, which puts the count on the wire. A count of 0
    // or 1 gives the single form with numberofchannels 1.
    if (event.count > 1) {
        optype = FP_OPTYPE_EVENT_MULTI;
        numberofchannels = event.count;
    } else {
        optype = FP_OPTYPE_EVENT;
        numberofchannels = 1;
    }
    channelid = event.channel;
    // The length is clamped to the event's value buffer, so a larger length copies only what the
    // event holds.
    channeldatasize = event.length < sizeof(event.value) ? event.length : sizeof(event.value);
    memcpy(channeldata, event.value, channeldatasize);
    // event.time is engine time. serialize converts it to panel time through the status object, so
    // hundredths only starts at 0.
    seconds = event.time;
    hundredths = 0;
    // The event is marked valid directly, because parse refuses the event optypes.
    validtransactiondata = 1;
}

void fp_transaction_data::parse(const uint8_t *bytes, uint32_t size)
{
    // These are cleared first, so a refused or short input leaves no earlier operation valid.
    validtransactiondata = 0;
    optype = 0;
    channelid = 0;
    channeldatasize = 0;
    if (size == 0 || !bytes)
        return;
    optype = bytes[0];
    const uint32_t fixed = fpOptypeFixedLength(optype);
    // A known optype whose fixed fields run past the bytes is refused. For example, a 4-byte
    // READ_OFFSET, which needs 7, returns here with the flag clear.
    if (fixed == 0 || fixed > size)
        return;

    // Fields start after the optype byte and are little-endian. Each case reads exactly the bytes
    // its fixed length counts.
    const uint8_t *p = bytes + 1;
    switch (optype) {
    case FP_OPTYPE_READ:
    case FP_OPTYPE_WRITE:
    case FP_OPTYPE_READ_REPLY:
    case FP_OPTYPE_WRITE_ACK:
        channelid = loadLe16(p);
        break;
    case FP_OPTYPE_READ_OFFSET:
        channelid = loadLe16(p);
        offset = loadLe16(p + 2);
        maxsizeallowed = loadLe16(p + 4);
        break;
    case FP_OPTYPE_READ_MULTI:
        channelid = loadLe16(p);
        // The count is one byte here, while WRITE_MULTI below uses two.
        numberofchannels = p[2];
        break;
    case FP_OPTYPE_WRITE_OFFSET:
    case 0x31:
    case 0x32:
        channelid = loadLe16(p);
        offset = loadLe16(p + 2);
        break;
    case FP_OPTYPE_WRITE_MULTI:
        channelid = loadLe16(p);
        numberofchannels = loadLe16(p + 2);
        break;
    case 0x33:
    case 0x34:
        channelid = loadLe16(p);
        sizeperchannel = loadLe16(p + 2);
        break;
    case FP_OPTYPE_SET_TIME:
        seconds = loadLe32(p);
        hundredths = p[4];
        break;
    case FP_OPTYPE_EVENT:
        seconds = loadLe32(p);
        hundredths = p[4];
        channelid = loadLe16(p + 5);
        break;
    case FP_OPTYPE_EVENT_MULTI:
        seconds = loadLe32(p);
        hundredths = p[4];
        channelid = loadLe16(p + 5);
        numberofchannels = p[7];
        break;
    default:
        break;
    }

    if (carriesData(optype)) {
        // More data than one operation holds is refused whole.
        if (size - fixed > sizeof(channeldata))
            return;
        // Everything after the fixed fields is channel data. A WRITE of 3 + 4 bytes gives
        // channeldatasize 4, and a tail of exactly 1024 bytes is still taken.
        channeldatasize = size - fixed;
        memcpy(channeldata, bytes + fixed, channeldatasize);
    }

    // Validity comes from decoding alone; whether the channel exists is found only when execute
    // runs.
    switch (optype) {
    case FP_OPTYPE_EVENT:
    case FP_OPTYPE_EVENT_MULTI:
    case 0xfe:
        // The engine's own kinds: a panel has no business sending them.
        break;
    default:
        validtransactiondata = 1;
        break;
    }
}

uint32_t fp_transaction_data::getLength() const
{
    if (!validtransactiondata)
        return 0;
    const uint32_t fixed = fpOptypeFixedLength(optype);
    if (fixed == 0)
        return 0;
    // A READ_REPLY with 4 data bytes is 3 + 4 = 7. A WRITE_ACK is always 3.
    return carriesData(optype) ? fixed + channeldatasize : fixed;
}

uint32_t fp_transaction_data::serialize(uint8_t *buffer, uint32_t size) const
{
    const uint32_t length = getLength();
    // A length of 0 means either an invalid operation or a buffer that is too small; nothing is
    // written in either case.
    if (length == 0 || length > size)
        return 0;
    buffer[0] = optype;
    uint8_t *p = buffer + 1;
    // Local copies let this const method put panel time into an event without changing the stored
    // fields.
    uint32_t eventSeconds = seconds;
    uint8_t eventHundredths = hundredths;
    switch (optype) {
    case FP_OPTYPE_READ:
    case FP_OPTYPE_WRITE:
    case FP_OPTYPE_READ_REPLY:
    case FP_OPTYPE_WRITE_ACK:
        storeLe16(p, channelid);
        break;
    case FP_OPTYPE_READ_OFFSET:
        storeLe16(p, channelid);
        storeLe16(p + 2, static_cast<uint16_t>(offset));
        storeLe16(p + 4, static_cast<uint16_t>(maxsizeallowed));
        break;
    case FP_OPTYPE_READ_MULTI:
        storeLe16(p, channelid);
        p[2] = static_cast<uint8_t>(numberofchannels);
        break;
    case FP_OPTYPE_WRITE_OFFSET:
    case 0x31:
    case 0x32:
        storeLe16(p, channelid);
        storeLe16(p + 2, static_cast<uint16_t>(offset));
        break;
    case FP_OPTYPE_WRITE_MULTI:
        storeLe16(p, channelid);
        storeLe16(p + 2, static_cast<uint16_t>(numberofchannels));
        break;
    case 0x33:
    case 0x34:
        storeLe16(p, channelid);
        storeLe16(p + 2, static_cast<uint16_t>(sizeperchannel));
        break;
    case FP_OPTYPE_SET_TIME:
        storeLe32(p, seconds);
        p[4] = hundredths;
        break;
    case FP_OPTYPE_EVENT:
    case FP_OPTYPE_EVENT_MULTI:
        // Events carry the panel's time, not the engine's.
        if (status)
            status->getTime(&eventSeconds, &eventHundredths);
        // Without a status object, the event's own engine time goes out unchanged. With one,
        // getTime has replaced these values in place by the panel time of that moment.
        storeLe32(p, eventSeconds);
        p[4] = eventHundredths;
        storeLe16(p + 5, channelid);
        if (optype == FP_OPTYPE_EVENT_MULTI)
            p[7] = static_cast<uint8_t>(numberofchannels);
        break;
    default:
        break;
    }
    if (carriesData(optype))
        memcpy(buffer + fpOptypeFixedLength(optype), channeldata, channeldatasize);
    return length;
}

bool fp_transaction_data::execute()
{
    // The flag is cleared first. Any optype that sets no reply below, such as SET_TIME or
    // READ_MULTI, returns false, and getLength then reports 0.
    validtransactiondata = 0;
    switch (optype) {
    case FP_OPTYPE_READ:
        offset = 0;
        maxsizeallowed = FP_CHANNEL_DATA_MAX;
        optype = FP_OPTYPE_READ_REPLY;
        // A plain read asks for the whole channel from its start, up to the 1024-byte buffer. A
        // channel that yields no bytes gets no reply at all.
        channeldatasize = readChannel(channelid, offset, maxsizeallowed);
        validtransactiondata = channeldatasize > 0;
        break;
    case FP_OPTYPE_READ_OFFSET:
        // The reply carries the bytes read, in the form with an offset
        // and data; the request's own form has no room for them.
        numberofchannels = 1;
        // readChannel clamps the panel's maximum to the size of channeldata.
        channeldatasize = readChannel(channelid, offset, maxsizeallowed);
        // READ_OFFSET_REPLY has the 5-byte fixed form: optype, channel and offset, then the data.
        // maxsizeallowed does not travel back.
        optype = FP_OPTYPE_READ_OFFSET_REPLY;
        validtransactiondata = channeldatasize > 0;
        break;
    case FP_OPTYPE_WRITE:
        offset = 0;
        // WRITE_ACK is 3 bytes with no data, so the written bytes do not travel back.
        optype = FP_OPTYPE_WRITE_ACK;
        validtransactiondata = writeChannel(channelid, offset) != 0;
        break;
    case FP_OPTYPE_WRITE_OFFSET:
        // The reply keeps the WRITE_OFFSET optype, so it echoes the offset and the data that was
        // written.
        validtransactiondata = writeChannel(channelid, offset) != 0;
        break;
    case FP_OPTYPE_SET_TIME:
        // Performed without a reply.
        if (status)
            status->setTime(seconds, hundredths);
        break;
    default:
        break;
    }
    return validtransactiondata != 0;
}

uint32_t fp_transaction_data::readChannel(uint32_t channel, uint32_t readOffset, uint32_t maximum, uint8_t *dst)
{
    // The reply buffer bounds every read, whatever maximum the panel asks.
    if (!dst) {
        // Only the internal buffer is clamped. A caller's dst receives up to maximum as given, so
        // it must hold that many bytes.
        dst = channeldata;
        if (maximum > sizeof(channeldata))
            maximum = sizeof(channeldata);
    }
    // Channels outside 0x0200 to 0x03ff, such as the status item 0x0100, are answered by the
    // status object through the same getValue call.
    ferrow_config *source = readsFromConfig(channel) ? config : status;
    if (!source)
        return 0;
    return source->getValue(channel, dst, readOffset, maximum);
}

uint32_t fp_transaction_data::writeChannel(uint32_t channel, uint32_t writeOffset)
{
    ferrow_config *target = writesToConfig(channel) ? config : status;
    if (!target)
        return 0;
    // All of channeldata, channeldatasize bytes, goes to setValue, and any nonzero answer becomes
    // 1.
    return target->setValue(channel, channeldata, writeOffset, channeldatasize) != 0 ? 1 : 0;
}

void fp_transaction_data::print() const
{
    printf("optype: 0x%02X\n", optype);
    printf("channelid: 0x%04X\n", channelid);
    printf("offset: %u\n", offset);
    printf("maxsizeallowed: %u\n", maxsizeallowed);
    printf("channeldatasize: %u\n", channeldatasize);
    printf("numberofchannels: %u\n", numberofchannels);
    printf("sizeperchannel: %u\n", sizeperchannel);
    printf("validtransactiondata: %u\n", validtransactiondata);
    if (channeldatasize > 0) {
        printf("channeldata:\n");
        fpDumpBytes(channeldata, channeldatasize);
    }
}
