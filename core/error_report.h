// The daemon's error report: the line "ERROR in <file>::<method>(): " and then
// the message, both to standard output and both to syslog at LOG_INFO.
// Standard output is /dev/null while the daemon runs, so syslog is where a
// site engineer sees them.
#pragma once

void reportError(const char *file, const char *method, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// The same for a failed system call: the message is followed by
// ": <the system's error text>\n" for the current errno.
void reportSystemError(const char *file, const char *method, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
