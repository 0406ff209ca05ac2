// The path calls of the daemon, moved under the board root. Writes into the
// flash are refused with EROFS while it is mounted read-only.
#include "platform/host/board_root.h"
#include "platform/host/device_files.h"
#include "platform/host/real_libc.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>

namespace {

// Any access mode other than O_RDONLY writes, and so does O_TRUNC alone: O_RDONLY|O_TRUNC counts
// as a write.
bool openWrites(int flags)
{
    return (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC);
}

// A null mode is no write; "r" is not a write, while "r+", "w" and "ab" are.
bool modeWrites(const char *mode)
{
    return mode && (strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+'));
}

bool exists(const char *realPath)
{
    struct stat st;
    // Takes a path that is already resolved, so it calls the real stat and resolves nothing again.
    return __real_stat(realPath, &st) == 0;
}

// A write, or a create of a file that is not there yet, on a read-only flash.
bool refused(const char *realPath, bool writes, bool creates)
{
    // Neither a write nor a create of a missing file: O_CREAT on a file that exists, opened
    // read-only, is not refused.
    if (!writes && !(creates && !exists(realPath)))
        return false;
    return host::refuseFlashWrite(realPath);
}

template <typename Open>
int openPath(const char *path, int flags, mode_t mode, Open realOpen)
{
    // Board device files are tried first; any result other than kNotADevice, a failure included,
    // is the device's answer.
    int fd = host::openBoardDevice(path, flags);
    if (fd != host::kNotADevice)
        return fd;
    char buf[host::kPathMax];
    const char *p = host::resolvePath(path, buf);
    // Fails with -1 when the path does not resolve or the flash refuses it; only otherwise is the
    // real open reached.
    if (!p || refused(p, openWrites(flags), flags & O_CREAT))
        return -1;
    return realOpen(p, flags, mode);
}

template <typename Open>
FILE *openStream(const char *path, const char *mode, Open realOpen)
{
    // A separate flag is needed because a null stream can also be a device's answer.
    bool handled = false;
    FILE *device = host::openBoardDeviceStream(path, mode, &handled);
    if (handled)
        return device;
    char buf[host::kPathMax];
    const char *p = host::resolvePath(path, buf);
    // A stream never counts as a create: "w" on a missing file is already caught as a write.
    if (!p || refused(p, modeWrites(mode), false))
        return nullptr;
    return realOpen(p, mode);
}

mode_t modeArgument(int flags, va_list ap)
{
    // open reads its third argument only with O_CREAT or O_TMPFILE, so no other call may take it,
    // and every bit of __O_TMPFILE must be set; the mode arrives promoted to int.
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? mode_t(va_arg(ap, int)) : 0;
}

// Replaces the XXXXXX of a board template with what the real call chose.
void copySuffixBack(char *tmpl, const char *real)
{
    // Only the last six characters move: template /data/fooXXXXXX and real <root>/data/fooa1b2c3
    // leave the template as /data/fooa1b2c3; a string shorter than six is left alone.
    size_t a = strlen(tmpl), b = strlen(real);
    if (a >= 6 && b >= 6)
        memcpy(tmpl + a - 6, real + b - 6, 6);
}

} // namespace

extern "C" {

int __wrap_open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeArgument(flags, ap);
    va_end(ap);
    return openPath(path, flags, mode, [](const char *p, int f, mode_t m) { return __real_open(p, f, m); });
}

int __wrap_open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modeArgument(flags, ap);
    va_end(ap);
    return openPath(path, flags, mode, [](const char *p, int f, mode_t m) { return __real_open64(p, f, m); });
}

