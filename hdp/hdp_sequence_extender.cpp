#include "hdp/hdp_sequence_extender.h"

#include "core/packet.h"

bool hdp_sequence_extender::extend(uint32_t type, uint16_t seq, int64_t nowUs, uint32_t *extended)
{
    const bool data = type == VRL_FM_DATA || type == VRL_AM_DATA;
    if (!dataSeen) {
        // Nothing to be near yet: the first data frame starts the stream.
        *extended = seq;
        if (data) {
            dataSeen = true;
            lastData = seq;
            reach.wentOn(nowUs);
        }
        return true;
    }
    uint32_t nearest = nearestTo(lastData, seq);
    if (!stream_reach::near(seq16Ahead(seq, static_cast<uint16_t>(lastData)))) {
        // A reset is taken whatever its number: an exporter that restarts
        // may send it first, numbered as it goes on. Its number moves
        // nothing: not the data, nor a run, nor the stream's last taken.
        if (type == VRL_RESET) {
            *extended = nearest;
            return true;
        }
        if (!data || !reach.movesTo(seq, nowUs))
            return false;
        // The run lands where its first frame lies from the stream, or, back
        // to the stream it moved from (a forgery taken while the stream
        // paused), there: not a wrap from it.
        const uint16_t first = reach.runStart();
        const bool back = movedFromSet && stream_reach::near(seq16Ahead(first, static_cast<uint16_t>(movedFrom)));
        nearest = nearestTo(back ? movedFrom : lastData, first) + static_cast<uint32_t>(seq16Ahead(seq, first));
        movedFromSet = true;
        movedFrom = lastData;
    }
    reach.wentOn(nowUs);
    if (data)
        lastData = nearest;
    *extended = nearest;
    return true;
}

uint32_t hdp_sequence_extender::nearestTo(uint32_t reference, uint16_t seq)
{
    return reference + static_cast<uint32_t>(seq16Ahead(seq, static_cast<uint16_t>(reference)));
}
