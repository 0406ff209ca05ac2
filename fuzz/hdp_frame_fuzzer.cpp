// The HDP byte parser on its own: received bytes fed in pieces into a
// frame, the getters of every complete frame, and the DLMX fields read from
// its payload. The input: the frame's capacity (two bytes), then pieces,
// each a two-byte length and its bytes.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "hdp/dlmx.h"
#include "hdp/hdp_packet.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::prepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(data, size);
    const unsigned capacity = in.u16();
    hdp_packet frame(capacity);
    frame.reset();
    unsigned volatile sink = 0;
    while (in.remaining() > 0) {
        const std::string bytes = in.bytes(in.u16());
        size_t at = 0;
        while (at < bytes.size()) {
            uint8_t *where = nullptr;
            int count = 0;
            if (frame.reqHdpData(&where, &count) < 0 || where == nullptr || count <= 0)
                break;
            const size_t n = std::min(bytes.size() - at, static_cast<size_t>(count));
            memcpy(where, bytes.data() + at, n);
            if (frame.newHdpData(static_cast<unsigned>(n)) < 0)
                break;
            at += n;
            if (!frame.isComplete())
                continue;
            sink += frame.isCrcValid();
            sink += frame.getAflLength() + frame.getAflSequence() + frame.getTalMacLen() + frame.getClSequence() +
                    frame.getClId() + frame.getClLength() + frame.getCrc();
            const uint32_t payloadLength = frame.getClLength();
            const uint8_t *payload = frame.getPayload();
            if (payload && payload + payloadLength <= frame.getBuffer() + frame.getCapacity()) {
                char name[DLMX_LINK_NAME_FIELD];
                dlmxLinkName(payload, payloadLength, name);
                if (payloadLength >= DLMX_PING_REQUEST_SIZE)
                    sink += dlmxPingLength(payload, true) + dlmxPingLength(payload, false);
            }
        }
    }
    // The flat-buffer entry over the whole input once more.
    hdp_packet flat(capacity);
    flat.reset();
    flat.populateFromBuffer(data, static_cast<unsigned>(size));
    (void)sink;
    return 0;
}
