/*
 * Formats the caller's message into a 512-byte buffer, then emit prints head and message as one
 * line on standard output and sends them to syslog as two entries.
 */
#include "core/error_report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <syslog.h>

namespace {

void emit(const char *file, const char *method, const char *message)
{
    char head[160];
    snprintf(head, sizeof(head), "ERROR in %s::%s(): ", file, method);
    printf("%s%s", head, message);
    fflush(stdout);
    syslog(LOG_INFO, "%s", head);
    syslog(LOG_INFO, "%s", message);
}

} // namespace

void reportError(const char *file, const char *method, const char *fmt, ...)
{
    char message[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof(message), fmt, ap);
    va_end(ap);
    emit(file, method, message);
}

void reportSystemError(const char *file, const char *method, const char *fmt, ...)
{
    // Read before vsnprintf, which may change errno.
    const int err = errno;
    char message[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(message, sizeof(message), fmt, ap);
    va_end(ap);
    if (n < 0)
        n = 0;
    // A message that filled the buffer is left cut, without the error text.
    if (static_cast<size_t>(n) < sizeof(message))
        snprintf(message + n, sizeof(message) - n, ": %s\n", strerror(err));
    emit(file, method, message);
}
