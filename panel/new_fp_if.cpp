/*
 * Serves the device side of the transaction protocol. handleFpCommand reads one packet, refreshes
 * the status object from the base object's cached alarms and modes, walks the packet's
 * transactions and answers each one. It then sends queued events, up to the per-read limit. Each
 * reply and event passes through writeTransaction, which keeps writing until the whole transaction
 * is taken or the device takes nothing. The status object is owned here, created in the
 * constructor and deleted in the destructor.
 */
#include "panel/new_fp_if.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

#include "config/ferrow_config.h"
#include "core/byte_order.h"
#include "core/error_report.h"
#include "panel/ferrow_status.h"
#include "panel/fp_transaction.h"

namespace {

const char kSource[] = "new_fp_if";
const uint32_t kProtocolVersion = 2;

} // namespace

new_fp_if::new_fp_if(ferrow_config *cfg, const char *path) : fp_if(cfg, path), status(new ferrow_status)
{
    // The protocol version is set after the fp_if base has been built.
    protocolVersion = kProtocolVersion;
}

new_fp_if::~new_fp_if()
{
    delete status;
}

void new_fp_if::setTraceLevel(int level)
{
    fpDebugLevel = level;
    if (config)
        config->setTraceLevel(level);
}

void new_fp_if::trace(int above, const char *fmt, ...)
{
    // Messages print only when the debug level is strictly above the threshold, so trace(4, ...)
    // needs level 5 or more. Each message is flushed at once.
    if (fpDebugLevel <= above)
        return;
    va_list args;
    va_start(args, fmt);
    vprintf(fmt, args);
    va_end(args);
    fflush(stdout);
}

int new_fp_if::handleFpCommand()
{
    trace(4, "%s\n", "virtual int new_fp_if::handleFpCommand()");
    if (readPacket() < 0) {
        // A failed read still releases the receive packet before returning -1.
        releaseRxPacket();
        return -1;
    }

    // Status items are refreshed before any transaction runs, so channel reads in this packet see
    // the current alarms and modes. setAlarms may also queue alarm events.
    status->setAlarms(&alarms, 1);
    status->mp_mode = mp;
    status->ms_mode = ms;
    status->sec_scale = secScale;
    status->iq_scale_factor = static_cast<int16_t>(iqScaleFactor);

    handleTransactions(rxBuffer, static_cast<uint32_t>(rxLength));
    sendEvents();
    return 0;
}

// A count that runs past the read ends the walk: the rest is dropped.
void new_fp_if::handleTransactions(const uint8_t *bytes, uint32_t total)
{
    uint32_t pos = 0;
    // Fewer than 4 remaining bytes end the walk. The 16-bit little-endian count gives the bytes
    // after the count field, so each step advances by count plus FP_COUNT_SIZE.
    while (total - pos >= 4) {
        const uint32_t count = loadLe16(bytes + pos);
        if (count + FP_COUNT_SIZE > total - pos)
            break;
        // A count of 0 is stepped over without building a transaction.
        if (count > 0)
            handleTransaction(bytes + pos, count + FP_COUNT_SIZE);
        pos += count + FP_COUNT_SIZE;
    }
}

void new_fp_if::handleTransaction(const uint8_t *bytes, uint32_t size)
{
    // The last argument turns on byte dumps above level 9.
    fp_transaction transaction(config, status, bytes, size, fpDebugLevel > 9);
    if (!transaction.valid)
        return;
    if (fpDebugLevel > 4) {
        trace(4, "Incoming transaction:\n");
        transaction.print();
    }
    // When process answers false or leaves the transaction invalid, no reply is due.
    if (!transaction.process() || !transaction.valid)
        return;
    if (fpDebugLevel > 4) {
        trace(4, "Reply transaction:\n");
        transaction.print();
    }
    txLength = transaction.serialize(txBuffer, sizeof txBuffer, fpDebugLevel > 9);
    if (txLength == 0) {
        reportError(kSource, "handleFpCommand", "reply to sequence number %u does not fit into %u bytes\n",
                    transaction.seqnumber, static_cast<unsigned>(sizeof txBuffer));
        return;
    }
    if (writeTransaction(txBuffer, txLength) != TAKEN)
        reportError(kSource, "handleFpCommand", "the panel device did not take the reply to sequence number %u\n",
                    transaction.seqnumber);
}

// Events leave the queue only once the device has them: one that finds no
// room waits for the next read. One that cannot be sent at all is dropped.
void new_fp_if::sendEvents()
{
    // The limit is getMaxLogsPerPacket events per read, which the panel sets through channel
    // 0x000a.
    const uint32_t allowed = status->getMaxLogsPerPacket();
    for (uint32_t handled = 0; handled < allowed; handled++) {
        fp_transaction *event = status->getNextEvent();
        if (!event)
            return;
        bool keep = false;
        if (event->valid) {
            txLength = event->serialize(txBuffer, sizeof txBuffer, false);
            // Only a write that took no bytes keeps the event queued. A serialised length of 0 or
            // a failed write falls through to removal.
            keep = txLength > 0 && writeTransaction(txBuffer, txLength) == TOOK_NOTHING;
        }
        // getNextEvent hands over a new transaction each time, which is deleted here whether or
        // not the event stays queued.
        delete event;
        if (keep)
            return;
        status->removeEvent();
    }
}

// The module takes whole transactions only, so a write takes all of one or
// none of it; a part taken is followed by the rest.
new_fp_if::WriteResult new_fp_if::writeTransaction(const uint8_t *bytes, uint32_t size)
{
    uint32_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, bytes + written, size - written);
        // An interrupted write is retried from the same point.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FAILED;
        if (n == 0)
            return TOOK_NOTHING;
        // After a partial write the loop advances and sends the rest.
        written += static_cast<uint32_t>(n);
    }
    return TAKEN;
}
