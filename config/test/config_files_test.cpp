// The configuration object's table, its files and its parser.
#include "config/test/config_test_support.h"
#include "config/ferrow_config.h"
#include "core/trace.h"
#include "platform/host/syslog_capture.h"

#include <sys/stat.h>

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using config_test::WorkDirTest;
using config_test::formattedText;

namespace {

// Every frame line is 80 '#' characters.
const std::string FRAME(80, '#');

// Splits on line breaks. A final line without a break is kept, and a trailing break adds no empty
// entry.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        out.push_back(l);
    return out;
}

std::string sp(int n) { return std::string(static_cast<size_t>(n), ' '); }

// The parser receives a terminated copy, but the length passed excludes the terminator.
void parse(ferrow_config &c, std::string text)
{
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    c.parseConfigValues(buf.data(), static_cast<unsigned>(text.size()));
}

// Arguments in printed order: `a` is checked against ip3 and `d` against ip0.
bool ipIs(const ip_addr_t &ip, int a, int b, int c, int d)
{
    return ip.ip3 == a && ip.ip2 == b && ip.ip1 == c && ip.ip0 == d;
}

} // namespace

TEST(ItemTable, HoldsEveryDefaultAndNoChange)
{
    ferrow_config c(true);
    EXPECT_EQ(c.getChangeFlags(), 0u);
    EXPECT_EQ(c.fifoInitThreshold, 5);
    EXPECT_EQ(c.vcxoOffset, 32768);
    EXPECT_EQ(c.vcxoMinPpm, -5.0);
    // 1/1224 prints with six decimals as 0.000817 in the default file.
    EXPECT_EQ(c.enetDpllIIR, 1.0 / 1224);
    EXPECT_EQ(c.retransmitSpacing, 100000u);
    EXPECT_EQ(c.clockPacketMask, 65535u);
    EXPECT_EQ(c.port, 8145u);
    EXPECT_EQ(c.mpsPort, 4444);
    EXPECT_EQ(c.secScale, 2u);
    EXPECT_EQ(c.iqScaleFactor, 400);
    EXPECT_EQ(c.complexScaleVectorDefI, 8192);
    EXPECT_EQ(c.amIqScaleFactor, 12000.0f);
    EXPECT_EQ(c.amDelay, 13437u);
    EXPECT_EQ(c.amInterpolationFactor, 4);
    EXPECT_EQ(c.constantRmsOutput, 1);
    EXPECT_EQ(c.lvdsDriveSymbolStart, 0);
    EXPECT_TRUE(ipIs(c.ferrowIp, 0, 0, 0, 0));
    // Nothing read yet: the vector is still zero.
    EXPECT_EQ(c.complexScaleVector[0], 0);
}

TEST(ItemTable, ChannelsRunWithoutGapsAndMasksKeepTheirCounts)
{
    ferrow_config c(true);
    std::map<uint32_t, int> masks;
    // 0x0200 to 0x0252 is 83 configuration channels, and 0x0300 to 0x0302 are 3 calibration
    // channels: 86 items in all.
    for (uint32_t ch = 0x0200; ch <= 0x0252; ++ch) {
        cfgValBase *item = c.findItem(ch);
        ASSERT_NE(item, nullptr) << std::hex << ch;
        EXPECT_TRUE(item->isCfgValue());
        EXPECT_EQ(c.getValueSize(ch), 4u);
        masks[item->getChangeMask()]++;
    }
    for (uint32_t ch = 0x0300; ch <= 0x0302; ++ch) {
        cfgValBase *item = c.findItem(ch);
        ASSERT_NE(item, nullptr) << std::hex << ch;
        EXPECT_TRUE(item->isCalValue());
        masks[item->getChangeMask()]++;
    }
    EXPECT_EQ(c.findItem(0x0253), nullptr);
    EXPECT_EQ(c.findItem(0x0303), nullptr);
    // The counts sum to 86, one per item; a changed mask shifts two of them.
    const std::map<uint32_t, int> expected = {{0x0, 50}, {0xA, 17}, {0xC, 6}, {0x9, 5}, {0x8, 5}, {0x2, 3}};
    EXPECT_EQ(masks, expected);
}

