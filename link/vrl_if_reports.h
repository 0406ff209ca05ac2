// What the exciter-link input says about packets and datagrams a sender can
// repeat without end: each kind goes out in full a few times an interval and
// the rest are counted (limited_report); the link services them every turn.
#pragma once

#include "core/limited_report.h"

struct vrl_if_reports {
    vrl_if_reports();
    void service();

    limited_report foreignSource; // the segment port's exporter filter
    limited_report invalidRead;   // a segment datagram shorter than it says
    limited_report crcError;      // a packet failing its CRC-32
    limited_report seqError;      // data numbered before the expected number
};
