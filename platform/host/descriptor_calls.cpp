// Descriptor calls of the daemon: device descriptors reach the simulated
// kernel, socket ioctls on eth0 the simulated interface and ARP table;
// everything else is the machine's own.
#include "platform/host/device_files.h"
#include "platform/host/kernel_entry.h"
#include "platform/host/network_map.h"
#include "platform/host/network_state.h"
#include "platform/host/real_libc.h"

#include <cerrno>
#include <cstdarg>

extern "C" {

// Device descriptors are closed through the simulated kernel; any other descriptor first loses its
// eth0-peer mark, so a later descriptor given the same number is not treated as an eth0
// connection.
int __wrap_close(int fd)
{
    if (host::isDeviceFd(fd))
        return host::deviceClose(fd);
    host::net::noteEth0Peer(fd, false);
    return __real_close(fd);
}

ssize_t __wrap_read(int fd, void *buf, size_t count)
{
    return host::isDeviceFd(fd) ? host::deviceRead(fd, buf, count) : __real_read(fd, buf, count);
}

ssize_t __wrap_write(int fd, const void *buf, size_t count)
{
    if (host::isDeviceFd(fd))
        return host::deviceWrite(fd, buf, count);
    // A write on a socket marked as an eth0 peer reads the interface state inside a KernelEntry
    // and fails with ENETUNREACH while eth0 is down.
    if (host::net::hasEth0Peer(fd)) {
        host::KernelEntry entry;
        if (!host::eth0().up) {
            errno = ENETUNREACH;  // a connection over eth0, which is down
            return -1;
        }
    }
    return __real_write(fd, buf, count);
}

int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    // The one variadic argument is fetched as a pointer whether or not the request takes one, and
    // is passed on unchanged.
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (host::isDeviceFd(fd))
        return host::deviceIoctl(fd, request, arg);
    int result;
    {
        host::KernelEntry entry;
        // socketIoctl returns true when it handled the request itself, leaving its return value in
        // result; otherwise the machine's ioctl runs after the entry has ended.
        if (host::net::socketIoctl(fd, request, arg, &result))
            return result;
    }
    return __real_ioctl(fd, request, arg);
}

int __wrap_fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return host::isDeviceFd(fd) ? host::deviceFcntl(fd, cmd, arg) : __real_fcntl(fd, cmd, arg);
}

int __wrap_fcntl64(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return host::isDeviceFd(fd) ? host::deviceFcntl(fd, cmd, arg) : __real_fcntl64(fd, cmd, arg);
}

int __wrap_select(int nfds, fd_set *r, fd_set *w, fd_set *e, struct timeval *timeout)
{
    // Every select goes to boardSelect, which separates device descriptors from real ones itself.
    return host::boardSelect(nfds, r, w, e, timeout);
}

int __wrap_poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    return host::boardPoll(fds, nfds, timeout);
}

} // extern "C"
