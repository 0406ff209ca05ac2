// "e2x.cfg": its default text, parsing by the file's line rules, the round
// trip through the formatter, reading from the working directory, and a save
// that leaves the old file whole when it is cut short.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2xencap/e2x_config.h"
#include "platform/host/board_root.h"
#include "platform/host/test_support/board_fixture.h"

namespace {

const std::string kFrame(80, '#');

std::string format(e2x_config &cfg)
{
    std::vector<char> text(E2X_CFG_TEXT_BUFFER_SIZE);
    cfg.formatConfigValues(text.data(), static_cast<int>(text.size()));
    return std::string(text.data());
}

void parse(e2x_config &cfg, std::string text)
{
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    cfg.parseConfigValues(buffer.data(), static_cast<unsigned>(text.size()));
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

TEST(E2xConfig, DefaultTextHasTheFrameAndEveryItemWithItsDefault)
{
    e2x_config cfg;
    const std::vector<std::string> l = lines(format(cfg));
    ASSERT_EQ(l.size(), 3u + 53u + 1u);
    EXPECT_EQ(l[0], kFrame);
    EXPECT_EQ(l[1], "# E2X Protocol Configuration File" + std::string(79 - 33, ' ') + "#");
    EXPECT_EQ(l[2], kFrame);
    EXPECT_EQ(l.back(), kFrame);
    EXPECT_EQ(l[3], "enableE2XEncapsulation:  enabled           # Overall enable/disable");
    // A line longer than 80 characters keeps its first 80.
    EXPECT_EQ(l[4], "ferrowIp0:               0.0.0.0           # Ferrow's IP address (255.255.255.25");
    EXPECT_EQ(l[5], "ferrowMac0:              00:00:00:00:00:00 # Ferrow MAC address (0-uses ARP)");
    EXPECT_EQ(l[35].substr(0, 42), "ferrowMac15:             00:00:00:00:00:00");
    const char *const expected[] = {
        "hdpTxPort:               8145",   "hdpTxIp:                 0.0.0.0",
        "ctrlPlaneMasterPort:     3630",   "ctrlPlaneSlavePort:      3631",
        "dataPlanePort:           3632",   "e2xTosField:             0",
        "e2xTosFieldHp:           0",      "enableHpTraffic:         disabled",
        "enableDataPktRetx:       enabled", "maxRetransmitCount:      2",
        "packetBufferDepth:       5",      "retransmitBufferDepth:   15",
        "ctrlPktInsertionRate:    16",     "enableTimeScheduling:    enabled",
        "maxBandwidth:            300000", "mainBandwidth:           150000",
        "retransmitSpacing:       20000",  "enableDebugMode:         disabled",
        "transportProtocol:       2",      "insertClockPackets:      enabled",
    };
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); i++)
        EXPECT_EQ(l[36 + i].substr(0, strlen(expected[i])), expected[i]) << i;
    // Every item line is cut to 80 characters at most.
    for (const std::string &line : l)
        EXPECT_LE(line.size(), 80u) << line;
}

