// The front-panel device with the transaction protocol: the panel reads and
// writes settings and status by channel, and hears of server-state and alarm
// changes as events. Everything else is the status protocol's object.
#pragma once

#include <cstdint>

#include "panel/fp_if.h"

class ferrow_status;
class fp_transaction;

class new_fp_if : public fp_if {
public:
    new_fp_if(ferrow_config *cfg, const char *path);
    ~new_fp_if() override;

    // Handles the transactions of one read, then sends queued events; 0, or
    // -1 when nothing was read.
    int handleFpCommand() override;
    // Also the configuration's channel trace level.
    void setTraceLevel(int level) override;

    // The status object the main loop refreshes every turn.
    ferrow_status *getStatus() { return status; }

protected:
    // Walks the transactions of one read and answers each.
    void handleTransactions(const uint8_t *bytes, uint32_t total);

private:
    void handleTransaction(const uint8_t *bytes, uint32_t size);
    void sendEvents();
    enum WriteResult { TAKEN, TOOK_NOTHING, FAILED };
    // Writes one serialised transaction to the device.
    WriteResult writeTransaction(const uint8_t *bytes, uint32_t size);
    void trace(int above, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

    ferrow_status *status;
};
