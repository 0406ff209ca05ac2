// fpga_if's device layer on the simulated board: opening for each mode,
// the PFD time base across the counter's wrap, buffer depth, LEDs,
// watchdogs, asynchronous errors and the status block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "drivers/wavepump/test/ring_peer/ringpeer.h"
#include "hwif/test/fpga_board_rig.h"
#include "platform/host/syslog_capture.h"

namespace fpga_if_test {
namespace {

using host::test::BoardTest;

// The control words fpga_if wrote: FIFO Control writes other than the
// module's own read switching (which sets the hold bit 0x0200).
std::vector<uint16_t> controlWords(Rig &rig)
{
    // The rig keeps the writes in the order they were made, so comparing against a case's list
    // such as {0x0824, 0x0024} checks the order of the control words as well as their values.
    std::vector<uint16_t> words;
    for (uint16_t w : rig.writesTo(board::fpga::FIFO_CONTROL))
        if (!(w & 0x0200))
            words.push_back(w);
    return words;
}

// The tests only search this text for substrings, so other lines in the proc file can change
// without breaking them.
std::string procInfo(Rig &rig) { return rig.kernel.cat("/proc/fpga_info"); }

class FpgaIfDevice : public BoardTest {};

TEST_F(FpgaIfDevice, OpensForFmByRevision)
{
    struct Case {
        const char *name;
        uint16_t revision;
        unsigned char lvdsDriveSymbolStart;
        std::vector<uint16_t> words;
    };
    // The expected words show that revision 0x0210 with symbol start not driven differs from the
    // driven case only by bit 0x8000 in both words, and that 0x0207 writes no control word at all.
    const Case cases[] = {
        {"0x0207: no control word", 0x0207, 0, {}},
        {"0x0208", 0x0208, 0, {0x0824, 0x0024}},
        {"0x020f", 0x020f, 1, {0x0824, 0x0024}},
        {"0x0210, symbol start not driven", 0x0210, 0, {0x8824, 0x8024}},
        {"0x0210, symbol start driven", 0x0210, 1, {0x0824, 0x0024}},
    };
    // Each case builds a fresh Rig, so the write log and proc file start empty and no earlier
    // case's words leak into the comparison.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        board::FpgaParams params;
        params.revision = c.revision;
        Rig rig(params);
        rig.config.ferrowMode = FERROW_MODE_FM;
        rig.config.lvdsDriveSymbolStart = c.lvdsDriveSymbolStart;
        ASSERT_EQ(rig.dev.devOpen(), 0);
        EXPECT_EQ(controlWords(rig), c.words);
        // In FM both packet sizes on the proc line stay at 276480, whatever the revision or
        // symbol-start setting.
        EXPECT_NE(procInfo(rig).find(" ferrow_packet_size:  276480 276480\n"), std::string::npos);
        EXPECT_EQ(rig.dev.devClose(), 0);
    }
}

TEST_F(FpgaIfDevice, OpensForAmOnlyFromRevision0208)
{
    struct Case {
        const char *name;
        uint16_t revision;
        int factor;
        int result;
        int factorAfter;
        uint32_t packetSize;
        std::vector<uint16_t> words;
    };
    // The second packet size is 17280 times the factor that ends up in use: 17280, 34560 and 69120
    // for 1, 2 and 4. Factor 3 is raised to 4, so it also gives 69120. The refused open leaves
    // 276480 in place and writes no words.
    const Case cases[] = {
        {"0x0207 refused", 0x0207, 4, -1, 4, 276480, {}},
        {"factor 1", 0x0208, 1, 0, 1, 17280, {0x48f0, 0x40f0}},
        {"factor 2", 0x0210, 2, 0, 2, 34560, {0x48ec, 0x40ec}},
        {"factor 4", 0x0210, 4, 0, 4, 69120, {0x48e8, 0x40e8}},
        {"factor 3 becomes 4", 0x0210, 3, 0, 4, 69120, {0x48e8, 0x40e8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        board::FpgaParams params;
        params.revision = c.revision;
        Rig rig(params);
        rig.config.ferrowMode = FERROW_MODE_AM;
        rig.config.amInterpolationFactor = c.factor;
        // devOpen reports the refused revision and the corrected factor on stdout, so stdout is
        // captured around the call to check those messages.
        testing::internal::CaptureStdout();
        EXPECT_EQ(rig.dev.devOpen(), c.result);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rig.config.amInterpolationFactor, c.factorAfter);
        EXPECT_EQ(controlWords(rig), c.words);
        char size[64];
        snprintf(size, sizeof(size), " ferrow_packet_size:  276480 %u\n", c.packetSize);
        EXPECT_NE(procInfo(rig).find(size), std::string::npos) << procInfo(rig);
        // FERROW_SYSTEM_ERROR must be raised exactly when the open fails; a successful AM open
        // leaves it clear.
        EXPECT_EQ((rig.panel.getAlarms() & FERROW_SYSTEM_ERROR) != 0, c.result != 0);
        if (c.result != 0) {
            EXPECT_NE(out.find("FPGA revision must be greater than 0x0208 (actual 0x0207)\n"), std::string::npos);
        }
        if (c.factor == 3) {
            EXPECT_NE(out.find("Incorrect amInterpolationFactor of 3 -> setting to 4\n"), std::string::npos);
        }
    }
}

// A bare sim::Kernel has no FPGA driver loaded, so the device node cannot open. Calls made after
// that failed open must still return plainly: -1 for the packet count and event handling, and 0
// for the error query.
TEST_F(FpgaIfDevice, FailsToOpenWithoutItsDriver)
{
    sim::Kernel kernel;
    ferrow_config config(true);
    fpga_if dev("/dev/fpga_if");
    dev.setInterfaces(&config, nullptr, nullptr, nullptr, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dev.devOpen(), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to open FPGA interface device node: "),
              std::string::npos);
    EXPECT_EQ(dev.getFifoNumPkts(), -1);
    EXPECT_EQ(dev.asyncError(1), 0);
    EXPECT_EQ(dev.handleFpgaEvents(), -1);
}

// The 32-bit counter starts 16 counts before its wrap. 0xFFFFFFF0 + 0x20 = 0x1_00000010, so the
// low word reads 0x10 while the 64-bit value still grows by exactly 0x20.
TEST_F(FpgaIfDevice, ExtendsThePfdCounterAcrossItsWrap)
{
    board::FpgaParams params;
    params.pfdAtZero = 0xFFFFFFF0u;
    Rig rig(params);
    ASSERT_EQ(rig.dev.devOpen(), 0);
    const uint64_t before = rig.dev.getPfdCount();
    EXPECT_EQ(static_cast<uint32_t>(before), 0xFFFFFFF0u);
    // Two reads with no time between them must return the same value; the equal count must not be
    // taken as a full wrap.
    EXPECT_EQ(rig.dev.getPfdCount(), before);  // the same count is no wrap

    rig.kernel.advance(0x20 * kNsPerCount);
    const uint64_t after = rig.dev.getPfdCount();
    EXPECT_EQ(static_cast<uint32_t>(after), 0x00000010u);
    EXPECT_EQ(after - before, 0x20u);
    EXPECT_EQ(rig.dev.getPfdCount(), after);

    // Read at least once a wrap period (about 86 s), the count keeps going.
    for (int i = 0; i < 5; i++) {
        rig.kernel.advance(60 * kSecond);
        rig.dev.getPfdCount();
    }
    const uint64_t last = rig.dev.getPfdCount();
    EXPECT_EQ(last - after, 300 * kSecond / kNsPerCount);

    // Without the device there is no reading: the time base stands still
    // rather than taking a zero for a wrap.
    ASSERT_EQ(rig.dev.devClose(), 0);
    rig.kernel.advance(kSecond);
    EXPECT_EQ(rig.dev.getPfdCount(), last);
}

TEST_F(FpgaIfDevice, CountsTheSamplesInRingDmaAndFifo)
{
    Rig rig;
    ASSERT_EQ(rig.kernel.insmod("ringpeer.o"), 0);
    rig.config.ferrowMode = FERROW_MODE_FM;
    ASSERT_EQ(rig.dev.devOpen(), 0);
    // The node is made from the major number the loaded ringpeer module registered, so the test
    // reaches the ring through the simulated kernel.
    rig.kernel.mknod("/dev/ringpeer", static_cast<unsigned>(rig.kernel.majorOf(RINGPEER_NAME)), 0);
    const int peer = rig.kernel.open("/dev/ringpeer");
    ASSERT_GE(peer, 0);
    const int packet = 69120;

    // After a reset the ring holds its two fill packets.
    EXPECT_EQ(rig.dev.getBufferDepth(), 2 * packet);
    EXPECT_EQ(rig.dev.getFifoNumPkts(), 2);
    EXPECT_EQ(rig.dev.getHwFifoCount(), 0);

    // A commit starts the DMA: the FIFO fills and stops it part-way into
    // the first packet. Nothing is read out, so every sample still counts.
    unsigned int slot[2] = {0, 0};
    ASSERT_EQ(rig.kernel.ioctl(peer, RINGPEER_TAKE_SLOT, reinterpret_cast<unsigned long>(slot)), 0);
    ASSERT_EQ(rig.kernel.ioctl(peer, RINGPEER_COMMIT, 0), 0);
    rig.kernel.advance(50 * kMs);
    // After 50 ms the FIFO holds 8192 samples. With nothing read out, the depth counts the two
    // fill packets plus the committed one: 3 × 69120.
    EXPECT_EQ(rig.dev.getHwFifoCount(), 8192);
    EXPECT_EQ(rig.dev.getFifoNumPkts(), 3);
    EXPECT_EQ(rig.dev.getBufferDepth(), 3 * packet);

    // A slot the DSP side holds counts as a whole packet.
    ASSERT_EQ(rig.kernel.ioctl(peer, RINGPEER_TAKE_SLOT, reinterpret_cast<unsigned long>(slot)), 0);
    // Taking a second slot without committing it still adds a full packet, bringing the depth to 4
    // × 69120.
    EXPECT_EQ(rig.dev.getBufferDepth(), 4 * packet);
    rig.kernel.close(peer);
}

TEST_F(FpgaIfDevice, GivesTheBufferDepthInPacketsByMode)
{
    Rig rig;
    rig.config.ferrowMode = FERROW_MODE_FM;
    ASSERT_EQ(rig.dev.devOpen(), 0);
    // The depth is taken at a VCXO edge of a running loop: two fill packets.
    rig.dev.startPll(0, 0);
    // The loop must first produce a nonzero depth reading within one second of board time. Every
    // case below then reads that same measurement; only the configured mode changes between cases.
    ASSERT_TRUE(rig.runUntil([&] { return rig.dev.getCurrentBufferDepth() != 0.0f; }, kSecond));

    struct Case {
        const char *name;
        ferrowMode_t mode;
        float packets;
    };
    // AM at factor 4 expects four times the FM figure, and TransportFM reports 0.
    const Case cases[] = {
        {"FM", FERROW_MODE_FM, 2.0f},
        {"AM with factor 4", FERROW_MODE_AM, 8.0f},
        {"TransportFM", FERROW_MODE_TRANSPORT_FM, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rig.config.ferrowMode = c.mode;
        rig.config.amInterpolationFactor = 4;
        EXPECT_EQ(rig.dev.getCurrentBufferDepth(), c.packets);
    }
}

TEST_F(FpgaIfDevice, DrivesTheLedsOnlyInRelayModeAndOnlyOnChange)
{
    Rig rig;
    ASSERT_EQ(rig.dev.devOpen(), 0);
    // LED writes are counted from the number of TESTPOINTS writes already made at open, so the
    // writes devOpen makes are left out.
    const size_t atOpen = rig.writesTo(board::fpga::TESTPOINTS).size();

    rig.config.e2xTransportMode = 1;
    rig.dev.setLed0(1);
    rig.dev.setLed0(1);
    std::vector<uint16_t> w = rig.writesTo(board::fpga::TESTPOINTS);
    // In relay mode the first change writes two words, the drive-enable and then the LED state.
    // Repeating the same value writes nothing.
    ASSERT_EQ(w.size(), atOpen + 2);
    EXPECT_TRUE(w[atOpen] & 0x8000);        // the FPGA drives the LEDs
    EXPECT_FALSE(w[atOpen + 1] & 0x0080);   // LED 0 lit: its bit cleared
    rig.dev.setLed0(0);
    w = rig.writesTo(board::fpga::TESTPOINTS);
    ASSERT_EQ(w.size(), atOpen + 4);
    EXPECT_TRUE(w.back() & 0x0080);

    // Opening again forgets what was written.
    ASSERT_EQ(rig.dev.devOpen(), 0);
    rig.dev.setLed0(0);
    // After the reopen, setLed0(0) writes again even though 0 was the last value set, adding two
    // more writes for a total of six.
    EXPECT_EQ(rig.writesTo(board::fpga::TESTPOINTS).size(), atOpen + 6);

    rig.config.e2xTransportMode = 0;
    rig.dev.setLed0(1);
    w = rig.writesTo(board::fpga::TESTPOINTS);
    // Leaving relay mode takes one write with bit 0x8000 clear. After that, no setLed0 call writes
    // anything, whatever its value.
    ASSERT_EQ(w.size(), atOpen + 7);
    EXPECT_FALSE(w.back() & 0x8000);
    rig.dev.setLed0(1);
    rig.dev.setLed0(0);
    EXPECT_EQ(rig.writesTo(board::fpga::TESTPOINTS).size(), atOpen + 7);
}

TEST_F(FpgaIfDevice, SetsUpAndKicksWatchdogs)
{
    Rig rig;
    ASSERT_EQ(rig.dev.devOpen(), 0);
    rig.kernel.advance(1234 * kMs);
    // The counter is read before any timer is configured. Compare values are this count plus the
    // timeout, truncated to 16 bits; for example, a count of 10000 plus 60000 stores 4464.
    const uint16_t count = rig.model().read16(board::fpga::WDT_COUNT);

    rig.dev.setupWatchdog(1, 1, 2000, 0);
    rig.dev.setupWatchdog(0, 0, 0, 1);
    rig.dev.kickWatchdog(1);
    rig.dev.kickWatchdog(0);
    // Timer index 4 is rejected with -1. The checks below assume it wrote nothing that changed the
    // compare registers.
    EXPECT_EQ(rig.dev.setupWatchdog(4, 1, 100, 0), -1);

    // Timer 1's compare register sits 2 above timer 0's.
    const std::vector<uint16_t> t1 = rig.writesTo(board::fpga::WDT_COMPARE0 + 2);
    const std::vector<uint16_t> t0 = rig.writesTo(board::fpga::WDT_COMPARE0);
    ASSERT_GE(t1.size(), 2u);
    ASSERT_GE(t0.size(), 2u);
    EXPECT_EQ(t1.back(), static_cast<uint16_t>(count + 2000));
    // Disabling kicks with 60000 first and remembers 0.
    EXPECT_EQ(t0[t0.size() - 2], static_cast<uint16_t>(count + 60000));
    EXPECT_EQ(t0.back(), count);
    const uint16_t control = rig.model().read16(board::fpga::WDT_CONTROL);
    EXPECT_TRUE(control & (0x08 >> 1));   // timer 1 enabled
    EXPECT_FALSE(control & 0x08);         // timer 0 disabled
    EXPECT_TRUE(control & 0x80);          // timer 0 in mode 1
}

TEST_F(FpgaIfDevice, ReportsAFifoUnderflowOnlyWhenAsked)
{
    Rig rig;
    ASSERT_EQ(rig.dev.devOpen(), 0);
    // A good FIFO level arms the empty interrupt, which then records the
    // underflow in the module's error word.
    rig.fpga.inject(board::fpga::INT_FIFO_LEVEL_LOW);
    rig.kernel.advance(kMs);
    rig.fpga.inject(board::fpga::INT_FIFO_EMPTY);
    rig.kernel.advance(kMs);

    testing::internal::CaptureStdout();
    // asyncError(0) must neither report the recorded underflow nor print anything.
    EXPECT_EQ(rig.dev.asyncError(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    rig.fpga.inject(board::fpga::INT_FIFO_LEVEL_LOW);
    rig.kernel.advance(kMs);
    rig.fpga.inject(board::fpga::INT_FIFO_EMPTY);
    rig.kernel.advance(kMs);
    host::clearSyslog();
    testing::internal::CaptureStdout();
    // When asked with 1, the error is reported once on stdout and as two syslog entries. The next
    // call returns 0 because the error word was cleared by the read.
    EXPECT_EQ(rig.dev.asyncError(1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR in fpga_if::asyncError(): Detected FPGA_ASYNC_FIFO_UF_ERR\n");
    EXPECT_EQ(host::syslogEntries().size(), 2u);
    EXPECT_EQ(rig.dev.asyncError(1), 0);  // read and cleared
}

TEST_F(FpgaIfDevice, WritesItsStatusBlockWithinTheBuffer)
{
    Rig rig;
    ASSERT_EQ(rig.dev.devOpen(), 0);
    char full[2048];
    const int length = rig.dev.getStatus(full, sizeof(full));
    // getStatus returns the length of the text it wrote, not counting the terminator.
    EXPECT_EQ(length, static_cast<int>(strlen(full)));
    const std::string text(full);
    EXPECT_EQ(text.rfind("FPGA Interface Status:\n  FPGA Version:                0x0210\n", 0), 0u);
    EXPECT_NE(text.find("  Nominal buffer depth:        5.00\tpackets\n"), std::string::npos);
    EXPECT_NE(text.find("  Packets in FIFO:             2\n"), std::string::npos);
    EXPECT_NE(text.find("  Available clocking:          10MHz off 1PPS off 0.673Hz off\n"), std::string::npos);
    EXPECT_NE(text.find("  Active driven clock:         External 10 Mhz\n"), std::string::npos);
    EXPECT_NE(text.find("  DPLL State:                  stopped\n"), std::string::npos);
    EXPECT_NE(text.find("  Last DAC value:              0 in sync\n"), std::string::npos);
    EXPECT_NE(text.find("  Sync status:                 incomplete\n"), std::string::npos);

    // For every buffer size, the result is shorter than the size, is terminated at its end, leaves
    // the byte at index size untouched, and is a prefix of the full text. At size == length the
    // text loses its last character; at length + 1 it fits whole.
    for (int size : {1, 10, 100, length, length + 1}) {
        SCOPED_TRACE(size);
        char small[2048];
        memset(small, 'X', sizeof(small));
        const int n = rig.dev.getStatus(small, size);
        EXPECT_LT(n, size);
        EXPECT_EQ(small[n], '\0');
        EXPECT_EQ(small[size], 'X');
        EXPECT_EQ(std::string(small), text.substr(0, static_cast<size_t>(n)));
    }
}

} // namespace
} // namespace fpga_if_test
