#include "platform/host/syslog_capture.h"

#include "platform/host/kernel_entry.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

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

void record(int priority, const char *fmt, va_list ap)
{
    char text[1024];
    vsnprintf(text, sizeof(text), fmt, ap);
    // A signal handler of the daemon may log too: none runs while the lock is held.
    host::KernelEntry entry;
    std::lock_guard<std::mutex> g(lock());
    entries().push_back({priority, text});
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
