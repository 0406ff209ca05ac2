// A program that links the whole board gets it on the board its first
// kernel call boots (a run's, or a static object's in a test program).
#include "engine_board.h"

#include "platform/host/kernel_link.h"

#include <memory>

extern "C" __attribute__((constructor(102))) void ferrow_engine_board_for_boots(void)
{
    host::setBoardHardware(
        [](sim::Kernel &kernel) -> std::shared_ptr<void> { return std::make_shared<board::EngineHardware>(kernel); });
}
