// What the receive link says about its input. A sender can repeat any of
// these without end, so each kind goes out in full a few times an interval
// and the rest are counted (limited_report); the link services them every
// pass.
#pragma once

#include "core/limited_report.h"

struct ferrow_hdp_reports {
    ferrow_hdp_reports();
    void service();

    // The socket, retried once a second while it cannot be opened.
    limited_report openFailed;
    // The receiver.
    limited_report payloadSize;
    limited_report dlmxLength;
    limited_report linkDisabled;
    limited_report badType;
    limited_report farSequence;
    limited_report stall;
    limited_report emptyRead;
    limited_report crcError;
    limited_report discarded;
    // DLMX messages.
    limited_report registration;
    limited_report granted;
    limited_report denied;
    limited_report pingRequest;
    limited_report pingResponse;
    limited_report shortPing;
    limited_report bigPing;
    limited_report unknownDlmx;
    // Sources refused.
    limited_report foreignSource;
    limited_report refusedConnection;
    limited_report unregistered;
};
