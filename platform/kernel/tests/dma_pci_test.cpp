// The kernel's 4xx DMA calls and PCI calls, used by a module, on the
// processor's DMA controller and a PCI device with a banked memory window.
#include "platform/kernel/sim_dma4xx.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/kernel/tests/kdma.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Test peripheral that takes at most room bytes per accept call and lowers room by what it took,
// so a transfer stalls once room reaches zero.
class Fifo : public sim::DmaPeripheral {
public:
    uint32_t room = 0;
    std::vector<uint8_t> got;
    uint32_t accept(const uint8_t *data, uint32_t bytes, unsigned width) override
    {
        // Checks the width the controller passes for the to-device set-up that kdma's start builds
        // for channel 0.
        EXPECT_EQ(width, 2u);
        const uint32_t n = std::min(room, bytes);
        got.insert(got.end(), data, data + n);
        room -= n;
        return n;
    }
};

class KdmaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(k.insmod("kdma.o"), 0) << k.logText();
        k.mknod("/dev/kdma", static_cast<unsigned>(k.majorOf(KDMA_DEVICE_NAME)), 0);
        fd = k.open("/dev/kdma");
        ASSERT_GE(fd, 0);
    }
    sim::Kernel k;
    int fd = -1;
};

TEST_F(KdmaTest, MemoryToMemoryCopyEndsWithItsInterrupt)
{
    // 0x20000 bytes cover both the source at 0x100000 and the destination 0x10000 above it, which
    // is why ram + 0x10000 is the copy's target below.
    uint8_t *ram = k.board().memory(0x100000, 0x20000);
    // The byte pattern (i * 13, truncated) differs from byte to byte, so a short or shifted copy
    // fails the memcmp.
    for (int i = 0; i < 0x8000; ++i)
        ram[i] = static_cast<uint8_t>(i * 13);
    kdma_copy c{0x100000, 0x110000, 0x8000};
    ASSERT_EQ(k.ioctl(fd, KDMA_IOCTL_COPY, reinterpret_cast<unsigned long>(&c)), 0);
    // The ioctl only starts channel 3; the bytes move in board time, so the channel is still busy
    // right after it returns.
    EXPECT_TRUE(k.dma().busy(3));
    // At 10 ns a byte, 0x8000 bytes take 327,680 ns, which is the endNs checked below.
    k.advance(0x8000 * 10);   // 100 MB/s
    EXPECT_EQ(memcmp(ram, ram + 0x10000, 0x8000), 0);
    EXPECT_TRUE(k.logContains("dma done channel 3 status 0x11000000 residue 0"));
    // done_isr's write to DCRN_DMASR is what lets this line drop; if the status bits stayed set
    // the line would stay high.
    EXPECT_FALSE(k.board().line(8));   // the handler cleared the status
    ASSERT_EQ(k.dma().transfers().size(), 1u);
    EXPECT_EQ(k.dma().transfers()[0].endNs, 0x8000u * 10);
}

TEST_F(KdmaTest, MemoryToPeripheralFollowsThePeripheralsRoom)
{
    Fifo fifo;
    // Channel 0 is the one KDMA_IOCTL_TO_DEVICE starts.
    k.dma().attach(0, &fifo);
    uint8_t *ram = k.board().memory(0x01e00000, 1000);
    for (int i = 0; i < 1000; ++i)
        ram[i] = static_cast<uint8_t>(i);
    // With room 400 the first accept takes 400 of the 1000 bytes, leaving the residue of 600 read
    // back below.
    fifo.room = 400;
    // The destination is ignored: start sets no destination address for a to-device transfer.
    kdma_copy c{0x01e00000, 0, 1000};
    ASSERT_EQ(k.ioctl(fd, KDMA_IOCTL_TO_DEVICE, reinterpret_cast<unsigned long>(&c)), 0);
    uint32_t st[2] = {};
    ASSERT_EQ(k.ioctl(fd, KDMA_IOCTL_STATUS, reinterpret_cast<unsigned long>(st)), 0);
    EXPECT_EQ(st[1], 600u);            // residue in bytes
    EXPECT_TRUE(st[0] & 0x00000800u);  // channel 0 busy
    // One microsecond later the peripheral frees room and asks channel 0 again, so the remaining
    // 600 bytes go out.
    k.board().schedule(k.now() + 1000, [&] {
        fifo.room = 1000;
        k.dma().request(0);
    });
    k.advance(1000);
    EXPECT_EQ(fifo.got.size(), 1000u);
    EXPECT_EQ(memcmp(fifo.got.data(), ram, 1000), 0);
    EXPECT_TRUE(k.logContains("dma done channel 0 status 0x88000000 residue 0"));
}

