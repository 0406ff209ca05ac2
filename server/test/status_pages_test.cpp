// The link check on "/proc/link_up" and the three status pages: their exact
// text, a page that cannot be written, and the pages as a real browser
// shows them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/limited_report.h"
#include "panel/fp_if.h"
#include "platform/host/syslog_capture.h"
#include "platform/kernel/sim_kernel.h"
#include "server/test/server_fixture.h"

extern char **environ;

namespace servertest {
namespace {

std::string page(const char *title, const std::string &body)
{
    return std::string("<HTML><TITLE>") + title + "</TITLE><BODY><PRE>" + body + "</PRE></BODY>\n";
}

class StatusPagesTest : public ServerTest {
protected:
    std::string statisticsText()
    {
        char text[ferrowd::STATUS_TEXT_SIZE];
        server->printStatistics(text, sizeof text);
        return text;
    }
    std::string statusText()
    {
        char text[ferrowd::STATUS_TEXT_SIZE];
        server->printStatus(text, sizeof text);
        return text;
    }
    std::string alarmText()
    {
        char text[ferrowd::STATUS_TEXT_SIZE];
        server->fpIf->getAlarmText(text, sizeof text);
        return text;
    }
};

TEST_F(StatusPagesTest, TheLinkIsUpWhenTheFirst79BytesSaySo)
{
    struct Case {
        const char *name;
        std::string text;
        bool present;
        bool up;
    };
    const Case cases[] = {
        {"up", "link is up\n", true, true},
        {"after an interface name", "eth0: link is up\n", true, true},
        {"down", "link is down\n", true, false},
        {"empty", "", true, false},
        {"missing", "", false, false},
        {"ends within 79 bytes", std::string(69, 'x') + "link is up", true, true},
        {"ends past 79 bytes", std::string(70, 'x') + "link is up", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(board.file("/proc/link_up").c_str());
        if (c.present)
            board.write("/proc/link_up", c.text);
        EXPECT_EQ(server->isLinkUp(), c.up);
    }
}

TEST_F(StatusPagesTest, EachPageIsItsTemplateAroundTheText)
{
    server->fpIf->setAlarm(FERROW_SYSTEM_ERROR);
    EXPECT_EQ(server->webUpdate(), 0);
    EXPECT_EQ(board.read("/tmp/www/statistics.html"), page("Ferrow Statistics", statisticsText()));
    EXPECT_EQ(board.read("/tmp/www/status.html"), page("Ferrow Status", statusText()));
    EXPECT_EQ(board.read("/tmp/www/alarms.html"), page("Ferrow Alarms", alarmText()));
    EXPECT_NE(alarmText().find("SYSTEM"), std::string::npos) << alarmText();
    // Nothing is left beside the pages.
    for (const char *name : {"statistics", "status", "alarms"})
        EXPECT_FALSE(board.exists(std::string("/tmp/www/") + name + ".html.new")) << name;
}

TEST_F(StatusPagesTest, WithNoAlarmTheAlarmsPageSaysSo)
{
    server->fpIf->clearAlarm(0xFF);
    server->webUpdate();
    EXPECT_NE(board.read("/tmp/www/alarms.html").find("(no active alarms)"), std::string::npos);
}

TEST_F(StatusPagesTest, APageThatCannotBeWrittenStopsTheUpdateAndKeepsItsOldContent)
{
    board.write("/tmp/www/status.html", "old status");
    // The page is written beside itself first; here that cannot be created.
    ASSERT_EQ(mkdir(board.file("/tmp/www/status.html.new").c_str(), 0755), 0);
    EXPECT_EQ(server->webUpdate(), -1);
    EXPECT_EQ(board.read("/tmp/www/statistics.html"), page("Ferrow Statistics", statisticsText()));
    EXPECT_EQ(board.read("/tmp/www/status.html"), "old status");
    EXPECT_FALSE(board.exists("/tmp/www/alarms.html"));
    EXPECT_NE(syslogText().find("could not open /tmp/www/status.html\n"), std::string::npos) << syslogText();
}

TEST_F(StatusPagesTest, WithoutTheDirectoryNoPageIsWritten)
{
    std::filesystem::remove_all(board.file("/tmp/www"));
    EXPECT_EQ(server->webUpdate(), -1);
    EXPECT_NE(syslogText().find("could not open /tmp/www/statistics.html\n"), std::string::npos);
    EXPECT_EQ(syslogText().find("could not open /tmp/www/status.html\n"), std::string::npos);
}

TEST_F(StatusPagesTest, APageThatStaysUnwritableIsReportedAFewTimesAndThenCountedEachInterval)
{
    // Board time, moved by hand, closes the intervals; the pages are
    // rewritten every 200 turns whatever else happens.
    sim::Kernel kernel;
    const std::string failure = "could not open /tmp/www/statistics.html\n";
    auto messages = [] {
        std::vector<std::string> out;
        for (const host::SyslogEntry &e : host::syslogEntries())
            if (e.text.rfind("ERROR in ", 0) != 0)
                out.push_back(e.text);
        return out;
    };
    host::clearSyslog();
    std::filesystem::remove_all(board.file("/tmp/www"));
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(server->webUpdate(), -1);
    EXPECT_EQ(messages(), std::vector<std::string>(3, failure));

    // The next interval: the last one's count first, then its own first
    // three in full and the rest counted.
    kernel.advance(REPORT_INTERVAL_NS);
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(server->webUpdate(), -1);
    std::vector<std::string> expected(3, failure);
    expected.push_back("97 more in 10 s, the last: " + failure);
    expected.insert(expected.end(), 3, failure);
    EXPECT_EQ(messages(), expected);

    // Mended: that interval's count comes out at its end, and the quiet
    // interval after it ends the run.
    board.write("/tmp/www/status.html", "old status");
    EXPECT_EQ(server->webUpdate(), 0);
    kernel.advance(REPORT_INTERVAL_NS);
    EXPECT_EQ(server->webUpdate(), 0);
    expected.push_back("97 more in 10 s, the last: " + failure);
    kernel.advance(REPORT_INTERVAL_NS);
    EXPECT_EQ(server->webUpdate(), 0);
    EXPECT_EQ(messages(), expected);

    // The fault back, right after an interval with some only counted and a
    // quiet one: reported at once and in full, as many times as a fresh
    // interval allows, before any is only counted.
    std::filesystem::remove_all(board.file("/tmp/www"));
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(server->webUpdate(), -1);
    expected.insert(expected.end(), 3, failure);
    EXPECT_EQ(messages(), expected);
}

// ---- The pages in a real browser --------------------------------------------

// The machine's own files are reached through the standard library: the
// program's plain file calls land on the board.

// Where this test program's screenshots go: a folder beside the program.
std::string outputFolder()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return "";
    const std::filesystem::path dir = self.parent_path() / "status_pages_output";
    std::filesystem::create_directories(dir, error);
    return error ? "" : dir.string();
}

std::string findChromium()
{
    for (const char *path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (std::filesystem::exists(path))
            return path;
    return "";
}

// Runs a program of this machine (the board's shell starts none) with its
// standard output into a file; its exit status.
int runProgram(const std::vector<std::string> &args, const std::string &outputFile)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readMachineFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The text as the browser serialises it inside an element.
std::string asDomText(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

std::string between(const std::string &text, const std::string &open, const std::string &close)
{
    const size_t start = text.find(open);
    if (start == std::string::npos)
        return "<no " + open + ">";
    const size_t end = text.find(close, start + open.size());
    if (end == std::string::npos)
        return "<no " + close + ">";
    return text.substr(start + open.size(), end - start - open.size());
}

TEST_F(StatusPagesTest, ChromiumShowsEachPageWithItsTitleAndTheConsolesText)
{
#if defined(__powerpc__)
    GTEST_SKIP() << "the browser check runs natively only, not under the emulator";
#endif
    const std::string chromium = findChromium();
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (tools/setup.sh installs it)";
    const std::string out = outputFolder();
    ASSERT_FALSE(out.empty());

    server->fpIf->setAlarm(FERROW_ETHERNET_LINK_DOWN);
    ASSERT_EQ(server->webUpdate(), 0);

    struct Page {
        const char *file;
        const char *title;
        std::string text;
    };
    const Page pages[] = {
        {"statistics", "Ferrow Statistics", statisticsText()},
        {"status", "Ferrow Status", statusText()},
        {"alarms", "Ferrow Alarms", alarmText()},
    };
    for (const Page &p : pages) {
        SCOPED_TRACE(p.file);
        const std::string url = "file://" + board.file(std::string("/tmp/www/") + p.file + ".html");
        const std::string profile = board.file(std::string("/tmp/chromium-") + p.file);
        // The browser looks up its update and component hosts even when
        // told not to fetch anything; no name resolves, so nothing it
        // starts leaves this machine.
        std::vector<std::string> args = {chromium,
                                         "--headless",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--no-first-run",
                                         "--host-resolver-rules=MAP * ~NOTFOUND",
                                         "--user-data-dir=" + profile};
        std::vector<std::string> dump = args;
        dump.push_back("--dump-dom");
        dump.push_back(url);
        const std::string dom = out + "/" + p.file + ".dom.html";
        ASSERT_EQ(runProgram(dump, dom), 0);
        const std::string text = readMachineFile(dom);
        EXPECT_EQ(between(text, "<title>", "</title>"), p.title);
        EXPECT_EQ(between(text, "<pre>", "</pre>"), asDomText(p.text));

        std::vector<std::string> shot = args;
        shot.push_back("--window-size=1024,900");
        shot.push_back("--screenshot=" + out + "/" + p.file + ".png");
        shot.push_back(url);
        EXPECT_EQ(runProgram(shot, out + "/" + p.file + ".screenshot.log"), 0);
        std::error_code error;
        EXPECT_GT(std::filesystem::file_size(out + "/" + p.file + ".png", error), 1000u) << error.message();
    }
}

} // namespace
} // namespace servertest
