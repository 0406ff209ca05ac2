/*
 * Implements the helpers every fuzz target shares. prepareProcess records the start directory,
 * which useBoard later reads through reachStartDirectory, so it must run first. useBoard builds
 * one temporary board root per process, links the start directory back into it and works in its
 * /mnt/flash. File writes use the machine's real calls, and PrintedOutputDropped swaps stdout for
 * a stream that discards its bytes. The kernel checks around module load and unload, and every
 * other failure, go through fail, whose abort makes the fuzzer keep the input.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/host/board_root.h"
#include "platform/host/kernel_entry.h"
#include "platform/host/real_libc.h"
#include "platform/host/syslog_capture.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/kernel/model_history.h"
#include "platform/kernel/sim_kernel.h"

namespace fuzz {

namespace {
std::string startDirectory;
}

void prepareProcess()
{
    // If getcwd fails, startDirectory stays empty, and reachStartDirectory then returns at once
    // because its first lead has size 0.
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd))
        startDirectory = cwd;
    host::setBoardRoot("/");
    host::leaveDeliverable(SIGALRM);
    // No target reads the models' records; left at the tests' size, each
    // record would grow for hours of inputs, and every growth is an input
    // with more allocations than frees, which libFuzzer answers by running
    // it again and searching the whole heap for a leak.
    sim::setHistoryLimit(sim::kRunHistoryLimit);
}

// Links the shortest leading part of the start directory that the board
// root does not have already (a checkout under /tmp meets the board's own
// /tmp) to the machine's, so the build's files stay reachable.
void reachStartDirectory(const std::string &root)
{
    // Example: with start "/tmp/build/x", lead "/tmp" exists as a directory in the root, so the
    // loop goes on. "/tmp/build" is missing, so it becomes a link to the machine's "/tmp/build"
    // and the walk stops.
    size_t end = 0;
    while (end != std::string::npos) {
        end = startDirectory.find('/', end + 1);
        const std::string lead = startDirectory.substr(0, end);
        if (lead.size() <= 1)
            return;
        struct stat st;
        if (__real_lstat((root + lead).c_str(), &st) != 0) {
            if (symlink(lead.c_str(), (root + lead).c_str()) != 0)
                fail("cannot lead " + root + lead + " to " + lead);
            return;
        }
        // lstat does not follow links, so a lead made by an earlier call shows up as a
        // non-directory here.
        if (!S_ISDIR(st.st_mode))
            return; // linked already
    }
}

void useBoard()
{
    // Static, so only the first call of the process builds a root; later calls return at once.
    static std::unique_ptr<host::test::TemporaryBoardRoot> root;
    if (root)
        return;
    root = std::make_unique<host::test::TemporaryBoardRoot>();
    reachStartDirectory(root->path());
    host::setFlashReadOnly(false);
    if (chdir("/mnt/flash") != 0)
        fail("the board has no /mnt/flash");
}

namespace {
std::string machinePath(const std::string &path)
{
    // Relative paths stay as given and resolve in the working directory, which useBoard has set to
    // the board's /mnt/flash.
    return !path.empty() && path[0] == '/' ? host::boardPath(path) : path;
}
} // namespace

void writeBoardFile(const std::string &path, const void *data, size_t size)
{
    const int fd = __real_open(machinePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("cannot write " + path);
    const char *bytes = static_cast<const char *>(data);
    // Loops over short writes. A zero return is treated as failure so the loop cannot spin.
    for (size_t done = 0; done < size;) {
        const ssize_t n = __real_write(fd, bytes + done, size - done);
        if (n <= 0)
            fail("cannot write " + path);
        done += static_cast<size_t>(n);
    }
    __real_close(fd);
}

void removeBoardFile(const std::string &path)
{
    // The result is ignored, so removing a file that is absent is not an error.
    __real_unlink(machinePath(path).c_str());
}

void endInput()
{
    host::clearSyslog();
}

namespace {

ssize_t dropWrite(void *, const char *, size_t size) { return static_cast<ssize_t>(size); }

FILE *dropStream()
{
    static FILE *const stream = [] {
        // The stream only writes. dropWrite reports every byte as written, so stdio never sees an
        // error or retries.
        cookie_io_functions_t calls = {nullptr, dropWrite, nullptr, nullptr};
        FILE *f = fopencookie(nullptr, "w", calls);
        if (!f)
            fail("cannot open a stream that drops its output");
        return f;
    }();
    return stream;
}

} // namespace

PrintedOutputDropped::PrintedOutputDropped() : kept_(stdout)
{
    // Flushing first sends earlier buffered output to the real stdout. The destructor's flush
    // sends what was printed meanwhile into the dropping stream.
    fflush(stdout);
    stdout = dropStream();
}

PrintedOutputDropped::~PrintedOutputDropped()
{
    fflush(stdout);
    stdout = kept_;
}

void fail(const std::string &what)
{
    fprintf(stderr, "fuzz: %s\n", what.c_str());
    fflush(stderr);
    abort();
}

void checkKernelLog(sim::Kernel &kernel)
{
    if (kernel.faultLines() != 0)
        fail("the kernel reported a fault:\n" + kernel.logText());
    // Clearing the log means the next check sees only lines logged after this one.
    kernel.clearLog();
}

void loadModules(sim::Kernel &kernel, const std::vector<std::string> &files)
{
    for (const std::string &file : files)
        if (kernel.insmod(file) != 0)
            fail("cannot load " + file + "\n" + kernel.logText());
    checkKernelLog(kernel);
}

void unloadAndCheck(sim::Kernel &kernel)
{
    std::vector<std::string> loaded = kernel.loadedModules();
    // Modules are removed in the reverse of their load order.
    for (auto it = loaded.rbegin(); it != loaded.rend(); ++it)
        if (kernel.rmmod(*it) != 0)
            fail("module " + *it + " does not unload:\n" + kernel.logText());
    checkKernelLog(kernel);
    // Counted only after every module has gone, so memory a module frees on unload does not count
    // as left.
    if (kernel.liveAllocations() != 0)
        fail("a module left " + std::to_string(kernel.liveAllocations()) + " allocations");
    if (kernel.liveMappings() != 0)
        fail("a module left " + std::to_string(kernel.liveMappings()) + " mappings");
    fprintf(stderr, "fuzz: every module unloaded, nothing left allocated or mapped\n");
}

} // namespace fuzz
