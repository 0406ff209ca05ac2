// The byte-wise parser: each state asks for exactly the bytes it still
// needs, so the frame is assembled in place and read from the socket's ring
// in the pieces its headers come in.
#include <cstring>

#include "core/hex_dump.h"
#include "core/trace.h"
#include "hdp/hdp_frame.h"
#include "hdp/hdp_packet.h"
#include "hdp/osa_trace.h"

// Recovery for a state value outside the enum: it logs the value and drops whatever was assembled,
// so the next reqHdpData starts hunting for the first sync byte at the buffer's start.
void hdp_packet::invalidState(const char *function, int line)
{
    osaError(function, line, "Invalid HDP parser state %d\n", static_cast<int>(state));
    state = GET_SYNC0;
    cursor = buffer;
}

// In the sync and complete states it forgets the previous frame and asks for one byte at the
// buffer's start. In the header, payload and trailer states it asks from cursor up to the end of
// the current section, so after a short read the next call asks only for the remainder. For the
// ping fixture the requests are 1, 1, 8, 4, 12 and 2 bytes.
int hdp_packet::reqHdpData(uint8_t **where, int *count)
{
    uint8_t *end = nullptr;
    switch (state) {
    case GET_SYNC0:
    case RESYNC:
    // COMPLETE is listed here so the first request after a finished frame starts the next one at
    // the same buffer start, overwriting the old frame.
    case COMPLETE:
        afl = buffer;
        tal = mac = cl = trailer = payload = nullptr;
        frameSize = 0;
        cursor = buffer;
        *where = afl;
        *count = 1;
        break;
    case GET_SYNC1:
        *where = afl + 1;
        *count = 1;
        break;
    case GET_AFL:
        end = afl + HDP_AFL_SIZE;
        break;
    case GET_TAL1:
        end = tal + HDP_TAL_SIZE;
        break;
    case GET_TAL2:
        end = mac + getTalMacLen();
        break;
    case GET_CL:
        end = cl + HDP_CL_SIZE;
        break;
    case GET_PAYLOAD:
        end = payload + getClLength();
        break;
    case CHECK_CRC:
        end = trailer + HDP_TRAILER_SIZE;
        break;
    default:
        *where = nullptr;
        *count = 0;
        requested = 0;
        invalidState(__func__, __LINE__);
        return -1;
    }
    if (end) {
        *where = cursor;
        *count = static_cast<int>(end - cursor);
    }
    // Kept so newHdpData can refuse a report of more bytes than this call allowed.
    requested = static_cast<uint32_t>(*count);
    osaTraceAt(*traceLevelPtr, 7, "reqHdpData(0x%08lx, %d, %d) 0x%08lx, 0x%08lx, 0x%08lx\n", traceAddr(*where),
               *count, static_cast<int>(state), traceAddr(buffer), traceAddr(cursor), traceAddr(payload));
    return 0;
}

// Every section pointer that is already set is recomputed from afl and the header lengths. The MAC
// and CL lengths are read through the rebased tal and cl, so the received bytes must already be
// copied into newBuffer. The cursor offset is taken against the old buffer, so buffer must still
// point there when this runs.
void hdp_packet::rebase(uint8_t *newBuffer)
{
    const uint32_t cursorOffset = static_cast<uint32_t>(cursor - buffer);
    if (afl)
        afl = newBuffer;
    if (tal)
        tal = afl + HDP_AFL_SIZE;
    if (mac)
        mac = tal + HDP_TAL_SIZE;
    if (cl)
        cl = tal + HDP_TAL_SIZE + getTalMacLen();
    if (payload)
        payload = cl + HDP_CL_SIZE;
    if (trailer)
        trailer = payload + getClLength();
    cursor = newBuffer + cursorOffset;
    osaTraceAt(*traceLevelPtr, 1, "3: buffer reassigned to 0x%08lx 0x%08lx\n", traceAddr(payload),
               traceAddr(newBuffer));
}