TEST(DefaultFiles, FrameGoldenLinesAndSizes)
{
    const std::string cfg = config_test::defaultConfigText();
    const std::string cal = config_test::defaultCalibrationText();
    // The sizes of the default texts, a check on every default and help text.
    EXPECT_EQ(cfg.size(), 9199u);
    EXPECT_EQ(cal.size(), 627u);

    auto cl = lines(cfg);
    // 87 lines: three header lines, 83 item lines and the closing frame.
    ASSERT_EQ(cl.size(), 87u);
    EXPECT_EQ(cl[0], FRAME);
    EXPECT_EQ(cl[1], "# Ferrow System Configuration File" + sp(45) + "#");
    EXPECT_EQ(cl[2], FRAME);
    EXPECT_EQ(cl[86], FRAME);
    EXPECT_EQ(cfg.back(), '\n');
    EXPECT_EQ(cl[3], "traceLevel:" + sp(14) + "0" + sp(17) +
                         "# (Channel 0x0200) Sets the debug tracelevel for the system (default 0).");
    EXPECT_EQ(cl[12], "enetDpllIIR:" + sp(13) + "0.000817" + sp(10) +
                              "# (Channel 0x0209) Ethernet loop filter IIR constant.");
    EXPECT_EQ(cl[3 + 39], "ferrowIp:" + sp(16) + "0.0.0.0" + sp(11) + "# (Channel 0x0227) Ferrow IP Address.");
    EXPECT_EQ(cl[85], "constantRmsOutput:" + sp(7) + "enabled" + sp(11) +
                          "# (Channel 0x0251) if set, produces constant RMS signal across MP modes.");

    auto al = lines(cal);
    // Seven lines: the header, three calibration items and the closing frame.
    ASSERT_EQ(al.size(), 7u);
    EXPECT_EQ(al[1], "# Ferrow System Calibration File" + sp(47) + "#");
    EXPECT_EQ(al[3], "vcxoOffset:" + sp(14) + "32768" + sp(13) + "# (Channel 0x0300) Calibrated VCXO 10 MHz offset.");
    EXPECT_EQ(al[4], "vcxoMinPpm:" + sp(14) + "-5.000000" + sp(9) +
                         "# (Channel 0x0301) Minimum calibrated VCXO pull range in PPM.");

    // Every line of the frame is 80 columns; keys are unique.
    std::set<std::string> keys;
    // Item lines run from 3 to 85; the key is the text before the first colon.
    for (size_t i = 3; i < 86; ++i)
        keys.insert(cl[i].substr(0, cl[i].find(':')));
    EXPECT_EQ(keys.size(), 83u);
    for (const auto &l : {cl[0], cl[1], al[1]})
        EXPECT_EQ(l.size(), 80u);
}

TEST(DefaultFiles, ObjectWithoutItemsWritesOnlyTheFrame)
{
    ferrow_config c(false);
    // With no items the text is the three header lines and the closing frame, each ending in a
    // line break.
    EXPECT_EQ(formattedText(c, false), FRAME + "\n# Ferrow System Configuration File" + sp(45) + "#\n" + FRAME + "\n" + FRAME + "\n");
    uint8_t buf[4];
    EXPECT_EQ(c.getValue(0x0200, buf, 0, 4), 0u);
    EXPECT_EQ(c.setValue(0x0200, buf, 0, 4), 0u);
    EXPECT_EQ(c.getValueSize(0x0200), 0u);
}

TEST(DefaultFiles, FormatStopsAtTheBufferAndTerminates)
{
    ferrow_config c(true);
    std::vector<char> buf(300, 'x');
    // With a size of 200, formatting writes 199 characters and a terminator, and the byte at 200
    // keeps its fill.
    c.formatConfigValues(buf.data(), 200);
    EXPECT_EQ(strlen(buf.data()), 199u);
    EXPECT_EQ(buf[200], 'x');
    EXPECT_EQ(std::string(buf.data(), 81), FRAME + "\n");
}

