// Transaction-protocol frames from the panel to the daemon: the panel sends
// the input's packets over the RS-485 pair to panelbus2, and the daemon's
// side handles the transactions that reach /dev/fp_if. Each packet of the
// input: a flag byte (bit 0 frames the body with the engine's address, its
// length and a valid CRC, so it gets past the module to the daemon), a
// two-byte length and the bytes.
#include "fuzz/fuzz_support.h"
#include "fuzz/panel_bench.h"
#include "panel/new_fp_if.h"

namespace {

// CRC-16, polynomial 0x1021 from 0x1D0F, bit by bit.
uint16_t crc16(const paneltest::Bytes &bytes)
{
    uint16_t r = 0x1D0F;
    for (uint8_t b : bytes) {
        r ^= uint16_t(b << 8);
        for (int i = 0; i < 8; i++)
            r = (r & 0x8000) ? uint16_t((r << 1) ^ 0x1021) : uint16_t(r << 1);
    }
    return r;
}

paneltest::Bytes framed(const paneltest::Bytes &body)
{
    paneltest::Bytes p = {0x01, uint8_t(body.size()), uint8_t(body.size() >> 8)};
    p.insert(p.end(), body.begin(), body.end());
    const uint16_t crc = crc16(p);
    p.push_back(uint8_t(crc >> 8));
    p.push_back(uint8_t(crc));
    return p;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::prepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::useBoard();
    static fuzz::PanelBench<new_fp_if> b("panelbus2");
    fuzz::Reader in(data, size);
    for (int packets = 0; packets < 8 && in.remaining() > 0; packets++) {
        const bool frame = in.u8() & 1;
        const std::string text = in.bytes(in.u16() % 600);
        paneltest::Bytes bytes(text.begin(), text.end());
        if (frame)
            bytes = framed(bytes);
        b.deliver(bytes, true);
    }
    fuzz::endInput();
    return 0;
}