TEST_F(KdmaTest, CountAboveTheChannelsLimitIsRefused)
{
    // The ioctl returns ppc4xx_set_dma_count's status unchanged, so 0 here means the count was
    // accepted.
    EXPECT_EQ(k.ioctl(fd, KDMA_IOCTL_BIG_COUNT, 65535), 0);
    EXPECT_EQ(k.ioctl(fd, KDMA_IOCTL_BIG_COUNT, 65536), 7);   // DMA_STATUS_GENERAL_ERROR
    // The refused count leaves channel 3 with the earlier 65535.
    EXPECT_EQ(k.dma().count(3), 65535u);
}

TEST_F(KdmaTest, ProbeFindsThePciDeviceAndReachesItsWindows)
{
    class Regs : public sim::RegisterBlock {
    public:
        uint32_t written = 0;
        // Offset 0 is the word probe reads with in_le32; offset 4 is where KDMA_IOCTL_PCI_WRITE
        // stores.
        uint32_t read(uint32_t off, unsigned) override { return off == 0 ? 0xCAFE0001u : 0; }
        void write(uint32_t off, unsigned, uint32_t v) override
        {
            if (off == 4)
                written = v;
        }
    } regs;
    sim::PciFunction fn(KDMA_PCI_VENDOR, KDMA_PCI_DEVICE, 3);
    // BAR 0 is a 4 MB memory range; BAR 1 is a 16-byte I/O range.
    fn.setResource(0, {0x40000000u, 0x403FFFFFu, false});
    fn.setResource(1, {0x1000u, 0x100Fu, true});
    sim::Board &b = k.board();
    // Four banks share the one address range; select decides which bank a read sees.
    sim::MemoryWindow &window = b.mapMemoryWindow(0x40000000u, 0x400000u, 4, "window");
    // Probe maps BAR 1 at its start plus _IO_BASE, so the registers sit at the I/O base plus
    // 0x1000 and are little-endian to match in_le32.
    b.mapRegisters(sim::PciFunction::kPciIoBase + 0x1000u, 0x10, sim::Endian::Little, &regs, "regs");
    b.addPciFunction(&fn);
    window.bank(2)[0] = 0x5A;
    window.select(2);

    uint32_t w[6] = {};
    ASSERT_EQ(k.ioctl(fd, KDMA_IOCTL_PROBE, reinterpret_cast<unsigned long>(w)), 0);
    EXPECT_EQ(w[0], KDMA_PCI_VENDOR);
    EXPECT_EQ(w[1], KDMA_PCI_DEVICE);
    EXPECT_EQ(w[2], 3u);
    EXPECT_EQ(w[3], 0x40000000u);
    EXPECT_EQ(w[4], 0xCAFE0001u);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(&w[5])[0], 0x5Au);   // the window's first byte
    EXPECT_TRUE(fn.enabled());
    EXPECT_EQ(k.ioctl(fd, KDMA_IOCTL_PCI_WRITE, 0x01020304u), 0);
    EXPECT_EQ(regs.written, 0x01020304u);

    // The module's mapping stays; the bank behind it changes.
    window.select(1);
    // Probe maps the window only while mem_window is zero, so the second probe reads through the
    // old mapping and sees bank 1.
    window.bank(1)[0] = 0x11;
    EXPECT_EQ(k.ioctl(fd, KDMA_IOCTL_PROBE, reinterpret_cast<unsigned long>(w)), 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(&w[5])[0], 0x11u);
    EXPECT_EQ(window.bank(2)[0], 0x5A);
    // The open descriptor keeps the module in use.
    EXPECT_EQ(k.rmmod("kdma"), -EBUSY);
    k.close(fd);
    EXPECT_EQ(k.rmmod("kdma"), 0);
    // cleanup_module unmaps both windows that probe mapped.
    EXPECT_EQ(k.liveMappings(), 0u);
}

// No PCI function is added, so probe finds no device.
TEST(KdmaProbe, NoPciDeviceIsNoDevice)
{
    sim::Kernel k;
    ASSERT_EQ(k.insmod("kdma.o"), 0);
    k.mknod("/dev/kdma", static_cast<unsigned>(k.majorOf(KDMA_DEVICE_NAME)), 0);
    const int fd = k.open("/dev/kdma");
    uint32_t w[6];
    EXPECT_EQ(k.ioctl(fd, KDMA_IOCTL_PROBE, reinterpret_cast<unsigned long>(w)), -ENODEV);
}

} // namespace
