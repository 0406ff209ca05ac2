// Board device nodes and simulated /proc entries as descriptors and streams of
// this process. Descriptors are real numbers, held open on /dev/null, so they
// never collide with the process's other descriptors and fit an fd_set.
#pragma once

#include <cstdio>

namespace host {

constexpr int kNotADevice = -2;

// Opens the board device node or /proc entry path names: a descriptor, or -1
// with errno when the open failed; kNotADevice when path names neither.
int openBoardDevice(const char *path, int flags);

// The same as a stream; *handled tells whether path named one.
FILE *openBoardDeviceStream(const char *path, const char *mode, bool *handled);

} // namespace host