TEST(E2xConfig, FormattedValuesParseBackToTheSameValues)
{
    e2x_config a;
    a.enableE2XEncapsulation = 0;
    for (unsigned i = 0; i < E2X_MAX_DESTINATIONS; i++) {
        a.ferrowIp[i] = ip_addr_t{10, 1, static_cast<uint8_t>(i), static_cast<uint8_t>(200 + i)};
        a.ferrowMac[i] = mac_addr_t{{0x02, 0xab, 0xcd, 0, 0, static_cast<uint8_t>(i)}};
    }
    a.transportProtocol = PROTOCOL_TCP;
    a.hdpTxIp = ip_addr_t{192, 168, 7, 9};
    a.hdpTxPort = 9001;
    a.ctrlPlaneMasterPort = 4000;
    a.ctrlPlaneSlavePort = 4001;
    a.dataPlanePort = 4002;
    a.e2xTosField = 184;
    a.enableHpTraffic = 1;
    a.e2xTosFieldHp = 224;
    a.packetBufferDepth = 8;
    a.retransmitBufferDepth = 3;
    a.enableDataPktRetx = 0;
    a.maxRetransmitCount = 4;
    a.ctrlPktInsertionRate = -1;
    a.maxBandwidth = 1000000;
    a.mainBandwidth = 400000;
    a.enableTimeScheduling = 0;
    a.retransmitSpacing = 5000;
    a.enableDebugMode = 1;
    a.insertClockPackets = 0;

    e2x_config b;
    const std::string text = format(a);
    parse(b, text);
    EXPECT_EQ(format(b), text);
    EXPECT_EQ(memcmp(a.ferrowIp, b.ferrowIp, sizeof(a.ferrowIp)), 0);
    EXPECT_EQ(memcmp(a.ferrowMac, b.ferrowMac, sizeof(a.ferrowMac)), 0);
    EXPECT_EQ(b.transportProtocol, PROTOCOL_TCP);
    EXPECT_EQ(b.ctrlPktInsertionRate, -1);
    EXPECT_EQ(b.insertClockPackets, 0);
    EXPECT_EQ(b.maxBandwidth, 1000000);
}

struct LineCase {
    const char *text;
    int packetBufferDepth;
    int transportProtocol;
    int insertClockPackets;
    uint8_t ip3Last;
};

TEST(E2xConfig, LinesAreReadByTheFileRules)
{
    const LineCase cases[] = {
        {"packetBufferDepth: 8\n", 8, 2, 1, 0},
        {"packetBufferDepth : 8\n", 5, 2, 1, 0},
        {"     # packetBufferDepth: 8\n", 5, 2, 1, 0},
        {"transportProtocol:0\n", 5, 0, 1, 0},
        {"ferrowIp3: 10.0.0.3\nferrowIp16: 10.0.0.16\n", 5, 2, 1, 3},
        {"insertClockPackets: yes\n", 5, 2, 0, 0},
        {"insertClockPackets: 1\n", 5, 2, 1, 0},
        // A line without a colon ends with its line: the next line stands.
        {"just some words\npacketBufferDepth: 9\n", 9, 2, 1, 0},
        // A value ends with its line.
        {"packetBufferDepth:\ntransportProtocol: 1\n", 5, 1, 1, 0},
        {"packetBufferDepth: 7 # a comment\n", 7, 2, 1, 0},
    };
    for (const LineCase &c : cases) {
        e2x_config cfg;
        parse(cfg, c.text);
        EXPECT_EQ(cfg.packetBufferDepth, c.packetBufferDepth) << c.text;
        EXPECT_EQ(static_cast<int>(cfg.transportProtocol), c.transportProtocol) << c.text;
        EXPECT_EQ(cfg.insertClockPackets, c.insertClockPackets) << c.text;
        EXPECT_EQ(cfg.ferrowIp[3].ip0, c.ip3Last) << c.text;
        EXPECT_EQ(cfg.hdpTxPort, 8145) << c.text;
    }
}

class E2xConfigFile : public host::test::BoardTest {};

TEST_F(E2xConfigFile, ReadsTheWorkingDirectorysFileAndKeepsValuesWithoutOne)
{
    e2x_config cfg;
    EXPECT_EQ(cfg.readConfigFile(), -1);
    EXPECT_EQ(cfg.packetBufferDepth, 5);

    board.write("/mnt/flash/e2x.cfg", "packetBufferDepth: 8\nferrowIp0: 192.168.1.20\n");
    ASSERT_EQ(chdir(board.file("/mnt/flash").c_str()), 0);
    EXPECT_EQ(cfg.readConfigFile(), 0);
    EXPECT_EQ(cfg.packetBufferDepth, 8);
    EXPECT_EQ(cfg.ferrowIp[0].ip3, 192);
    EXPECT_EQ(cfg.ferrowIp[0].ip0, 20);
    EXPECT_EQ(cfg.maxBandwidth, 300000);
}

