// What the daemon sends to syslog, kept in order so tests can read it.
#pragma once

#include <string>
#include <vector>

namespace host {

struct SyslogEntry {
    int priority;
    std::string text;
};

std::vector<SyslogEntry> syslogEntries();
void clearSyslog();

} // namespace host
