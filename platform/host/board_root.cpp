/*
 * Keeps this process's board root and turns the daemon's absolute paths into paths under it. The
 * root lives in a fixed buffer that setBoardRoot fills, first from a constructor that runs before
 * ordinary static objects. resolvePath, boardPath and isBoardPath all read that buffer, and
 * refuseFlashWrite combines isBoardPath with the flash's read-only flag. prepareBoardRoot creates
 * the root and its board directories, and normalised lets a path relative to the working directory
 * be judged by where it really lands.
 */
#include "platform/host/board_root.h"

#include "platform/host/real_libc.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace host {

namespace {

// Plain storage, set before other threads run: wrappers read it from signal
// handlers and other threads without a lock.
char rootText[kPathMax];
// Length of the root in rootText; it is 1 when the root is "/", which resolvePath and isBoardPath
// treat as no root at all.
size_t rootLength;
// Starts true, and each setBoardRoot sets it true again, so every new board begins with its flash
// read-only.
std::atomic<bool> flashRo{true};

// The directories every board has.
const char *const boardDirs[] = {"/mnt", "/mnt/flash", "/tmp", "/tmp/www", "/proc", "/dev"};

// Exact names that resolvePath leaves on the machine; any other /dev path moves under the root.
const char *const machineDevices[] = {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/random"};

// Creates each ancestor and then dir itself, ignoring failures such as an existing directory:
// "/a/b" makes "/a", then "/a/b".
void makeDirs(const std::string &dir)
{
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (!partial.empty())
            __real_mkdir(partial.c_str(), 0755);
    }
}

std::string defaultRoot()
{
    const char *env = getenv("FERROW_BOARD_ROOT");
    if (env && *env)
        return env;
    const char *tmp = getenv("TMPDIR");
    // With TMPDIR unset and uid 1000, the root is "/tmp/ferrow-board-1000".
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrow-board-" + std::to_string(getuid());
}

std::string absolute(const std::string &dir)
{
    if (!dir.empty() && dir[0] == '/')
        return dir;
    char cwd[kPathMax];
    if (!getcwd(cwd, sizeof(cwd)))
        return dir;
    return std::string(cwd) + "/" + dir;
}

// Before any static object of the program, so the daemon's own static
// construction already runs on the board.
__attribute__((constructor(101))) void initialRoot()
{
    setBoardRoot(defaultRoot());
}

bool startsWithRoot(const char *path)
{
    // The character after the root must end the path or start a component, so with root "/r/b",
    // "/r/b/tmp" counts as under it and "/r/bx" does not.
    return rootLength > 1 && strncmp(path, rootText, rootLength) == 0 &&
           (path[rootLength] == '/' || path[rootLength] == '\0');
}

} // namespace

std::string boardRoot()
{
    return std::string(rootText, rootLength);
}

std::string prepareBoardRoot(const std::string &dir)
{
    std::string abs = absolute(dir);
    if (abs != "/") {
        makeDirs(abs);
        for (const char *d : boardDirs)
            __real_mkdir((abs + d).c_str(), 0755);
    }
    char canonical[PATH_MAX];
    // Resolves symbolic links so that boardRoot matches the names the C library hands back; when
    // realpath fails, the absolute name stays.
    if (realpath(abs.c_str(), canonical))
        abs = canonical;
    return abs;
}

void setBoardRoot(const std::string &dir)
{
    std::string abs = prepareBoardRoot(dir);
    // Truncates rather than failing, leaving room for the terminator.
    if (abs.size() >= kPathMax)
        abs.resize(kPathMax - 1);
    memcpy(rootText, abs.data(), abs.size());
    rootText[abs.size()] = '\0';
    rootLength = abs.size();
    flashRo = true;
}

std::string boardPath(const std::string &path)
{
    char out[kPathMax];
    const char *p = resolvePath(path.c_str(), out);
    // A path too long to move under the root is returned as it was given.
    return p ? p : path;
}

bool flashReadOnly()
{
    return flashRo;
}

void setFlashReadOnly(bool readOnly)
{
    flashRo = readOnly;
}

const char *resolvePath(const char *path, char (&out)[kPathMax])
{
    if (!path || path[0] != '/' || (rootLength == 1 && rootText[0] == '/') || startsWithRoot(path))
        return path;
    for (const char *dev : machineDevices)
        if (strcmp(path, dev) == 0)
            return path;
    size_t len = strlen(path);
    // The joined path needs rootLength + len bytes plus one for the terminator.
    if (rootLength + len >= kPathMax) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    memcpy(out, rootText, rootLength);
    // Copies len + 1 bytes so the terminator comes along: root "/r" with "/mnt/flash/x" gives
    // "/r/mnt/flash/x".
    memcpy(out + rootLength, path, len + 1);
    return out;
}

namespace {

// Absolute, with "." and ".." taken out, so a relative path from the working
// directory is judged by where it really lands.
bool normalised(const char *path, char (&out)[kPathMax])
{
    char joined[2 * kPathMax];
    if (path[0] == '/') {
        if (strlen(path) >= sizeof(joined))
            return false;
        strcpy(joined, path);
    } else {
        char cwd[kPathMax];
        if (!getcwd(cwd, sizeof(cwd)))
            return false;
        size_t a = strlen(cwd), b = strlen(path);
        if (a + b + 2 > sizeof(joined))
            return false;
        memcpy(joined, cwd, a);
        joined[a] = '/';
        memcpy(joined + a + 1, path, b + 1);
    }
    size_t n = 0;
    const char *p = joined;
    while (*p) {
        while (*p == '/')
            ++p;
        const char *end = strchr(p, '/');
        size_t len = end ? size_t(end - p) : strlen(p);
        // Only trailing slashes leave an empty component here.
        if (len == 0)
            break;
        if (len == 1 && p[0] == '.') {
        } else if (len == 2 && p[0] == '.' && p[1] == '.') {
            // ".." drops the last component and its slash; at the top there is nothing to drop, so
            // "/.." ends as "/".
            while (n > 0 && out[n - 1] != '/')
                --n;
            if (n > 0)
                --n;
        } else {
            if (n + 1 + len >= kPathMax)
                return false;
            out[n++] = '/';
            memcpy(out + n, p, len);
            n += len;
        }
        p += len;
    }
    if (n == 0)
        out[n++] = '/';
    out[n] = '\0';
    return true;
}

} // namespace

bool isBoardPath(const char *realPath, const char *boardAbsolute)
{
    char norm[kPathMax];
    if (!normalised(realPath, norm))
        return false;
    // A root of "/" gives a base of zero, so every path is compared as it stands.
    size_t base = (rootLength == 1) ? 0 : rootLength;
    if (base && strncmp(norm, rootText, base) != 0)
        return false;
    const char *rest = norm + base;
    size_t len = strlen(boardAbsolute);
    // "/mnt/flash" matches "/mnt/flash" and "/mnt/flash/a" but not "/mnt/flashy".
    return strncmp(rest, boardAbsolute, len) == 0 && (rest[len] == '/' || rest[len] == '\0');
}

bool refuseFlashWrite(const char *realPath)
{
    if (!flashRo || !realPath || !isBoardPath(realPath, "/mnt/flash"))
        return false;
    errno = EROFS;
    return true;
}

bool writeAll(int fd, const void *buf, size_t count)
{
    const char *p = static_cast<const char *>(buf);
    while (count > 0) {
        ssize_t n = __real_write(fd, p, count);
        // A write interrupted by a signal is retried, and a short write continues from where it
        // stopped; zero bytes written counts as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        count -= size_t(n);
    }
    return true;
}

} // namespace host
