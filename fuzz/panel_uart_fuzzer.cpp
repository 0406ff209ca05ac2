// The bytes the UART model delivers to a panel module: the panel sends the
// input's bytes with gaps and address bits from the input, and the daemon's
// side reads whatever /dev/fp_if offers. Each byte of the input is a
// control byte (bit 7 the address bit; 0x70 set: a pause of bits 0-3 times
// four characters before it) and the byte's value. Built once for panelbus
// and once for panelbus2 (FUZZ_PANEL_MODULE).
#include <memory>
#include <vector>

#include "fp_link/test/panel_rig.h"
#include "fuzz/fuzz_support.h"
#include "platform/kernel/test_support/module_checks.h"

namespace {

struct Bench {
    Bench() { rig = std::make_unique<paneltest::PanelRig>(paneltest::PanelRigOptions{FUZZ_PANEL_MODULE}); }
    ~Bench()
    {
        if (rig->fd >= 0)
            rig->kernel->close(rig->fd);
        rig->fd = -1;
        fuzz::unloadAndCheck(*rig->kernel);
        rig.reset();
    }
    std::unique_ptr<paneltest::PanelRig> rig;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::prepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::useBoard();
    static Bench b;
    paneltest::PanelRig &rig = *b.rig;
    if (rig.fd < 0)
        fuzz::fail("/dev/fp_if is not open");
    fuzz::Reader in(data, size);
    std::vector<board::PanelPeer::Step> steps;
    const uint64_t charTicks = rig.ticks(rig.panel->charTicks()) + 1;
    while (in.remaining() > 0 && steps.size() < 600) {
        const uint8_t control = in.u8();
        const uint8_t value = in.u8();
        // Mostly back to back; now and then a pause that ends a packet.
        const uint64_t gap = (control & 0x70) == 0x70 ? charTicks * (control & 0x0F) * 4 : charTicks;
        steps.push_back({gap, value, (control & 0x80) != 0});
    }
    // The whole script reaches the module before the next input: a backlog
    // carried over would only grow.
    const uint64_t end = steps.empty() ? rig.kernel->now() : rig.panelSendsSteps(steps);
    rig.run(end - rig.kernel->now() + 50 * sim::test::kMs);
    uint8_t buffer[512];
    for (int reads = 0; reads < 64 && rig.kernel->read(rig.fd, buffer, sizeof buffer) > 0; reads++) {
    }
    rig.kernel->cat("/proc/fp");
    rig.panel->clearHeard();
    rig.panel->clearSent();
    fuzz::checkKernelLog(*rig.kernel);
    fuzz::endInput();
    return 0;
}
