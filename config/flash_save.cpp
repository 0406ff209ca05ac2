/*
 * Writes the configuration texts to flash. saveConfigTexts opens the flash with shell commands and
 * backs up ferrow.cfg, then writes each given text through replaceFileContents. That function
 * writes a name.tmp file, flushes and closes it, and renames it over the target. Every failure
 * goes to the caller's limited_report and gives -1.
 */
#include "config/flash_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The flash commands' results are not examined: a failed remount or /proc
// access shows up as a failed write, which is.
void runShellCommand(const char *command)
{
    int status = system(command);
    (void)status;
}

int writeAll(int fd, const char *text, size_t length)
{
    // Partial writes are resumed from where they stopped, and an EINTR retries. A write that takes
    // zero bytes is treated as EIO so the loop cannot spin.
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

int writeText(const char *name, const char *text, uint32_t size, limited_report &report)
{
    if (size == 0)
        return replaceFileContents(name, "", 0, report);
    // The text is cut at its NUL but never past size - 1 bytes. For example, size 5 with "abcdefg"
    // writes "abcd". Size 0 writes an empty file.
    return replaceFileContents(name, text, strnlen(text, size - 1), report);
}

} // namespace

int replaceFileContents(const char *name, const char *text, size_t length, limited_report &report)
{
    char temporary[256];
    // A name too long to take ".tmp" within 256 bytes is reported as a failed open.
    if (snprintf(temporary, sizeof temporary, "%s.tmp", name) >= static_cast<int>(sizeof temporary)) {
        report.error("unable to open %s\n", name);
        return -1;
    }

    int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        report.error("unable to open %s\n", name);
        return -1;
    }
    // A file that already exists keeps its permission bits.
    struct stat old;
    // When stat fails because there is no old file, the file keeps the 0644 given to open, as
    // masked by the umask.
    if (stat(name, &old) == 0)
        fchmod(fd, old.st_mode & 07777);

    // Holds the format of the first failure only. The close is still made after a failed write, so
    // the descriptor is not leaked.
    const char *failed = nullptr;
    if (writeAll(fd, text, length) < 0)
        failed = "unable to write %s";
    else if (fsync(fd) < 0)
        failed = "unable to flush %s to disk";
    if (close(fd) < 0 && !failed)
        failed = "unable to close %s";
    if (!failed && rename(temporary, name) < 0)
        failed = "unable to replace %s";
    if (failed) {
        // errno is saved first because unlink may change it.
        const int err = errno;
        unlink(temporary);
        char message[160];
        snprintf(message, sizeof message, failed, name);
        report.error("%s: %s\n", message, strerror(err));
        return -1;
    }
    return 0;
}

int saveConfigTexts(const char *cfgText, uint32_t cfgTextSize, const char *calText, uint32_t calTextSize,
                    pthread_mutex_t *bufferMutex, limited_report &report)
{
    runShellCommand("mount -o remount,rw /mnt/flash");
    runShellCommand("cat /proc/flash_write_enable");
    runShellCommand("cp -f ferrow.cfg ferrow.cfg.bkup > /dev/null");

    int result = 0;
    // The mutex covers only the two writes, not the shell commands around them.
    if (bufferMutex)
        pthread_mutex_lock(bufferMutex);
    // Both files are attempted even when the first fails; either failure makes the result -1.
    if (cfgText && writeText("ferrow.cfg", cfgText, cfgTextSize, report) < 0)
        result = -1;
    if (calText && writeText("ferrow.cal", calText, calTextSize, report) < 0)
        result = -1;
    if (bufferMutex)
        pthread_mutex_unlock(bufferMutex);

    runShellCommand("sync");
    runShellCommand("mount -o remount,ro /mnt/flash");
    runShellCommand("cat /proc/flash_write_disable");
    return result;
}