// Every one of the 86 settings, changed away from its default, comes back
// from its own file line.
TEST(ConfigText, EverySettingSurvivesFormatAndParse)
{
    ferrow_config a(true);
    for (uint32_t ch = 0x0200; ch <= 0x0302; ++ch) {
        cfgValBase *item = a.findItem(ch);
        if (!item)
            continue;
        // Integers and switches take the channel's low byte; a switch images any non-zero value
        // back as 1.
        uint8_t image[4] = {static_cast<uint8_t>(ch), 0, 0, 0};
        if (item->getValueType() == CFG_TYPE_REAL) {
            // 0.75 + channel/256: exact in a single and printed exactly.
            float f = 0.75f + static_cast<float>(ch & 0xFF) / 256.0f;
            uint32_t bits;
            memcpy(&bits, &f, 4);
            image[0] = static_cast<uint8_t>(bits);
            image[1] = static_cast<uint8_t>(bits >> 8);
            image[2] = static_cast<uint8_t>(bits >> 16);
            image[3] = static_cast<uint8_t>(bits >> 24);
        } else if (item->getValueType() == CFG_TYPE_IP) {
            // The first image byte is ip3, so each address reads 10.0.0.<low byte of the channel>.
            image[0] = 10;
            image[3] = static_cast<uint8_t>(ch);
        }
        ASSERT_EQ(item->setValue(image, 0, 4, false), 1u) << item->getName();
    }
    // Cleared so that parsing the text into b keeps the link addresses, which an enabled
    // requireFpInfo would clear after the parse.
    a.requireFpInfo = 0;
    const std::string cfg = formattedText(a, false), cal = formattedText(a, true);

    ferrow_config b(true);
    parse(b, cfg);
    parse(b, cal);
    // Formatting b again must give the same texts, so every value survived its text form.
    EXPECT_EQ(formattedText(b, false), cfg);
    EXPECT_EQ(formattedText(b, true), cal);
    EXPECT_NE(cfg, config_test::defaultConfigText());
}

