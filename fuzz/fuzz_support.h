// What the fuzz targets share: a board root that lets the fuzzer read its
// corpus first, and the kernel checks that turn a module's fault into a
// crash the fuzzer keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sim {
class Kernel;
}

namespace fuzz {

// The input read from its front: numbers big-endian, zero past the end, so
// a seed is laid out in the order the target reads it.
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    size_t remaining() const { return size_ - at_; }
    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16()
    {
        const uint16_t high = u8();
        return static_cast<uint16_t>(high << 8 | u8());
    }
    // Up to n bytes (fewer at the end of the input).
    std::string bytes(size_t n)
    {
        if (n > remaining())
            n = remaining();
        std::string out(reinterpret_cast<const char *>(data_ + at_), n);
        at_ += n;
        return out;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// Call from LLVMFuzzerInitialize: every path stays the machine's own until
// the first input, so the fuzzer can list and read its corpus directories.
// The fuzzer's time-out (its SIGALRM handler, which never enters the board)
// stays deliverable inside the board's entries, so an input that hangs
// while a target holds one for a whole input or turn is still caught. The
// board models keep a run's few records, not a test's many.
void prepareProcess();

// Call at the start of every input: the first call makes a fresh temporary
// board root the process's board and works in its "/mnt/flash" (writable).
void useBoard();

// Inside the board root at root, makes the top directory of the path the
// fuzzer started in lead to the machine's own, so the fuzzer's absolute
// paths there (new inputs, crash files) still reach this machine. useBoard
// does this for its own root.
void reachStartDirectory(const std::string &root);

// The board file at path (absolute, or in the working directory) made to
// hold the bytes, or removed; aborts when it cannot. The machine's own
// calls: the board's would only add their bookkeeping to every input.
void writeBoardFile(const std::string &path, const void *data, size_t size);
void removeBoardFile(const std::string &path);

// Call at the end of every input: lets go of what the board keeps for tests
// to read (the syslog capture), so that an input frees what it allocated
// (libFuzzer then need not hunt for a leak) and the next starts as this one
// did.
void endInput();

// Aborts with the log when the kernel reported a fault ("BUG:"); clears the
// log otherwise.
void checkKernelLog(sim::Kernel &kernel);

// Loads the modules in order (by file name, "pinctl.o"); aborts with the
// log when one does not load or the log holds "BUG:".
void loadModules(sim::Kernel &kernel, const std::vector<std::string> &files);

// Unloads every module, the last loaded first, and aborts when one stays,
// when the log holds "BUG:" or when anything is left allocated or mapped.
void unloadAndCheck(sim::Kernel &kernel);

// While one lives, what the process prints to its standard output stream
// is formatted as ever (the sanitizers see every argument) and dropped in
// memory: the engine flushes each trace line and answer at once, a system
// call each, which no target reads. The descriptor 1 is left as it is, so
// a command that redirects it still does.
class PrintedOutputDropped {
public:
    PrintedOutputDropped();
    ~PrintedOutputDropped();
    PrintedOutputDropped(const PrintedOutputDropped &) = delete;
    PrintedOutputDropped &operator=(const PrintedOutputDropped &) = delete;

private:
    FILE *kept_;
};

// Aborts with the message.
[[noreturn]] void fail(const std::string &what);

} // namespace fuzz
