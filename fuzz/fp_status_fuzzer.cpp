// Status-protocol frames from the panel to the daemon: the panel sends the
// input's packets over the RS-485 pair to panelbus, and the daemon's side
// handles whatever reaches /dev/fp_if. Each packet of the input: a flag
// byte (1 appends the valid check word, so the packet gets past the module
// to the daemon), a length byte and the bytes.
#include "fuzz/fuzz_support.h"
#include "fuzz/panel_bench.h"
#include "panel/fp_if.h"

namespace {

paneltest::Bytes withCheck(paneltest::Bytes bytes)
{
    uint16_t sum = 0;
    for (uint8_t b : bytes)
        sum = uint16_t(sum + b);
    const uint16_t check = uint16_t(0 - sum);
    bytes.push_back(uint8_t(check >> 8));
    bytes.push_back(uint8_t(check));
    return bytes;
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
    static fuzz::PanelBench<fp_if> b("panelbus");
    fuzz::Reader in(data, size);
    for (int packets = 0; packets < 8 && in.remaining() > 0; packets++) {
        const bool check = in.u8() & 1;
        const std::string text = in.bytes(in.u8());
        paneltest::Bytes bytes(text.begin(), text.end());
        if (check)
            bytes = withCheck(bytes);
        b.deliver(bytes, false);
    }
    fuzz::endInput();
    return 0;
}
