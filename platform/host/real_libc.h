// The C library's own entry points behind the host's link-time substitution.
// Code of this layer calls these, never the plain names, which the link routes
// back into the layer.
#pragma once

#include <cstdio>
#include <dirent.h>
#include <netdb.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <ctime>

extern "C" {
// Each __real_ name reaches the C library's own function, bypassing the matching __wrap_ one; the
// variadic open takes a mode only with O_CREAT or O_TMPFILE.
int __real_open(const char *path, int flags, ...);
int __real_open64(const char *path, int flags, ...);
int __real_creat(const char *path, mode_t mode);
FILE *__real_fopen(const char *path, const char *mode);
FILE *__real_fopen64(const char *path, const char *mode);
FILE *__real_freopen(const char *path, const char *mode, FILE *stream);
FILE *__real_freopen64(const char *path, const char *mode, FILE *stream);
// The path wrappers call these with a path already moved under the board root.
int __real_stat(const char *path, struct stat *st);
int __real_lstat(const char *path, struct stat *st);
int __real_access(const char *path, int mode);
int __real_unlink(const char *path);
int __real_remove(const char *path);
int __real_rename(const char *from, const char *to);
int __real_mkdir(const char *path, mode_t mode);
int __real_rmdir(const char *path);
int __real_truncate(const char *path, off_t length);
DIR *__real_opendir(const char *path);
int __real_chdir(const char *path);
// Like the library's own, these rewrite the template's last six characters in place, which is why
// the wrappers copy the chosen suffix back.
int __real_mkstemp(char *tmpl);
char *__real_mkdtemp(char *tmpl);

// __wrap_pclose passes any stream that __wrap_popen did not make to __real_pclose.
int __real_system(const char *command);
FILE *__real_popen(const char *command, const char *mode);
int __real_pclose(FILE *stream);

// Descriptor calls without the layer's handling, for code of the layer that must reach a real
// descriptor.
int __real_close(int fd);
ssize_t __real_read(int fd, void *buf, size_t count);
ssize_t __real_write(int fd, const void *buf, size_t count);
int __real_ioctl(int fd, unsigned long request, ...);
int __real_fcntl(int fd, int cmd, ...);
int __real_fcntl64(int fd, int cmd, ...);
int __real_select(int nfds, fd_set *r, fd_set *w, fd_set *e, struct timeval *timeout);
int __real_poll(struct pollfd *fds, nfds_t nfds, int timeout);

int __real_clock_gettime(clockid_t id, struct timespec *ts);
int __real_gettimeofday(struct timeval *tv, void *tz);
time_t __real_time(time_t *t);
int __real_nanosleep(const struct timespec *req, struct timespec *rem);
int __real_usleep(useconds_t us);
unsigned int __real_sleep(unsigned int seconds);

// The socket wrappers do their real sending, binding and lookups through these once destinations
// are mapped or refused.
int __real_socket(int domain, int type, int protocol);
int __real_bind(int fd, const struct sockaddr *addr, socklen_t len);
int __real_connect(int fd, const struct sockaddr *addr, socklen_t len);
ssize_t __real_send(int fd, const void *buf, size_t len, int flags);
ssize_t __real_sendto(int fd, const void *buf, size_t len, int flags, const struct sockaddr *addr, socklen_t alen);
ssize_t __real_sendmsg(int fd, const struct msghdr *msg, int flags);
int __real_sendmmsg(int fd, struct mmsghdr *msgs, unsigned int n, int flags);
ssize_t __real_recvfrom(int fd, void *buf, size_t len, int flags, struct sockaddr *addr, socklen_t *alen);
ssize_t __real_recvmsg(int fd, struct msghdr *msg, int flags);
int __real_accept(int fd, struct sockaddr *addr, socklen_t *len);
int __real_accept4(int fd, struct sockaddr *addr, socklen_t *len, int flags);
// Used where the layer needs the socket's actual local address, which __wrap_getsockname would map
// back to the board's.
int __real_getsockname(int fd, struct sockaddr *addr, socklen_t *len);
int __real_getpeername(int fd, struct sockaddr *addr, socklen_t *len);
int __real_setsockopt(int fd, int level, int name, const void *value, socklen_t len);
// __wrap_getaddrinfo calls this with AI_NUMERICHOST added whenever a node is named.
int __real_getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res);
struct hostent *__real_gethostbyname(const char *name);
}

namespace host {

// Writes all of buf to a real descriptor; false on the first failure.
bool writeAll(int fd, const void *buf, size_t count);

} // namespace host