// A save cut short by a file-size limit (as a full flash or a power loss cuts
// it): the old file stays whole, with its settings and its permission bits.
// The save runs in a child, which the limit may kill, as a power loss would.
TEST_F(E2xConfigFile, SaveCutShortLeavesTheOldFileWhole)
{
    host::setFlashReadOnly(false);
    ASSERT_EQ(chdir(board.file("/mnt/flash").c_str()), 0);
    // Prepared by hand, so shorter than the saved text: its backup copy
    // passes the limit, the new file does not.
    const std::string byHand = "# relay to one engine\nhdpTxPort: 9999\nferrowIp2: 192.168.1.7\n";
    e2x_config before;
    before.hdpTxPort = 9999;
    before.ferrowIp[2] = ip_addr_t{192, 168, 1, 7};
    const std::string asSaved = format(before);
    e2x_config changed;
    changed.hdpTxPort = 8146;
    const std::string saved = format(changed);
    ASSERT_GT(saved.size(), 4000u);

    const struct {
        const char *name;
        const std::string &old;
        rlim_t limit;
        bool killed;  // the limit's signal is left to end the process
        int exitCode; // otherwise: the save's result, 0 -> 0, -1 -> 1
        bool reported; // the failure is in the log (which the limit may stop too)
    } cases[] = {
        {"the write fails", byHand, 1000, false, 1, true},
        {"the write over a saved file fails", asSaved, 1000, false, 1, true},
        {"the save is killed in the middle of the write", byHand, 1000, true, -1, false},
        {"nothing is written at all", byHand, 0, false, 1, false},
        {"the save goes through", byHand, RLIM_INFINITY, false, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string &old = c.old;
        board.write("/mnt/flash/e2x.cfg", old);
        ASSERT_EQ(chmod(board.file("/mnt/flash/e2x.cfg").c_str(), 0640), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            if (!c.killed)
                signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = c.limit;
            setrlimit(RLIMIT_FSIZE, &limit);
            _exit(changed.writeConfigValues() == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.killed) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        }
        // The child's reports reach the board's log.
        const std::string log = board.read("/syslog");
        const std::string reported = "ERROR in e2xencap/e2x_config::writeConfigValues(): ";
        EXPECT_EQ(log.find(reported) != std::string::npos, c.reported) << log;
        if (c.reported) {
            EXPECT_NE(log.find("unable to write e2x.cfg: File too large"), std::string::npos) << log;
        }
        board.write("/syslog", "");

        e2x_config reread;
        EXPECT_EQ(reread.readConfigFile(), 0);
        struct stat st;
        ASSERT_EQ(stat(board.file("/mnt/flash/e2x.cfg").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "the file's mode was not kept";
        if (c.exitCode == 0) {
            EXPECT_EQ(board.read("/mnt/flash/e2x.cfg"), saved);
            EXPECT_EQ(reread.hdpTxPort, 8146);
            EXPECT_EQ(reread.ferrowIp[2].ip0, 0);
            EXPECT_EQ(board.read("/mnt/flash/e2x.cfg.bkup"), old);
        } else {
            const std::string now = board.read("/mnt/flash/e2x.cfg");
            EXPECT_TRUE(now == old) << "e2x.cfg of " << now.size() << " bytes, not the " << old.size() << " it had";
            EXPECT_EQ(reread.hdpTxPort, 9999);
            EXPECT_EQ(reread.ferrowIp[2].ip0, 7);
        }
        // A failed save removes its temporary file; one killed leaves it
        // for the next save, which starts it afresh.
        if (c.killed)
            unlink("e2x.cfg.tmp");
        EXPECT_FALSE(board.exists("/mnt/flash/e2x.cfg.tmp"));
    }
}

} // namespace
