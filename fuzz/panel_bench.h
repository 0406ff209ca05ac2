// The daemon's panel interface (fp_if or new_fp_if) on its panel module,
// with the UART model's panel peer on the RS-485 pair: what the status- and
// transaction-protocol targets share.
#pragma once

#include <sys/select.h>

#include <memory>

#include "config/ferrow_config.h"
#include "fp_link/test/panel_rig.h"
#include "fuzz/fuzz_support.h"
#include "platform/kernel/test_support/module_checks.h"

namespace fuzz {

template <typename Interface>
class PanelBench {
public:
    explicit PanelBench(const char *module)
    {
        rig = std::make_unique<paneltest::PanelRig>(paneltest::PanelRigOptions{module, 0, true, false});
        panel = std::make_unique<Interface>(&config, "/dev/fp_if");
        if (panel->openInterface() != 0)
            fail("cannot open /dev/fp_if");
    }
    ~PanelBench()
    {
        panel.reset();
        unloadAndCheck(*rig->kernel);
        rig.reset();
    }

    // The panel sends the packet; the daemon handles what reaches it; then
    // the board's records are let go and the kernel's log is checked. The
    // whole packet is on the line before the daemon looks: a long one takes
    // more than a hundred milliseconds at the panel's rates, and what is
    // left over would reach the next packet, or the next input, and pile up.
    void deliver(const paneltest::Bytes &bytes, bool addressNinth)
    {
        if (!bytes.empty()) {
            const uint64_t lastByteEnds = rig->panelSends(bytes, 1000000, addressNinth);
            rig->run(lastByteEnds - rig->kernel->now());
        }
        rig->run(20 * sim::test::kMs);
        for (int handled = 0; handled < 4 && readable(); handled++)
            panel->handleFpCommand();
        rig->run(20 * sim::test::kMs);
        rig->panel->clearHeard();
        rig->panel->clearSent();
        checkKernelLog(*rig->kernel);
    }

private:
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
    std::unique_ptr<Interface> panel;
};

} // namespace fuzz
