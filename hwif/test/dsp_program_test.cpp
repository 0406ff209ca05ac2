// The S-record loader on the simulated board: images made by GNU objcopy
// and srec_cat land in the DSP's memory exactly as objcopy reads them back,
// and every broken image leaves the DSP in reset with SYSTEM ERROR raised.
#include "hwif/test/dsp_rig.h"

#include <fstream>
#include <iterator>

namespace dsptest {
namespace {

// Each byte is bits 16 to 23 of a linear congruential state that advances once per byte, so a
// given seed always yields the same bytes.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> out(n);
    for (auto &b : out) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    return out;
}

// If the file cannot be opened, the result is an empty vector, which then fails the caller's
// comparison.
std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class DspProgramTest : public DspRig {
protected:
    void SetUp() override
    {
        DspRig::SetUp();
        ASSERT_EQ(dsp->devOpen(), 0);
    }

    // Reads the board model's memory directly rather than going through the driver, so checks see
    // exactly what landed.
    std::vector<uint8_t> dspMemory(uint32_t address, size_t n)
    {
        std::vector<uint8_t> out(n);
        dspBoard->dsp().memory().read(address, out.data(), n);
        return out;
    }

    // The image at the board path, as objcopy reads it back: the bytes from
    // its lowest address on.
    std::vector<uint8_t> objcopyBinaryOf(const std::string &boardPath)
    {
        // objcopy writes the bytes from the image's lowest address onward. Comparing with
        // dspMemory(c.address) therefore relies on c.address being that lowest address.
        const std::string back = board.file("/tmp/back.bin");
        EXPECT_EQ(runTool({"objcopy", "-I", "srec", "-O", "binary", board.file(boardPath), back}), 0);
        return readFile(back);
    }

    void expectRefused(const std::string &image, const char *why)
    {
        SCOPED_TRACE(why);
        // Starts a good image first, so the firmware-not-running check shows that a refused load
        // stops the DSP rather than leaving the old image running.
        program();
        board.write("/tmp/bad.m0", image);
        // Clears every alarm bit, so any SYSTEM ERROR seen afterwards came from this load.
        panel->clearAlarm(0xFF);
        EXPECT_EQ(dsp->dspProgram("/tmp/bad.m0"), -1);
        EXPECT_EQ(panel->getAlarms() & FERROW_SYSTEM_ERROR, FERROW_SYSTEM_ERROR);
        EXPECT_FALSE(dspBoard->firmware().running()) << "a partial image is never started";
        // why serves both as the trace label and as text that the refusal must have logged.
        EXPECT_NE(syslogText().find(why), std::string::npos) << syslogText();
    }
};

TEST_F(DspProgramTest, ImagesFromStandardToolsLandAsObjcopyReadsThemBack)
{
    struct Case {
        const char *name;
        size_t size;
        uint32_t address;
        std::vector<std::string> tool; // arguments between input and output
        bool srecCat;
    };
    // The cases cover S1, S2 and S3 address widths and page crossings. For example, 0x3FF800 +
    // 6000 ends at 0x400F70, past 0x400000. The 9001-byte image is 2250 four-byte words plus one
    // byte.
    const Case cases[] = {
        {"S1 records, default length", 5000, 0, {}, false},
        {"S2 records of 37 bytes, a partial last word", 9001, 0x123456,
         {"--change-addresses", "0x123456", "--srec-len", "37"}, false},
        {"S3 records of 16 bytes", 8192, 0x1000, {"--srec-forceS3", "--srec-len", "16", "--change-addresses", "0x1000"},
         false},
        {"S2 across the 4 MB page", 6000, 0x3FF800, {"--change-addresses", "0x3FF800"}, false},
        {"S3 across a page at an odd address", 7777, 0xBFFFF3,
         {"--srec-forceS3", "--srec-len", "251", "--change-addresses", "0xBFFFF3"}, false},
        {"srec_cat, 27-byte records across a page", 12345, 0x7FF000, {"-offset", "0x7FF000"}, true},
    };
    // Each case gets its own seed, so no two cases load the same bytes.
    uint32_t seed = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> data = randomBytes(c.size, seed++);
        const std::string bin = board.file("/tmp/image.bin");
        {
            std::ofstream out(bin, std::ios::binary);
            out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
        }
        const std::string srec = board.file("/tmp/image.m0");
        std::vector<std::string> argv;
        if (c.srecCat) {
            argv = {"srec_cat", bin, "-binary"};
            argv.insert(argv.end(), c.tool.begin(), c.tool.end());
            argv.insert(argv.end(), {"-o", srec, "-Motorola", "-Output_Block_Size", "27"});
        } else {
            argv = {"objcopy", "-I", "binary", "-O", "srec"};
            argv.insert(argv.end(), c.tool.begin(), c.tool.end());
            argv.insert(argv.end(), {bin, srec});
        }
        ASSERT_EQ(runTool(argv), 0);

        // The daemon is given the board path, while the tools are given board.file's host path to
        // the same file.
        EXPECT_EQ(dsp->dspProgram("/tmp/image.m0"), 0);
        EXPECT_TRUE(dspBoard->firmware().running());
        const std::vector<uint8_t> expected = objcopyBinaryOf("/tmp/image.m0");
        // Checking the tools against the source data first keeps a disagreement between the tools
        // from being blamed on the loader. ASSERT also ends the loop.
        ASSERT_EQ(expected, data) << "the tools agree on the image";
        EXPECT_EQ(dspMemory(c.address, expected.size()), expected);
        EXPECT_EQ(panel->getAlarms(), 0);
    }
}

