// A program that links the whole board gets it on the board its first
// kernel call boots (a run's, or a static object's in a test program); a
// run's board also keeps its record for the tools of this machine.
#include "engine_board.h"
#include "run_record.h"

#include "platform/host/board_root.h"
#include "platform/host/kernel_link.h"

#include <memory>

namespace {

struct RunBoard {
    RunBoard(sim::Kernel &kernel)
        : hardware(kernel), record(kernel, hardware, host::boardRoot() + "/" + board::RunRecord::kFileName) {}
    board::EngineHardware hardware;
    board::RunRecord record;
};

}  // namespace

extern "C" __attribute__((constructor(102))) void ferrow_engine_board_for_boots(void)
{
    host::setBoardHardware([](sim::Kernel &kernel) -> std::shared_ptr<void> {
        if (host::followsHostClock(&kernel))
            return std::make_shared<RunBoard>(kernel);
        return std::make_shared<board::EngineHardware>(kernel);
    });
}