TEST(ConfigText, ParserEdgeCases)
{
    struct Case {
        const char *name;
        const char *text;
        int traceLevel;
        int fifoInitThreshold;
    };
    // A key ends at the colon, so a blank before it or a different letter case matches no item.
    // Leading blanks and punctuation before the key are passed over. A '#' starts a comment, and
    // the later of two lines for one key wins. As the cases show, an empty value leaves traceLevel
    // at 0, and the following line is still read on its own.
    const Case cases[] = {
        {"plain line", "traceLevel: 7\n", 7, 5},
        {"no blank after the colon", "traceLevel:7", 7, 5},
        {"last line without a line break", "fifoInitThreshold: 3\ntraceLevel: 7", 7, 3},
        {"blanks before the key", "   traceLevel: 7\n", 7, 5},
        {"punctuation before the key is passed over", "-traceLevel: 7\n", 7, 5},
        {"comment line", "# traceLevel: 7\n", 0, 5},
        {"comment after blanks", "   # traceLevel: 7\n", 0, 5},
        {"comment after the value", "traceLevel: 7 # fifoInitThreshold: 9\n", 7, 5},
        {"blank between key and colon", "traceLevel : 7\n", 0, 5},
        {"keys are case-sensitive", "TraceLevel: 7\n", 0, 5},
        {"unknown key", "noSuchKey: 4\ntraceLevel: 2\n", 2, 5},
        {"the later of two lines wins", "traceLevel: 3\ntraceLevel: 4\n", 4, 5},
        {"tab before the value", "traceLevel:\t7\n", 7, 5},
        {"CRLF line ends", "traceLevel: 7\r\nfifoInitThreshold: 9\r\n", 7, 9},
        // A line break ends a key or a value: the following line keeps its
        // setting.
        {"line without a colon", "traceLevel 7\nfifoInitThreshold: 9\n", 0, 9},
        {"key with an empty value", "traceLevel:\nfifoInitThreshold: 9\n", 0, 9},
        {"key with only blanks after the colon", "traceLevel:   \nfifoInitThreshold: 9\n", 0, 9},
        {"empty value before a number line", "traceLevel:\n12\nfifoInitThreshold: 9\n", 0, 9},
        {"empty value with CRLF", "traceLevel:\r\nfifoInitThreshold: 9\r\n", 0, 9},
        {"tab-only value", "traceLevel:\t\n8: x\nfifoInitThreshold: 9\n", 0, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ferrow_config config(true);
        parse(config, c.text);
        EXPECT_EQ(config.traceLevel, c.traceLevel);
        EXPECT_EQ(config.fifoInitThreshold, c.fifoInitThreshold);
    }
}

TEST(ConfigText, EmptyValueIsReadByTheItemAndKeepsTheNextLine)
{
    struct Case {
        const char *name;
        const char *text;
        unsigned char swapIQ;
        bool ferrowIpCleared;
        short iqScaleFactor;
    };
    const Case cases[] = {
        {"empty switch is disabled", "swapIQ:\nfifoInitThreshold: 9\n", 0, false, 400},
        {"blank-only switch is disabled", "swapIQ:   \nfifoInitThreshold: 9\n", 0, false, 400},
        {"empty switch with CRLF", "swapIQ:\r\nfifoInitThreshold: 9\r\n", 0, false, 400},
        {"empty address is 0.0.0.0", "ferrowIp:\nfifoInitThreshold: 9\n", 1, true, 400},
        {"empty number keeps its value", "iqScaleFactor:\nfifoInitThreshold: 9\n", 1, false, 400},
        {"empty value before a number line", "iqScaleFactor:\n12\nfifoInitThreshold: 9\n", 1, false, 400},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ferrow_config config(true);
        // requireFpInfo is disabled first, so the preset address survives this parse and any
        // clearing seen afterwards comes from the case text.
        parse(config, "requireFpInfo: disabled\nferrowIp: 10.1.2.3\n");
        parse(config, c.text);
        EXPECT_EQ(config.swapIQ, c.swapIQ);
        EXPECT_EQ(ipIs(config.ferrowIp, 0, 0, 0, 0), c.ferrowIpCleared);
        EXPECT_EQ(config.iqScaleFactor, c.iqScaleFactor);
        EXPECT_EQ(config.fifoInitThreshold, 9);
    }
}

TEST(ConfigText, SwitchesAndAddressesFromLines)
{
    ferrow_config c(true);
    parse(c, "configureEnet: disabled\r\nenableRxFilter:\tenabled\nrequireFpInfo: disabled\n"
             "ferrowIp: 192.168.1.10\ngateway: 10.0.0\n");
    EXPECT_EQ(c.configureEnet, 0);
    EXPECT_EQ(c.enableRxFilter, 0) << "a tab is not passed over, so the switch text does not begin with enable";
    EXPECT_TRUE(ipIs(c.ferrowIp, 192, 168, 1, 10));
    EXPECT_TRUE(ipIs(c.gateway, 0, 0, 0, 0));
}

TEST(ConfigText, RequireFpInfoClearsTheLinkAddressesAfterEveryParse)
{
    ferrow_config c(true);
    parse(c, "requireFpInfo: enabled\nferrowIp: 10.0.0.1\nnetmask: 255.0.0.0\ngateway: 10.0.0.254\n"
             "exporterIp: 10.0.0.2\nmpsIp: 10.0.0.3\n");
    EXPECT_TRUE(ipIs(c.ferrowIp, 0, 0, 0, 0));
    EXPECT_TRUE(ipIs(c.netmask, 0, 0, 0, 0));
    EXPECT_TRUE(ipIs(c.gateway, 0, 0, 0, 0));
    EXPECT_TRUE(ipIs(c.exporterIp, 0, 0, 0, 0));
    // Clearing covers ferrowIp, netmask, gateway and exporterIp, but not mpsIp.
    EXPECT_TRUE(ipIs(c.mpsIp, 10, 0, 0, 3));

    // An address set from the panel is cleared again by a re-read.
    c.ferrowIp = {10, 1, 1, 1};
    // A parse with requireFpInfo still enabled clears the addresses again, even though the text
    // does not name them.
    parse(c, "traceLevel: 1\n");
    EXPECT_TRUE(ipIs(c.ferrowIp, 0, 0, 0, 0));

    parse(c, "requireFpInfo: disabled\nferrowIp: 10.0.0.1\n");
    EXPECT_TRUE(ipIs(c.ferrowIp, 10, 0, 0, 1));
}

TEST(ConfigText, ScaleVectorTakesTheParsedDefaults)
{
    ferrow_config c(true);
    parse(c, "complexScaleVectorDefI: 100\ncomplexScaleVectorDefQ: -3\n");
    EXPECT_EQ(c.complexScaleVector[0], 100);
    EXPECT_EQ(c.complexScaleVector[1], -3);
    EXPECT_EQ(c.complexScaleVector[4094], 100);
    EXPECT_EQ(c.complexScaleVector[4095], -3);
}

using ReadConfigFile = WorkDirTest;

namespace {

// Line i is "i,2i,-i". Only the second and third fields land in the vector, as I = 2i and Q = -i
// of pair i.
std::string csvLines(int count, int first = 0)
{
    std::string s;
    for (int i = first; i < first + count; ++i)
        s += std::to_string(i) + "," + std::to_string(i * 2) + "," + std::to_string(-i) + "\n";
    return s;
}

} // namespace

TEST_F(ReadConfigFile, ReadsAllThreeFiles)
{
    writeFile("ferrow.cfg", config_test::defaultConfigText() + "traceLevel: 3\n");
    writeFile("ferrow.cal", "vcxoOffset: 30000\n");
    // 2048 lines fill all 4096 entries, and text after the last needed line is ignored.
    writeFile("ferrow.csv", csvLines(2048) + "garbage after the last line\n");
    ferrow_config c(true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.readConfigFile(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Loading complex scale vector file\n");
    EXPECT_EQ(c.traceLevel, 3);
    EXPECT_EQ(c.vcxoOffset, 30000);
    // Pair 5: I = 2 * 5 = 10 at entry 10, Q = -5 at entry 11.
    EXPECT_EQ(c.complexScaleVector[2 * 5], 10);
    EXPECT_EQ(c.complexScaleVector[2 * 5 + 1], -5);
    EXPECT_EQ(c.complexScaleVector[4094], 4094);
}

TEST_F(ReadConfigFile, MissingFilesGiveMinusOneAndKeepTheValues)
{
    ferrow_config c(true);
    c.traceLevel = 6;
    testing::internal::CaptureStdout();
    // With all three files missing the result is -1, members keep their values, and only the scale
    // vector message is printed.
    EXPECT_EQ(c.readConfigFile(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Complex scale vector file not found.\n");
    EXPECT_EQ(c.traceLevel, 6);

    writeFile("ferrow.cfg", "traceLevel: 2\n");
    EXPECT_EQ(c.readConfigFile(), -1) << "ferrow.cal is still missing";
    EXPECT_EQ(c.traceLevel, 2);
    EXPECT_EQ(c.complexScaleVector[0], 8192) << "the vector takes the defaults of the parse";

    writeFile("ferrow.cal", "");
    EXPECT_EQ(c.readConfigFile(), 0) << "a missing ferrow.csv does not change the result";
}

// A file that opens but cannot be read (here a directory) is a failed read:
// -1 and nothing parsed, and nothing written in front of the buffer (the
// sanitizer build sees such a write).
TEST_F(ReadConfigFile, FailedReadIsMinusOne)
{
    // A directory opens but cannot be read, so the configuration read fails. ferrow.cal is still
    // parsed, as the 30000 shows.
    ASSERT_EQ(mkdir((dir + "/ferrow.cfg").c_str(), 0755), 0);
    writeFile("ferrow.cal", "vcxoOffset: 30000\n");
    ferrow_config c(true);
    EXPECT_EQ(c.readConfigFile(), -1);
    EXPECT_EQ(c.vcxoOffset, 30000);
}

TEST_F(ReadConfigFile, ReadsOnlyTheFirst16383Bytes)
{
    // The line "traceLevel: 12345" is cut after "traceLevel: 12".
    std::string text = "# " + std::string(16383 - 2 - 1 - 14, 'x') + "\ntraceLevel: 12345\n";
    ASSERT_EQ(text.find("traceLevel"), 16383u - 14);
    writeFile("ferrow.cfg", text);
    writeFile("ferrow.cal", "");
    ferrow_config c(true);
    EXPECT_EQ(c.readConfigFile(), 0);
    EXPECT_EQ(c.traceLevel, 12);
}

TEST_F(ReadConfigFile, ScaleVectorFile)
{
    struct Case {
        const char *name;
        std::string csv;
        int result;
        short first, firstQ, last;
        const char *report; // the message line of the error report, if any
    };
    // 40000 is stored as 40000 - 65536 = -25536, and -40000 as 25536. A bad line resets the vector
    // to I 8192 and Q 0. The reported location counts the entries filled before the failure: two
    // good lines give 4, and ten lines give 20.
    const Case cases[] = {
        {"40000 is stored as a 16-bit value", "0,40000,-40000\n" + csvLines(2047, 1), 0, -25536, 25536, 4094,
         nullptr},
        {"blanks before the numbers", " 0, 7, 8\n" + csvLines(2047, 1), 0, 7, 8, 4094, nullptr},
        {"a bad third line sets every carrier to the defaults", csvLines(2) + "2;4;-2\n" + csvLines(2045, 3), -1,
         8192, 0, 8192, "Invalid scale vector file at lcoation 4\n"},
        {"a blank before a comma is a bad line", csvLines(1) + "1 ,2,-1\n" + csvLines(2046, 2), -1, 8192, 0, 8192,
         "Invalid scale vector file at lcoation 2\n"},
        {"too few lines", csvLines(10), -1, 8192, 0, 8192, "Invalid scale vector file at lcoation 20\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("ferrow.cfg", "");
        writeFile("ferrow.cal", "");
        writeFile("ferrow.csv", c.csv);
        host::clearSyslog();
        ferrow_config config(true);
        testing::internal::CaptureStdout();
        EXPECT_EQ(config.readConfigFile(), c.result);
        // Drains the capture without checking it; only the syslog report is compared.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(config.complexScaleVector[0], c.first);
        EXPECT_EQ(config.complexScaleVector[1], c.firstQ);
        EXPECT_EQ(config.complexScaleVector[4094], c.last);
        auto log = host::syslogEntries();
        if (c.report) {
            // The error report arrives as two syslog entries: a fixed prefix, then the message
            // line.
            ASSERT_EQ(log.size(), 2u);
            EXPECT_EQ(log[0].text, "ERROR in config::readConfigFile(): ");
            EXPECT_EQ(log[1].text, c.report);
        } else {
            EXPECT_TRUE(log.empty());
        }
    }
}

TEST(PrintConfigValues, PrintsBothTextsOnlyAtTheLevel)
{
    ferrow_config c(true);
    globalTraceLevel = 0;
    testing::internal::CaptureStdout();
    // Level 1 is above the global level 0, so nothing is printed.
    c.printConfigValues(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    c.printConfigValues(0);
    // At a level not above the global one, both texts are printed, each followed by an extra line
    // break.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              config_test::defaultConfigText() + "\n" + config_test::defaultCalibrationText() + "\n");
}