TEST_F(DspProgramTest, LowerAndUpperCaseDigitsAndSkippedRecordsLoadAlike)
{
    // The S0 and S5 records carry no data. The two S3 records fill 0x2000 to 0x2006, leaving
    // 0x2007 at zero.
    std::string upper = "S00600004844521B\n" + s3Record(0x2000, {0xAB, 0xCD, 0xEF, 0x01, 0x23}) + "S5030001FB\n" +
                        s3Record(0x2005, {0x45, 0x67}) + "S70500000000FA";
    std::string lower = upper;
    // Only A to F are lowered, so the record letter S stays upper case and only the hex digits
    // change.
    for (char &ch : lower)
        if (ch >= 'A' && ch <= 'F')
            ch = char(ch - 'A' + 'a');
    for (const std::string &image : {upper, lower}) {
        board.write("/tmp/case.m0", image);
        // Zeroing the memory first keeps the second image from passing on what the first one left
        // behind.
        dspBoard->dsp().memory().write(0x2000, std::vector<uint8_t>(8, 0).data(), 8);
        EXPECT_EQ(dsp->dspProgram("/tmp/case.m0"), 0);
        EXPECT_EQ(dspMemory(0x2000, 8), (std::vector<uint8_t>{0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0}));
        EXPECT_TRUE(dspBoard->firmware().running());
    }
}

TEST_F(DspProgramTest, BrokenImagesLeaveTheDspInResetWithSystemError)
{
    const std::string good = s3Record(0x3000, {1, 2, 3, 4, 5, 6, 7, 8});
    std::string badChecksum = good;
    // The last character is the line feed, so this changes the checksum's low digit, always to a
    // different value.
    badChecksum[badChecksum.size() - 2] = badChecksum[badChecksum.size() - 2] == '0' ? '1' : '0';
    expectRefused(good + badChecksum, "checksum failure");
    // The good record is 31 characters long, so its first 20 stop partway through the data.
    expectRefused(good + good.substr(0, 20), "ends inside a record");
    // Count 04 for an S3 record: fewer bytes than its address and checksum.
    expectRefused(good + "S3040000400000\n", "fewer than its address and checksum");
    expectRefused(good + "S4050000000000\n", "Incorrect srecord type 4");
}

TEST_F(DspProgramTest, ShortCountIsRefusedBeforeAnythingIsCopied)
{
    program();
    const std::vector<uint8_t> before = dspMemory(0x5000, 16);
    // Characters 2 and 3 hold the count. A count of 03 is below the five bytes needed for the
    // address and checksum.
    board.write("/tmp/short.m0", s3Record(0x5000, {9, 9, 9, 9}).replace(2, 2, "03"));
    EXPECT_EQ(dsp->dspProgram("/tmp/short.m0"), -1);
    EXPECT_EQ(dspMemory(0x5000, 16), before);
}

TEST_F(DspProgramTest, MissingImageKeepsTheRunningDspAndRaisesNoAlarm)
{
    program();
    // The missing-file message goes to stdout, not syslog, so stdout is captured to check it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(dsp->dspProgram("/mnt/flash/missing.m0"), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR: dspProgram() Could not read /mnt/flash/missing.m0 for reading"), std::string::npos);
    EXPECT_TRUE(dspBoard->firmware().running());
    EXPECT_EQ(panel->getAlarms(), 0);
}

TEST_F(DspProgramTest, EndsAfterAnSOrWithoutTheLastLineFeedLoad)
{
    for (const std::string &tail : {std::string("S"), std::string("")}) {
        std::string rec = s3Record(0x6000, {7, 7, 7, 7});
        // Removes the record's final line feed.
        rec.pop_back();
        // The records sit at 0x5FFC and 0x6000, so their bytes are contiguous and one 8-byte read
        // covers both.
        board.write("/tmp/end.m0", s3Record(0x5FFC, {6, 6, 6, 6}) + rec + (tail.empty() ? "" : "\n" + tail));
        EXPECT_EQ(dsp->dspProgram("/tmp/end.m0"), 0);
        EXPECT_EQ(dspMemory(0x5FFC, 8), (std::vector<uint8_t>{6, 6, 6, 6, 7, 7, 7, 7}));
        EXPECT_TRUE(dspBoard->firmware().running());
    }
}

} // namespace
} // namespace dsptest
