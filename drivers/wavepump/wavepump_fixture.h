// A powered-on board with the FPGA model, pinctl and wavepump loaded, the
// node /dev/fpga_if made, and the ring test peer at hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fpga_device.h"
#include <gtest/gtest.h>

#include "platform/kernel/sim_dma4xx.h"
#include "platform/kernel/sim_gpio4xx.h"
#include "platform/kernel/sim_kernel.h"
#include "ring_peer/ringpeer.h"
#include "wavepump.h"

namespace wavepump_test {

const uint64_t kMs = 1000000ull;
const uint64_t kSecond = 1000000000ull;
const uint32_t kFmPacket = 276480;
const uint32_t kRingBase = 0x01e00000u;

struct Rig {
    sim::Kernel kernel;
    board::FpgaDevice fpga;
    int loadResult = 0;
    int fd = -1;
    int peer = -1;

    explicit Rig(const std::vector<std::string> &params = {}, const board::FpgaParams &fp = board::FpgaParams(),
                 const sim::KernelOptions &ko = sim::KernelOptions())
        : kernel(ko), fpga(kernel, fp) {
        kernel.insmod("pinctl.o");
        loadResult = kernel.insmod("wavepump.o", params);
        if (loadResult == 0) kernel.mknod("/dev/fpga_if", static_cast<unsigned>(kernel.majorOf("FPGA Driver")), 0);
    }

    // The kernel reports a module's misuse of it (sleeping with interrupts
    // off, a line that stays high, ...) as "BUG:" lines.
    ~Rig() { EXPECT_FALSE(kernel.logContains("BUG:")) << kernel.logText(); }

    int open() { return fd = kernel.open("/dev/fpga_if"); }
    int ioctl(uint32_t cmd, unsigned long arg = 0) { return kernel.ioctl(fd, cmd, arg); }
    uint32_t get(uint32_t cmd) {
        uint32_t v = 0xdeadbeef;
        kernel.ioctl(fd, cmd, reinterpret_cast<unsigned long>(&v));
        return v;
    }
    uint16_t reg(uint32_t off) {
        fpga.sync();
        return fpga.model().reg(off);
    }
    uint16_t readReg(uint32_t off) {
        fpga.sync();
        return fpga.model().read16(off);
    }

    // The ring peer: takes the write slot, fills it with numbered samples,
    // commits it (or asks for a repeat).
    void loadPeer() {
        kernel.insmod("ringpeer.o");
        kernel.mknod("/dev/ringpeer", static_cast<unsigned>(kernel.majorOf(RINGPEER_NAME)), 0);
        peer = kernel.open("/dev/ringpeer");
    }
    int takeSlot(uint32_t *phys = nullptr) {
        unsigned int out[2] = {0, 0};
        const int rc = kernel.ioctl(peer, RINGPEER_TAKE_SLOT, reinterpret_cast<unsigned long>(out));
        if (phys) *phys = out[0];
        return rc;
    }
    int writePacket(uint32_t first, uint32_t bytes) {
        const int rc = takeSlot();
        if (rc) return rc;
        unsigned int req[2] = {first, bytes};
        kernel.ioctl(peer, RINGPEER_FILL, reinterpret_cast<unsigned long>(req));
        return kernel.ioctl(peer, RINGPEER_COMMIT, 0);
    }
    int repeat() { return kernel.ioctl(peer, RINGPEER_REPEAT, 0); }

    // Samples as the FIFO took them: the two 16-bit units of each.
    std::vector<uint32_t> entered() {
        fpga.sync();
        std::vector<uint32_t> out;
        for (const board::SampleRecord &r : fpga.model().fifo().entered())
            out.push_back((uint32_t(r.first) << 16) | r.second);
        return out;
    }

    std::vector<fpga_info_t> readEvents(size_t count = 16 * sizeof(fpga_info_t)) {
        std::vector<fpga_info_t> recs(count / sizeof(fpga_info_t) + 1);
        const long n = kernel.read(fd, recs.data(), count);
        recs.resize(n > 0 ? static_cast<size_t>(n) / sizeof(fpga_info_t) : 0);
        return recs;
    }
};

}  // namespace wavepump_test
