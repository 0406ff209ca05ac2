// The module API's C declarations as the runtime sees them: inside
// namespace kapi, so its types never meet the host C library's.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>

namespace kapi {
extern "C" {
#include "platform/kernel/include/linux/types.h"
#include "platform/kernel/include/linux/errno.h"
#include "platform/kernel/include/linux/kernel.h"
#include "platform/kernel/include/linux/module.h"
#include "platform/kernel/include/linux/fs.h"
#include "platform/kernel/include/linux/proc_fs.h"
#include "platform/kernel/include/linux/sched.h"
#include "platform/kernel/include/linux/wait.h"
#include "platform/kernel/include/linux/poll.h"
#include "platform/kernel/include/linux/slab.h"
#include "platform/kernel/include/linux/interrupt.h"
#include "platform/kernel/include/linux/timer.h"
#include "platform/kernel/include/linux/delay.h"
#include "platform/kernel/include/linux/pci.h"
#include "platform/kernel/include/linux/signal.h"
#include "platform/kernel/include/asm/uaccess.h"
#include "platform/kernel/include/asm/io.h"
#include "platform/kernel/include/asm/system.h"
#include "platform/kernel/include/asm/semaphore.h"
#include "platform/kernel/include/asm/ppc4xx_dma.h"
#include "platform/kernel/include/asm/dcr.h"
#include "platform/kernel/include/asm/processor.h"
#include "platform/kernel/include/asm/time.h"
}
} // namespace kapi

#undef min
#undef max
#undef current
#undef likely
#undef unlikely
#undef BUG
#undef BUG_ON