// A count of zero is a no-op that keeps the request open. A count above the request returns -5 and
// changes nothing. Any other count uses the request up, so a second report needs a new reqHdpData
// first.
int hdp_packet::newHdpData(unsigned n)
{
    if (n == 0)
        return 0;
    if (n > requested) {
        osaError(__func__, __LINE__, "Only requested %d bytes, providing %d bytes", static_cast<int>(requested),
                 static_cast<int>(n));
        return -5;
    }
    requested = 0;
    osaTraceAt(*traceLevelPtr, 6, "newHdpData (%d) rxState: %d\n", static_cast<int>(n), static_cast<int>(state));

    switch (state) {
    case GET_SYNC0:
    case RESYNC:
    case COMPLETE:
        if (afl[0] == HDP_SYNC0) {
            osaTraceAt(*traceLevelPtr, 6, "Valid sync0 of 0x%02x found (%d)\n", afl[0], static_cast<int>(state));
            state = GET_SYNC1;
            cursor += n;
        } else {
            osaTraceAt(*traceLevelPtr, 4, "Invalid sync0 of 0x%02x found - expected 0x%02x\n", afl[0], HDP_SYNC0);
            // A wrong first byte is dropped, and RESYNC asks for one byte at afl again.
            state = RESYNC;
            cursor = afl;
        }
        return 0;
    case GET_SYNC1:
        if (afl[1] == HDP_SYNC1) {
            osaTraceAt(*traceLevelPtr, 6, "Valid sync1 of 0x%02x found\n", afl[1]);
            state = GET_AFL;
            cursor += n;
            tal = afl + HDP_AFL_SIZE;
        } else if (afl[1] == HDP_SYNC0) {
            // "AAF": the second "A" may be the frame's first byte.
            osaTraceAt(*traceLevelPtr, 5, "Invalid sync1 of 0x%02x found - expected 0x%02x\n", afl[1], HDP_SYNC1);
            // State and cursor stay as they are, so the next byte is again read as the second sync
            // byte.
            afl[0] = HDP_SYNC0;
        } else {
            osaTraceAt(*traceLevelPtr, 5, "Invalid sync1 of 0x%02x found - expected 0x%02x\n", afl[1], HDP_SYNC1);
            state = RESYNC;
            cursor = afl;
        }
        return 0;
    default:
        break;
    }

    if (state > COMPLETE) {
        invalidState(__func__, __LINE__);
        return -1;
    }
    // Partial reads only advance cursor; each state below moves on only when cursor reaches the
    // end of its section.
    cursor += n;
    switch (state) {
    case GET_AFL:
        if (cursor == tal) {
            state = GET_TAL1;
            mac = tal + HDP_TAL_SIZE;
            osaTraceAt(*traceLevelPtr, 6, "Got HDP AFL header of (0x%08x,0x%08x,0x%08x,0x%08x)\n",
                       static_cast<unsigned>(getAflLength()), static_cast<unsigned>(getAflSequence()),
                       static_cast<unsigned>(getAflAr()), static_cast<unsigned>(getAflPt()));
        }
        break;
    case GET_TAL1:
        if (cursor == mac) {
            cl = mac + getTalMacLen();
            payload = cl + HDP_CL_SIZE;
            osaTraceAt(*traceLevelPtr, 1, "1: payload reassigned to 0x%08lx 0x%08lx\n", traceAddr(payload),
                       traceAddr(buffer));
            if (getTalMacLen()) {
                state = GET_TAL2;
            } else {
                state = GET_CL;
                // Without MAC data mac is cleared, so rebase leaves it null; cl and payload follow
                // the TAL directly.
                mac = nullptr;
                osaTraceAt(*traceLevelPtr, 6, "Got TAL1 header of\n");
            }
        }
        break;
    case GET_TAL2:
        if (cursor == cl) {
            state = GET_CL;
            osaTraceAt(*traceLevelPtr, 6, "Got TAL2 header of\n");
        }
        break;
    case GET_CL:
        if (cursor == payload) {
            state = GET_PAYLOAD;
            trailer = payload + getClLength();
            // Once the CL is in, the whole size is known: headers, payload and trailer. For a
            // 200-byte payload without MAC data that is 26 + 200 + 2 = 228 bytes.
            frameSize = static_cast<uint32_t>(trailer - buffer) + HDP_TRAILER_SIZE;
            if (capacity < frameSize) {
                // A frame larger than capacity gets a buffer of exactly its size. The bytes
                // received so far are copied before rebase reads through the new pointers, and the
                // old buffer is freed only after rebase has taken its offsets.
                uint8_t *grown = new uint8_t[frameSize];
                osaTraceAt(*traceLevelPtr, 1, "Allocating new buffer (%d,%d) @ 0x%08lx=>0x%08lx 0x%08lx",
                           static_cast<int>(capacity), static_cast<int>(frameSize), traceAddr(buffer),
                           traceAddr(grown), traceAddr(payload));
                memcpy(grown, buffer, static_cast<size_t>(cursor - buffer));
                rebase(grown);
                delete[] buffer;
                buffer = grown;
                capacity = frameSize;
            }
            osaTraceAt(*traceLevelPtr, 6, "Got CL header of\n");
            // An empty payload skips GET_PAYLOAD, so no zero-byte request is made and the next
            // request is for the trailer.
            if (getClLength() == 0)
                state = CHECK_CRC;
        }
        break;
    case GET_PAYLOAD:
        if (cursor == trailer) {
            state = CHECK_CRC;
            osaTraceAt(*traceLevelPtr, 6, "Got payload of\n");
        }
        break;
    case CHECK_CRC:
        if (cursor == trailer + HDP_TRAILER_SIZE) {
            state = COMPLETE;
            cursor = buffer;
        }
        break;
    default:
        break;
    }
    return 0;
}

// Runs the same request-and-report cycle over memory, copying at most what each state asks for. A
// null or empty buffer returns -1, and so does a request for no bytes, which would otherwise loop
// forever. Bytes after a complete frame start the next frame in the same buffer.
int hdp_packet::populateFromBuffer(const uint8_t *data, unsigned length)
{
    if (!data || length == 0)
        return -1;
    unsigned taken = 0;
    while (taken < length) {
        uint8_t *where = nullptr;
        int count = 0;
        int rc = reqHdpData(&where, &count);
        if (rc < 0)
            return rc;
        if (count <= 0)
            return -1;
        unsigned n = static_cast<unsigned>(count);
        if (n > length - taken)
            n = length - taken;
        memcpy(where, data + taken, n);
        rc = newHdpData(n);
        if (rc < 0)
            return rc;
        taken += n;
    }
    return 0;
}
