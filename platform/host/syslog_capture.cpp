#include "platform/host/syslog_capture.h"

#include "platform/host/board_clock.h"
#include "platform/host/board_root.h"
#include "platform/host/kernel_entry.h"
#include "platform/host/real_libc.h"
#include "platform/kernel/model_history.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <syslog.h>

namespace {

std::mutex &lock()
{
    static std::mutex m;
    return m;
}

std::vector<host::SyslogEntry> &entries()
{
    static std::vector<host::SyslogEntry> e;
    return e;
}

const char *levelName(int priority)
{
    static const char *const names[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
    return names[LOG_PRI(priority)];
}

// Past this size the file moves to "<root>/syslog.0" and a new one starts,
// as a syslog daemon rotates its files: a long run fills no disk.
constexpr off_t kSyslogFileLimit = off_t(64) << 20;

// One line in the board's syslog file, "<root>/syslog", stamped with board
// time: written whole with O_APPEND, so a parent and a daemon in a child
// both append, and a person can follow it.
void appendToFile(int priority, const char *text)
{
    uint64_t ns = 0;
    if (!host::boardTimeNs(&ns))
        ns = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    std::string body = text;
    while (!body.empty() && body.back() == '\n')
        body.pop_back();
    char line[1200];
    int n = snprintf(line, sizeof(line), "%5llu.%06llu %s: %s\n", (unsigned long long)(ns / 1000000000u),
                     (unsigned long long)(ns % 1000000000u / 1000u), levelName(priority), body.c_str());
    if (n <= 0)
        return;
    if (size_t(n) >= sizeof(line)) {
        n = int(sizeof(line) - 1);
        line[n - 1] = '\n';
    }
    const std::string path = host::boardPath("/syslog");
    int fd = __real_open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size >= kSyslogFileLimit) {
        __real_close(fd);
        __real_rename(path.c_str(), (path + ".0").c_str());
        fd = __real_open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
    }
    host::writeAll(fd, line, size_t(n));
    __real_close(fd);
}

void record(int priority, const char *fmt, va_list ap)
{
    char text[1024];
    vsnprintf(text, sizeof(text), fmt, ap);
    // A signal handler of the daemon may log too: none runs while the lock is held.
    host::KernelEntry entry;
    appendToFile(priority, text);
    std::lock_guard<std::mutex> g(lock());
    sim::keepRecent(entries(), {priority, text});
}

} // namespace

namespace host {

std::vector<SyslogEntry> syslogEntries()
{
    std::lock_guard<std::mutex> g(lock());
    return entries();
}

void clearSyslog()
{
    std::lock_guard<std::mutex> g(lock());
    entries().clear();
}

} // namespace host

extern "C" {

void __wrap_syslog(int priority, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    record(priority, fmt, ap);
    va_end(ap);
}

void __wrap___syslog_chk(int priority, int, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    record(priority, fmt, ap);
    va_end(ap);
}

void __wrap_vsyslog(int priority, const char *fmt, va_list ap)
{
    record(priority, fmt, ap);
}

void __wrap_openlog(const char *, int, int) {}
void __wrap_closelog(void) {}

} // extern "C"
