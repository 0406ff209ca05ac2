/*
 * Furnishes a board root with the files a board has at boot, and keeps its link file in step with
 * eth0. furnishBoardRoot copies the DSP images from the build's directory into the root's flash on
 * every call. It creates the console FIFO, the console output file and the link file only where
 * they are missing, and writeLinkState later rewrites the link file. File access goes through the
 * __real_ calls and writeAll, and a root of "/" is left untouched by both public functions.
 */
#include "platform/host/board_files.h"

#include "platform/host/board_root.h"
#include "platform/host/real_libc.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

// The flash images furnishBoardRoot copies, each under the same name in the build's directory and
// in <root>/mnt/flash.
const char *const images[] = {"vrl_fm.m0", "vrl_am.m0"};

// Always returns false, so a caller can return its result directly; the reason is what, a colon,
// then the text of the current errno.
bool fail(std::string *error, const std::string &what)
{
    if (error)
        *error = what + ": " + strerror(errno);
    return false;
}

bool copyFile(const std::string &from, const std::string &to, std::string *error)
{
    int in = __real_open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail(error, from);
    int out = __real_open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        __real_close(in);
        return fail(error, to);
    }
    char buf[8192];
    ssize_t n;
    bool ok = true;
    // n stays negative after a read error, so the check after the loop tells an error from end of
    // file; once a write fails, ok short-circuits the later writes while reading goes on to the
    // end.
    while ((n = __real_read(in, buf, sizeof(buf))) > 0)
        ok = ok && writeAll(out, buf, size_t(n));
    ok = ok && n == 0;
    __real_close(in);
    __real_close(out);
    return ok || fail(error, to);
}

bool writeText(const std::string &file, const char *text)
{
    int fd = __real_open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, text, strlen(text));
    __real_close(fd);
    return ok;
}

const char *linkText(bool up)
{
    return up ? "link is up\n" : "link is down\n";
}

} // namespace

std::string boardImageDirectory()
{
    return FERROW_BOARD_FILES_DIR;
}

bool furnishBoardRoot(const std::string &root, std::string *error)
{
    if (root == "/")
        return true;
    for (const char *image : images) {
        if (!copyFile(boardImageDirectory() + "/" + image, root + "/mnt/flash/" + image, error))
            return false;
    }
    const std::string fifo = root + "/tmp/stdin";
    struct stat st;
    if (__real_stat(fifo.c_str(), &st) != 0 && mkfifo(fifo.c_str(), 0644) != 0)
        return fail(error, fifo);
    const std::string out = root + "/tmp/stdout";
    // No O_TRUNC here, unlike the images: a console output file that is already there keeps what
    // it holds.
    int fd = __real_open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(error, out);
    __real_close(fd);
    const std::string link = root + "/proc/link_up";
    if (__real_stat(link.c_str(), &st) != 0 && !writeText(link, linkText(true)))
        return fail(error, link);
    return true;
}

void writeLinkState(bool up)
{
    if (boardRoot() == "/")
        return;  // the machine's own /proc is not ours to write
    writeText(boardPath("/proc/link_up"), linkText(up));
}

} // namespace host
