// The frame's trace dump: its headers as far as they are in, and the check.
#include <cstdio>

#include "core/hex_dump.h"
#include "core/trace.h"
#include "hdp/hdp_packet.h"

// Each header's fields are printed only once the parser has moved past that header, and TBD
// otherwise. A packet fed its first 12 bytes is in GET_TAL1, so it shows AFL values and a TBD TAL.
// The headers are hex-dumped once payload is placed, and the payload dump is capped at
// maxPayloadBytes, with 0 turning it off.
void hdp_packet::print(unsigned maxPayloadBytes)
{
    printf("This HDP packet @ 0x%08lx %d\n", traceAddr(this), static_cast<int>(state));
    if (state >= GET_TAL1 && afl)
        printf("AFL(0x%08lx): LEN-%5i SEQ-%5i AR - 0x%02x PT - 0x%02x\n", traceAddr(afl),
               static_cast<int>(getAflLength()), getAflSequence(), getAflAr(), getAflPt());
    else
        printf("AFL(0x%08lx): LEN-  TBD SEQ-  TBD AR -  TBD PT -  TBD\n", traceAddr(afl));
    if (state >= GET_CL && tal)
        printf("TAL(0x%08lx): VER- 0x%02x MTP-%5i MLN-%5i SRC-%8i DST-%5i\n", traceAddr(tal), getTalVersion(),
               getTalMacType(), getTalMacLen(), getTalSrc(), getTalDst());
    else
        printf("TAL(0x%08lx): VER-  TBD MTP-  TBD MLN-  TBD SRC-     TBD DST-  TBD\n", traceAddr(tal));
    if (state >= GET_PAYLOAD && cl)
        printf("CL (0x%08lx): VER- 0x%02x RSR-%5i SEQ-%5i MSG-%8x LEN-%5d\n", traceAddr(cl), getClVersion(),
               getClRsr(), getClSequence(), static_cast<unsigned>(getClId()), getClLength());
    else
        printf("CL (0x%08lx): VER-  TBD RSR-  TBD SEQ-  TBD MSG-     TBD LEN-  TBD\n", traceAddr(cl));
    if (payload) {
        printf("Headers:\n");
        hexDump(buffer, static_cast<unsigned>(payload - buffer));
        if (maxPayloadBytes && state > GET_PAYLOAD) {
            unsigned n = getClLength();
            if (n > maxPayloadBytes)
                n = maxPayloadBytes;
            printf("Payload:\n");
            hexDump(payload, n);
        }
    }
    if (state == COMPLETE)
        printf("CRC:  V 0x%04x\n", getCrc());
    else
        printf("CRC:  V    TBD\n");
    // Shows the raw CRC, while the trailer holds its complement; the ping fixture stores 0x80EC
    // and prints 0x7f13 here.
    printf("Computed CRC of 0x%08x\n", static_cast<unsigned>(computeCrc()));
    fflush(stdout);
}
