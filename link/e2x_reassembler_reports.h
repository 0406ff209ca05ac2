// What the reassembler says about segments a sender can repeat without end
// (forged, malformed, flooding or stray): each kind goes out in full a few
// times an interval and the rest are counted (limited_report); the link
// services them every turn.
#pragma once

#include "core/limited_report.h"

struct e2x_reassembler_reports {
    e2x_reassembler_reports();
    void service();
    void restart();

    limited_report version;       // a segment of another protocol version
    limited_report farAhead;      // a segment numbered far past the window
    limited_report badLength;     // a message of no length or too long
    limited_report malformed;     // a message whose header disagrees with it
    limited_report timedOut;      // a message that never completed
    limited_report tooLong;       // a message grown past a VRL packet
    limited_report strays;        // pieces of other messages under one number
    limited_report evicted;       // given way to bound what is held
};
