// Board device nodes and simulated /proc entries as descriptors and streams of
// this process. Each descriptor is a real number, held open on /dev/null, so
// it never collides with the process's other descriptors and fits an fd_set;
// its calls go to the simulated kernel's file.
#pragma once

#include <cstdio>
#include <poll.h>
#include <sys/select.h>
#include <sys/types.h>

namespace host {

constexpr int kNotADevice = -2;

// Opens the board device node or kernel /proc entry that path names: a
// descriptor, or -1 with errno when the open failed; kNotADevice when path
// names neither (a plain file of the board).
int openBoardDevice(const char *path, int flags);

// The same as a stream; *handled tells whether path named one.
FILE *openBoardDeviceStream(const char *path, const char *mode, bool *handled);

// Cheap: whether fd is one of those descriptors.
bool isDeviceFd(int fd);

ssize_t deviceRead(int fd, void *buf, size_t count);
ssize_t deviceWrite(int fd, const void *buf, size_t count);
int deviceIoctl(int fd, unsigned long request, void *arg);
int deviceFcntl(int fd, int cmd, void *arg);
int deviceClose(int fd);

// select and poll over any mix of device descriptors and real ones.
int boardSelect(int nfds, fd_set *r, fd_set *w, fd_set *e, struct timeval *timeout);
int boardPoll(struct pollfd *fds, nfds_t nfds, int timeout);

// Drops every device descriptor without calling the kernel: its board is gone.
void forgetDevices();

} // namespace host
