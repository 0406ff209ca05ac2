/*
 * Sets up a simulated board for each test. SetUp builds the kernel model, then the DSP and FPGA
 * models on it as the flags ask. loadModules inserts the three modules and makes the two device
 * nodes from the registered majors. openDsp, program, sendCommand, waitReadable and readResponse
 * then act out a daemon's exchange over fd. TearDown undoes it all in reverse and fails the test
 * on any BUG line in the kernel log.
 */
#include "ofdmlink_fixture.h"

#include <csignal>
#include <cstdio>

namespace ofdmlink_test {

using namespace board::dsp;

void BoardFixture::SetUp() {
    // The kernel comes first because both board models are built on a reference to it.
    kernel = std::make_unique<sim::Kernel>();
    if (dspOnBus) dsp = std::make_unique<board::DspBoard>(*kernel, windowMapping);
    if (fpgaOnBus) fpgaDevice = std::make_unique<board::FpgaDevice>(*kernel);
}

void BoardFixture::TearDown() {
    if (fd >= 0) kernel->close(fd);
    if (fpgaFd >= 0) kernel->close(fpgaFd);
    // Unloads in the reverse of load order, so ofdmlink goes before the modules loaded ahead of
    // it.
    for (const char *m : {"ofdmlink", "wavepump", "pinctl"}) {
        if (kernel->isLoaded(m)) {
            EXPECT_EQ(kernel->rmmod(m), 0) << m;
        }
    }
    // Whatever the test did, the kernel saw no misuse: nothing slept with
    // interrupts off, no line stayed high, nothing outlived the module.
    for (const auto &line : kernel->log())
        EXPECT_EQ(line.text.find("BUG"), std::string::npos) << line.text;
    // Models go before the kernel they were built on, the reverse of SetUp.
    fpgaDevice.reset();
    dsp.reset();
    kernel.reset();
}

int BoardFixture::loadModules() {
    // Returns -1 if either helper module fails, and ofdmlink's own code if it fails, before any
    // device node is made.
    if (kernel->insmod("pinctl.o") != 0) return -1;
    if (kernel->insmod("wavepump.o") != 0) return -1;
    const int rc = kernel->insmod("ofdmlink.o");
    if (rc != 0) return rc;
    // Both devices carry the module's name: the first is the DSP, the second the audio.
    for (const auto &d : kernel->charDevices()) {
        if (d.name != "DSP Driver") continue;
        // The first DSP Driver entry becomes dspMajor; any later one overwrites audioMajor.
        if (dspMajor < 0)
            dspMajor = int(d.major);
        else
            audioMajor = int(d.major);
    }
    kernel->mknod("/dev/dsp_if", dspMajor, 0);
    kernel->mknod("/dev/mps_audio", audioMajor, 0);
    return 0;
}

int BoardFixture::openDsp() {
    fd = kernel->open("/dev/dsp_if");
    if (fd < 0) return fd;
    kernel->setOwner(fd, sim::Kernel::currentProcess());
    kernel->setAsync(fd, true);
    return fd;
}

void BoardFixture::program() {
    // Being inside a void helper, a failed ASSERT leaves only this helper, so callers go on after
    // a failed step.
    ASSERT_EQ(ioctl(DSP_IOCTL_PROG_START, 0), 0);
    ASSERT_EQ(ioctl(DSP_IOCTL_SET_PROG_ADDR, 0x00000000), 0);
    const uint8_t image[4] = {0xde, 0xad, 0xbe, 0xef};
    ASSERT_EQ(kernel->write(fd, image, sizeof image), 4);
    ASSERT_EQ(ioctl(DSP_IOCTL_PROG_DONE), 0);
    ASSERT_TRUE(dsp->firmware().running());
}

void BoardFixture::sendCommand(uint32_t seq, uint32_t type, const std::vector<uint8_t> &payload) {
    const auto head = dspHeader(seq, type, uint32_t(payload.size()));
    ASSERT_EQ(kernel->write(fd, head.data(), head.size()), long(head.size()));
    // Payload goes out in writes of at most 4000 bytes: 9000 bytes become 4000, 4000 and 1000.
    for (size_t at = 0; at < payload.size(); at += 4000) {
        const size_t n = std::min<size_t>(4000, payload.size() - at);
        ASSERT_EQ(kernel->write(fd, payload.data() + at, n), long(n));
    }
    ASSERT_EQ(ioctl(DSP_IOCTL_SEND_CMD), 0);
}

bool BoardFixture::waitReadable(uint64_t limitNs) {
    std::vector<int> masks;
    // True only if exactly this one fd came back ready with both the POLLIN and RDNORM bits set.
    return kernel->pollWait({fd}, &masks, limitNs) == 1 && (masks[0] & kReadable) == kReadable;
}

bool BoardFixture::exchange(uint32_t seq, uint32_t type, const std::vector<uint8_t> &payload) {
    sendCommand(seq, type, payload);
    return waitReadable();
}

std::vector<uint8_t> BoardFixture::readResponse(size_t n) {
    std::vector<uint8_t> out(n);
    size_t got = 0;
    while (got < n) {
        const long r = kernel->read(fd, out.data() + got, std::min<size_t>(4000, n - got));
        // Stops on end of data or an error, and the result is cut to what arrived, so callers must
        // check its size.
        if (r <= 0) break;
        got += size_t(r);
    }
    out.resize(got);
    return out;
}

unsigned BoardFixture::asyncErrors() {
    // Starts at all ones, so an ioctl that writes nothing reads back as 0xFFFFFFFF, not as "no
    // errors".
    uint32_t word = 0xFFFFFFFF;
    EXPECT_EQ(ioctl(DSP_IOCTL_GET_ASYNC_ERR, reinterpret_cast<unsigned long>(&word)), 0);
    return word;
}

size_t BoardFixture::sigios() {
    size_t n = 0;
    for (const auto &s : kernel->takeSignals())
        if (s.signo == SIGIO && s.band == 1 /* POLL_IN */) ++n;
    return n;
}

}  // namespace ofdmlink_test