// Goes through __wrap_open, so a creat gets the same device, root and flash handling as open.
int __wrap_creat(const char *path, mode_t mode)
{
    return __wrap_open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

FILE *__wrap_fopen(const char *path, const char *mode)
{
    // The lambda ignores its mode parameter and passes the caller's mode, which it captures.
    return openStream(path, mode, [mode](const char *p, const char *) { return __real_fopen(p, mode); });
}

FILE *__wrap_fopen64(const char *path, const char *mode)
{
    return openStream(path, mode, [mode](const char *p, const char *) { return __real_fopen64(p, mode); });
}

FILE *__wrap_freopen(const char *path, const char *mode, FILE *stream)
{
    char buf[host::kPathMax];
    const char *p = host::resolvePath(path, buf);
    // A null path reopens the stream's own file and passes on unchecked; the call ends only when a
    // given path fails to resolve or the flash refuses a resolved one.
    if ((path && !p) || (p && refused(p, modeWrites(mode), false)))
        return nullptr;
    return __real_freopen(p, mode, stream);
}

FILE *__wrap_freopen64(const char *path, const char *mode, FILE *stream)
{
    char buf[host::kPathMax];
    const char *p = host::resolvePath(path, buf);
    if ((path && !p) || (p && refused(p, modeWrites(mode), false)))
        return nullptr;
    return __real_freopen64(p, mode, stream);
}

int __wrap_stat(const char *path, struct stat *st)
{
    char buf[host::kPathMax];
    const char *p = host::resolvePath(path, buf);
    return p ? __real_stat(p, st) : -1;
}

int __wrap_lstat(const char *path, struct stat *st)
{
    char buf[host::kPathMax];
    const char *p = host::resolvePath(path, buf);
    return p ? __real_lstat(p, st) : -1;
}

int __wrap_access(const char *path, int mode)
{
    char buf[host::kPathMax];
    const char *p = host::resolvePath(path, buf);
    if (!p)
        return -1;
    // Only the write check consults the flash; read and execute checks go straight to the real
    // call.
    if ((mode & W_OK) && host::refuseFlashWrite(p))
        return -1;
    return __real_access(p, mode);
}

int __wrap_unlink(const char *path)
{
    char buf[host::kPathMax];
    const char *p = host::resolvePath(path, buf);
    return !p || host::refuseFlashWrite(p) ? -1 : __real_unlink(p);
}

int __wrap_remove(const char *path)
{
    char buf[host::kPathMax];
    const char *p = host::resolvePath(path, buf);
    return !p || host::refuseFlashWrite(p) ? -1 : __real_remove(p);
}

int __wrap_rename(const char *from, const char *to)
{
    char a[host::kPathMax], b[host::kPathMax];
    const char *pa = host::resolvePath(from, a);
    const char *pb = host::resolvePath(to, b);
    // Both ends are checked, so moving a file either into or out of the flash is refused.
    if (!pa || !pb || host::refuseFlashWrite(pa) || host::refuseFlashWrite(pb))
        return -1;
    return __real_rename(pa, pb);
}

int __wrap_mkdir(const char *path, mode_t mode)
{
    char buf[host::kPathMax];
    const char *p = host::resolvePath(path, buf);
    return !p || host::refuseFlashWrite(p) ? -1 : __real_mkdir(p, mode);
}

int __wrap_rmdir(const char *path)
{
    char buf[host::kPathMax];
    const char *p = host::resolvePath(path, buf);
    return !p || host::refuseFlashWrite(p) ? -1 : __real_rmdir(p);
}

int __wrap_truncate(const char *path, off_t length)
{
    char buf[host::kPathMax];
    const char *p = host::resolvePath(path, buf);
    return !p || host::refuseFlashWrite(p) ? -1 : __real_truncate(p, length);
}

DIR *__wrap_opendir(const char *path)
{
    char buf[host::kPathMax];
    const char *p = host::resolvePath(path, buf);
    return p ? __real_opendir(p) : nullptr;
}

int __wrap_chdir(const char *path)
{
    char buf[host::kPathMax];
    const char *p = host::resolvePath(path, buf);
    return p ? __real_chdir(p) : -1;
}

int __wrap_mkstemp(char *tmpl)
{
    char buf[host::kPathMax];
    const char *p = host::resolvePath(tmpl, buf);
    if (!p)
        return -1;
    // The resolver handed back the caller's own string, so the real call fills the template in
    // place.
    if (p == tmpl)
        return __real_mkstemp(tmpl);
    if (host::refuseFlashWrite(p))
        return -1;
    // The real call fills buf, the resolved copy; the suffix it chose is then copied back so the
    // caller sees the new name.
    int fd = __real_mkstemp(buf);
    if (fd >= 0)
        copySuffixBack(tmpl, buf);
    return fd;
}

char *__wrap_mkdtemp(char *tmpl)
{
    char buf[host::kPathMax];
    const char *p = host::resolvePath(tmpl, buf);
    if (!p)
        return nullptr;
    if (p == tmpl)
        return __real_mkdtemp(tmpl);
    if (host::refuseFlashWrite(p))
        return nullptr;
    if (!__real_mkdtemp(buf))
        return nullptr;
    copySuffixBack(tmpl, buf);
    // Returns the caller's template, not buf, which ends with this call.
    return tmpl;
}

} // extern "C"
