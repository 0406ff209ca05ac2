// Status-protocol frames from the panel to the daemon: the panel sends the
// input's packets over the RS-485 pair to panelbus, and the daemon's side
// handles whatever reaches /dev/fp_if. Each packet of the input: a flag
// byte (1 appends the valid check word, so the packet gets past the module
// to the daemon), a length byte and the bytes.
#include <sys/select.h>

#include <memory>

#include "config/ferrow_config.h"
#include "fp_link/test/panel_rig.h"
#include "fuzz/fuzz_support.h"
#include "panel/fp_if.h"
#include "platform/kernel/test_support/module_checks.h"

namespace {

struct Bench {
    Bench()
    {
        rig = std::make_unique<paneltest::PanelRig>(paneltest::PanelRigOptions{"panelbus", 0, true, false});
        panel = std::make_unique<fp_if>(&config, "/dev/fp_if");
        if (panel->openInterface() != 0)
            fuzz::fail("cannot open /dev/fp_if");
    }
    ~Bench()
    {
        panel.reset();
        fuzz::unloadAndCheck(*rig->kernel);
        rig.reset();
    }
    bool readable()
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(panel->getFd(), &set);
        timeval zero{0, 0};
        return select(panel->getFd() + 1, &set, nullptr, nullptr, &zero) == 1;
    }
    ferrow_config config{true};
    std::unique_ptr<paneltest::PanelRig> rig;
    std::unique_ptr<fp_if> panel;
};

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
    fuzz::keepMachinePaths();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::useBoard();
    static Bench b;
    fuzz::Reader in(data, size);
    for (int packets = 0; packets < 8 && in.remaining() > 0; packets++) {
        const bool check = in.u8() & 1;
        const std::string text = in.bytes(in.u8());
        paneltest::Bytes bytes(text.begin(), text.end());
        if (check)
            bytes = withCheck(bytes);
        if (!bytes.empty())
            b.rig->panelSends(bytes);
        b.rig->run(20 * sim::test::kMs);
        for (int handled = 0; handled < 4 && b.readable(); handled++)
            b.panel->handleFpCommand();
        b.rig->run(20 * sim::test::kMs);
        b.rig->panel->clearHeard();
        b.rig->panel->clearSent();
        fuzz::checkKernelLog(*b.rig->kernel);
    }
    return 0;
}
