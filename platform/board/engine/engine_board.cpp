/*
 * Builds the engine board's simulated hardware on one kernel, an FPGA, a DSP window and a UART
 * with a single panel, and loads the startup modules in a fixed order.
 */
#include "engine_board.h"

namespace board {

namespace {

// The UART's divisors for the two panel protocols' speeds.
constexpr uint32_t kTransactionDivisor = 7;   // 57600 bit/s
constexpr uint32_t kStatusDivisor = 21;       // 19200 bit/s

}  // namespace

// The panel's speed follows its protocol: divisor 7 for the transaction panel, 21 for the status
// one.
EngineHardware::EngineHardware(sim::Kernel &kernel, const EngineBoardOptions &options)
    : fpga_(kernel, options.fpga),
      dsp_(kernel, options.dspWindow),
      uart1_(kernel),
      panel_(&uart1_.addPanel(options.transactionPanel ? kTransactionDivisor : kStatusDivisor,
                              options.transactionPanel))
{
}

// hardware_ takes kernel_, so kernel_ must be constructed first.
EngineBoard::EngineBoard(const EngineBoardOptions &options, const sim::KernelOptions &kernelOptions)
    : kernel_(kernelOptions), hardware_(kernel_, options)
{
}

int EngineBoard::loadStartupModules()
{
    for (const char *module : {"pinctl.o", "wavepump.o", "ofdmlink.o"}) {
        // The first failing module stops the load and its negative code is returned; modules
        // already loaded stay loaded.
        int rc = kernel_.insmod(module);
        if (rc < 0)
            return rc;
    }
    return 0;
}

}  // namespace board
