// The error lines and traces of the socket abstraction and the HDP frame:
// both keep a trace level of their own and report on standard output only.
#pragma once

#include <cstdint>

// The socket layer's trace level: 0 for the life of the process.
extern uint32_t osaTraceLevel;

// "ERROR: <function>()-<line>:" and the message, on standard output only.
void osaError(const char *function, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// "T<level>: " and the message when the socket layer's level is at least level.
void osaTrace(uint32_t level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The same against another trace level setting.
void osaTraceAt(uint32_t setting, uint32_t level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Each line of text as a level-0 trace: the form of the layer's bounded
// reports (limited_report), whose texts may run over several lines.
void osaTraceLines(const char *text);
