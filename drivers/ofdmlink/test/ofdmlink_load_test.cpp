// Loading the module: the probe, the windows, the external-memory set-up,
// /proc/dsp_info, and clean failures.
#include "dsp_rig.h"

namespace ofdmlink_test {
namespace {

using board::DspPci;

// Nothing is loaded in SetUp, so each test loads the modules itself.
class LoadTest : public BoardFixture {};

TEST_F(LoadTest, ProbeSetsUpExternalMemoryInOrderAndPrintsOnlyTheAudioMajor) {
    ASSERT_EQ(loadModules(), 0);
    // These are the register writes expected during the probe, in order. The test demands exactly
    // these nine and no others.
    const struct { uint32_t offset, value; } setup[] = {
        {0x000000, 0x000120FC}, {0x000008, 0xFFFFFFDF}, {0x000004, 0xFFFFFFDF},
        {0x000010, 0xFFFFFF4F}, {0x000018, 0x5722A000}, {0x00001C, 0x000005DC},
        {0x000020, 0x0015155B}, {0x000050, 0x00000022}, {0x280000, 0x0001307C},
    };
    const auto &writes = dsp->dsp().regWrites();
    ASSERT_EQ(writes.size(), std::size(setup));
    for (size_t i = 0; i < writes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(writes[i].offset, setup[i].offset);
        EXPECT_EQ(writes[i].value, setup[i].value);
    }

    // At trace level 0 the load says only where the audio device is.
    std::vector<std::string> ours;
    // Lines with "major" or "ERROR" are the load's own messages; exactly one is allowed, the audio
    // major.
    for (const auto &line : kernel->log())
        if (line.text.find("major") != std::string::npos || line.text.find("ERROR") != std::string::npos)
            ours.push_back(line.text);
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0], "audio_major == " + std::to_string(audioMajor));
    EXPECT_NE(dspMajor, audioMajor);
}

TEST_F(LoadTest, ProcEntryShowsTheRegistersAndTheAudioRing) {
    ASSERT_EQ(loadModules(), 0);
    ASSERT_GE(openDsp(), 0);
    ASSERT_EQ(ioctl(DSP_IOCTL_PROG_START, 0), 0);
    const std::string text = procText();
    // Open Count is 1 because of the single openDsp above. The registers are shown as they stand
    // right after PROG_START.
    const std::string expected =
        "TI DSP Proc Entry\n"
        " Major: " + std::to_string(dspMajor) + " Minor: 0\n"
        " Open Count: 1\n"
        "HSR:  0x00000004\n"
        "HDCR: 0x00000000\n"
        "DSPP: 0x00000204\n"
        "MPS Decoded Audio:\n"
        " audio_opened      0\n"
        " audio_wptr        0\n"
        " audio_rptr        0\n"
        " audio_bytes       0\n"
        " audio_buffer      0x00000000\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(procText(), expected);  // every read formats the whole text again
}

TEST_F(LoadTest, LoadFailsCleanly) {
    struct Case {
        const char *name;
        sim::Kernel::Fault fault;
        unsigned skip;
        int rc;
    };
    // skip is how many calls succeed before the fault hits, so "last window" with skip 2 fails
    // only after two windows were mapped and must unmap them.
    const Case cases[] = {
        {"record allocation", sim::Kernel::Fault::Kmalloc, 0, -ENOMEM},
        {"first window", sim::Kernel::Fault::Ioremap, 0, -ENODEV},
        {"last window", sim::Kernel::Fault::Ioremap, 2, -ENODEV},
        {"device registration", sim::Kernel::Fault::RegisterChrdev, 0, -EBUSY},
    };
    ASSERT_EQ(kernel->insmod("pinctl.o"), 0);
    ASSERT_EQ(kernel->insmod("wavepump.o"), 0);
    // Counts are taken after the helper modules load, so only ofdmlink's own leftovers would
    // change them.
    const size_t allocations = kernel->liveAllocations();
    const size_t mappings = kernel->liveMappings();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kernel->injectFault(c.fault, c.skip, 1);
        EXPECT_EQ(kernel->insmod("ofdmlink.o"), c.rc);
        // Faults are cleared after each attempt so the next case, and the final load, start
        // without leftovers.
        kernel->clearFaults();
        EXPECT_FALSE(kernel->isLoaded("ofdmlink"));
        EXPECT_EQ(kernel->liveAllocations(), allocations);
        EXPECT_EQ(kernel->liveMappings(), mappings);
        // A failed load must leave no /proc/dsp_info behind.
        EXPECT_TRUE(kernel->cat("/proc/dsp_info").empty());
    }
    // And then it loads.
    EXPECT_EQ(kernel->insmod("ofdmlink.o"), 0);
}

class EmptyBusTest : public BoardFixture {
protected:
    // The board is built without the DSP, so the helper modules load but the probe finds nothing.
    EmptyBusTest() : BoardFixture(withoutDsp()) {}
    static Options withoutDsp() {
        Options o;
        o.dspOnBus = false;
        return o;
    }
};

TEST_F(EmptyBusTest, NoDspOnTheBusFailsWithNoDevice) {
    ASSERT_EQ(kernel->insmod("pinctl.o"), 0);
    ASSERT_EQ(kernel->insmod("wavepump.o"), 0);
    EXPECT_EQ(kernel->insmod("ofdmlink.o"), -ENODEV);
    EXPECT_TRUE(kernel->logContains("ERROR: no PCI devices are present."));
}

TEST_F(LoadTest, UnloadReleasesEverything) {
    const size_t allocations = kernel->liveAllocations();
    const size_t mappings = kernel->liveMappings();
    ASSERT_EQ(kernel->insmod("pinctl.o"), 0);
    ASSERT_EQ(kernel->insmod("wavepump.o"), 0);
    // These are the baselines after the helpers load: unloading ofdmlink must return to them
    // exactly.
    const size_t withRing = kernel->liveAllocations();
    const size_t withRingMaps = kernel->liveMappings();
    ASSERT_EQ(kernel->insmod("ofdmlink.o"), 0);
    ASSERT_EQ(kernel->rmmod("ofdmlink"), 0);
    EXPECT_EQ(kernel->liveAllocations(), withRing);
    EXPECT_EQ(kernel->liveMappings(), withRingMaps);
    (void)allocations;
    (void)mappings;
}

}  // namespace
}  // namespace ofdmlink_test
