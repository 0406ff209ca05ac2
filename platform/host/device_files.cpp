#include "platform/host/device_files.h"

namespace host {

int openBoardDevice(const char *, int)
{
    return kNotADevice;
}

FILE *openBoardDeviceStream(const char *, const char *, bool *handled)
{
    *handled = false;
    return nullptr;
}

} // namespace host
