// The save of the configuration files to the board's flash: the shell
// commands that open the flash for writing and close it again around the
// writes, and the write of one file that never leaves it truncated.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "core/limited_report.h"

// Replaces a file's contents as a whole: the text goes to a temporary file in
// the same directory, every write, the flush to disk and the close are
// checked, and only then is it renamed over the old file, which keeps its
// permission bits. On any failure the old file stays as it was, the failure
// goes to the caller's report and the result is -1; 0 on success.
int replaceFileContents(const char *name, const char *text, size_t length, limited_report &report);

// The whole save: remount read-write, lift the write protection, back up
// "ferrow.cfg", write each text that is set (under bufferMutex when one is
// given), sync, remount read-only, restore the protection. Texts are
// NUL-terminated within their sizes. Returns 0 when every file was written,
// -1 when one was not.
int saveConfigTexts(const char *cfgText, uint32_t cfgTextSize, const char *calText, uint32_t calTextSize,
                    pthread_mutex_t *bufferMutex, limited_report &report);
