// system() and popen() of the daemon reach the board's shell stand-in; no
// process is ever started.
#include "platform/host/board_shell.h"
#include "platform/host/kernel_entry.h"
#include "platform/host/real_libc.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <algorithm>
#include <map>

namespace {

// A popen stream's state: the command's whole output and how far it has been read.
struct PipeStream {
    std::string text;
    size_t pos = 0;
    bool reading;
};

std::mutex &streamLock()
{
    static std::mutex m;
    return m;
}

// The streams popen handed out, with their commands' exit statuses.
std::map<FILE *, int> &streams()
{
    static std::map<FILE *, int> s;
    return s;
}

ssize_t pipeRead(void *cookie, char *buf, size_t size)
{
    auto *p = static_cast<PipeStream *>(cookie);
    // Copies what remains, up to size; at the end n is 0, which the stream takes as end of file.
    size_t n = std::min(size, p->text.size() - p->pos);
    memcpy(buf, p->text.data() + p->pos, n);
    p->pos += n;
    return ssize_t(n);
}

ssize_t pipeWrite(void *, const char *, size_t size)
{
    return ssize_t(size);  // the board commands read no input
}

int pipeClose(void *cookie)
{
    delete static_cast<PipeStream *>(cookie);
    return 0;
}

// Holds a KernelEntry for the whole command.
host::CommandResult run(const char *command, const char *via)
{
    host::KernelEntry entry;
    return host::runBoardCommand(command, via);
}

} // namespace

extern "C" {

int __wrap_system(const char *command)
{
    if (!command)
        return 1;  // a shell is there
    host::CommandResult r = run(command, "system");
    host::writeAll(1, r.out.data(), r.out.size());
    host::writeAll(2, r.err.data(), r.err.size());
    // Keeps only the low byte of the command's status and moves it into the exit-code byte of a
    // wait status: 7 becomes 0x700.
    return (r.status & 0xFF) << 8;
}

FILE *__wrap_popen(const char *command, const char *mode)
{
    if (!command || !mode || (strcmp(mode, "r") != 0 && strcmp(mode, "w") != 0 && strcmp(mode, "re") != 0 &&
                              strcmp(mode, "we") != 0)) {
        errno = EINVAL;
        return nullptr;
    }
    auto *p = new PipeStream;
    p->reading = mode[0] == 'r';
    cookie_io_functions_t io{};
    io.read = pipeRead;
    io.write = pipeWrite;
    io.close = pipeClose;
    // If fopencookie fails, pipeClose never runs, so the PipeStream is freed here.
    FILE *f = fopencookie(p, p->reading ? "r" : "w", io);
    if (!f) {
        delete p;
        return nullptr;
    }
    // The command runs here, at popen, so all its output is ready before the first read; a
    // write-mode stream's output goes straight to standard output.
    host::CommandResult r = run(command, "popen");
    if (p->reading)
        p->text = r.out;
    else
        host::writeAll(1, r.out.data(), r.out.size());
    host::writeAll(2, r.err.data(), r.err.size());
    std::lock_guard<std::mutex> g(streamLock());
    streams()[f] = r.status;
    return f;
}

int __wrap_pclose(FILE *stream)
{
    int status;
    {
        std::lock_guard<std::mutex> g(streamLock());
        auto it = streams().find(stream);
        // A stream that popen did not make goes to the real pclose.
        if (it == streams().end())
            return __real_pclose(stream);
        status = it->second;
        streams().erase(it);
    }
    // fclose calls pipeClose, which deletes the PipeStream; it runs after the lock is released.
    fclose(stream);
    return (status & 0xFF) << 8;
}

} // extern "C"
