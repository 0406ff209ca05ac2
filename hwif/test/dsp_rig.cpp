/*
 * Builds and tears down the simulated board shared by the DSP tests, and supplies their helpers.
 * SetUp creates the kernel first, then the DSP board and FPGA models on it, loads three modules,
 * and only then constructs the panel and DSP objects, which it wires together. TearDown undoes
 * this in reverse order. The free helpers record SIGIO arrivals and build S3 records, while the
 * member helpers spawn host tools, wait on descriptors and gather syslog text.
 */
#include "hwif/test/dsp_rig.h"

#include <spawn.h>
#include <sys/select.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>


#include "platform/host/syslog_capture.h"

extern char **environ;

namespace dsptest {

namespace {
// sig_atomic_t is the type the C standard lets a signal handler write; volatile makes each read in
// takeSignalNote go to memory.
volatile sig_atomic_t signalNoted = 0;
}

void noteSignal(int)
{
    signalNoted = 1;
}

// Returns the note and clears it, so a second call gives 0 until another SIGIO arrives.
int takeSignalNote()
{
    int noted = signalNoted;
    signalNoted = 0;
    return noted;
}

// The count byte covers the four address bytes, the data and the checksum, so four data bytes give
// count 0x09.
std::string s3Record(uint32_t address, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> bytes = {uint8_t(data.size() + 5), uint8_t(address >> 24), uint8_t(address >> 16),
                                  uint8_t(address >> 8), uint8_t(address)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string text = "S3";
    char hex[3];
    for (uint8_t b : bytes) {
        sum += b;
        snprintf(hex, sizeof hex, "%02X", b);
        text += hex;
    }
    // The checksum is the ones' complement of the low byte of the sum of count, address and data.
    // For example, a sum of 0x1F4 gives 0x0B.
    snprintf(hex, sizeof hex, "%02X", ~sum & 0xFF);
    return text + hex + "\n";
}

void DspRig::SetUp()
{
    // The daemon asks for SIGIO on its DSP descriptor; as in the server,
    // the handler only notes it.
    signal(SIGIO, noteSignal);
    // Drops any note left over from an earlier test, so that a test sees only its own signals.
    takeSignalNote();
    kernel = std::make_unique<sim::Kernel>();
    dspBoard = std::make_unique<board::DspBoard>(*kernel);
    fpgaDevice = std::make_unique<board::FpgaDevice>(*kernel);
    ASSERT_EQ(kernel->insmod("pinctl.o"), 0);
    ASSERT_EQ(kernel->insmod("wavepump.o"), 0);
    ASSERT_EQ(kernel->insmod("ofdmlink.o"), 0) << kernel->logText();
    panel = std::make_unique<fp_if>(&config, "/dev/fp_if");
    dsp = std::make_unique<dsp_if>(&pool, "/dev/dsp_if");
    dsp->setFriends(&config, panel.get(), nullptr);
}

void DspRig::TearDown()
{
    // The daemon's objects go first, before the modules are removed. The board models go before
    // the kernel they were built on.
    dsp.reset();
    panel.reset();
    for (const char *m : {"ofdmlink", "wavepump", "pinctl"}) {
        if (kernel->isLoaded(m)) {
            EXPECT_EQ(kernel->rmmod(m), 0) << m;
        }
    }
    // Any kernel log line containing "BUG" fails the test that produced it.
    for (const auto &line : kernel->log())
        EXPECT_EQ(line.text.find("BUG"), std::string::npos) << line.text;
    fpgaDevice.reset();
    dspBoard.reset();
    kernel.reset();
    signal(SIGIO, SIG_DFL);
}

void DspRig::program()
{
    // A header record, one S3 record of four bytes at 0x1000 and an S7 end record.
    board.write("/mnt/flash/vrl_fm.m0", "S00600004844521B\n" + s3Record(0x00001000, {1, 2, 3, 4}) +
                                            "S70500000000FA\n");
    ASSERT_EQ(dsp->devOpen(), 0);
    ASSERT_EQ(dsp->dspProgram("/mnt/flash/vrl_fm.m0"), 0);
    ASSERT_TRUE(dspBoard->firmware().running());
}

namespace {

bool waitFor(int fd, bool forReading, uint64_t limitMs)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    // The limit is split into seconds and microseconds, so 1500 ms becomes 1 s plus 500000 µs.
    timeval tv{static_cast<time_t>(limitMs / 1000), static_cast<suseconds_t>(limitMs % 1000 * 1000)};
    // Only one set is passed, so a result of 1 means the descriptor is ready. A timeout returns 0
    // and an error returns -1, and both give false.
    int n = select(fd + 1, forReading ? &set : nullptr, forReading ? nullptr : &set, nullptr, &tv);
    return n == 1;
}

} // namespace

bool DspRig::waitReadable(int fd, uint64_t limitMs)
{
    return waitFor(fd, true, limitMs);
}

bool DspRig::waitWritable(int fd, uint64_t limitMs)
{
    return waitFor(fd, false, limitMs);
}

int DspRig::runTool(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // A failed spawn, a failed wait or death by a signal all return -1. Otherwise the tool's own
    // exit code is returned.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string DspRig::syslogText()
{
    std::string text;
    for (const auto &e : host::syslogEntries())
        text += e.text + "\n";
    return text;
}

} // namespace dsptest
