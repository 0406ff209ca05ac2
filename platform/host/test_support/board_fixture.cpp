#include "platform/host/test_support/board_fixture.h"

#include "platform/host/board_clock.h"
#include "platform/host/board_files.h"
#include "platform/host/board_root.h"
#include "platform/host/board_shell.h"
#include "platform/host/device_files.h"
#include "platform/host/kernel_link.h"
#include "platform/host/real_libc.h"
#include "platform/host/syslog_capture.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

namespace host {
namespace test {

namespace {

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    __real_remove(path);
    return 0;
}

std::string temporaryDirectory()
{
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrow-board-test.XXXXXX";
    if (!__real_mkdtemp(&tmpl[0]))
        ADD_FAILURE() << "cannot make a temporary board root in " << tmpl;
    return tmpl;
}

} // namespace

TemporaryBoardRoot::TemporaryBoardRoot(bool activateNow) : root_(temporaryDirectory()), previousRoot_(boardRoot())
{
    char cwd[kPathMax];
    if (getcwd(cwd, sizeof(cwd)))
        previousCwd_ = cwd;
    root_ = prepareBoardRoot(root_);
    std::string error;
    if (!furnishBoardRoot(root_, &error))
        ADD_FAILURE() << "cannot furnish the board root: " << error;
    console_ = __real_open(file("/tmp/stdin").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (activateNow)
        activate();
}

TemporaryBoardRoot::~TemporaryBoardRoot()
{
    if (console_ >= 0)
        __real_close(console_);
    // The daemon may have changed into the board; leave before removing it.
    if (!previousCwd_.empty())
        __real_chdir(previousCwd_.c_str());
    nftw(root_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (boardRoot() == root_)
        setBoardRoot(previousRoot_);
}

void TemporaryBoardRoot::activate() const
{
    // A board booted before the test (by a static object's "insmod") goes,
    // so the test can make its own kernel and drive its clock by hand.
    dropBootedBoard();
    setBootOnDemand(false);
    setBoardRoot(root_);
    resetBoardState();
    resetBoardClock();
    clearSyslog();
    forgetDevices();
}

std::string TemporaryBoardRoot::file(const std::string &boardPath) const
{
    return root_ + (boardPath.empty() || boardPath[0] != '/' ? "/" : "") + boardPath;
}

void TemporaryBoardRoot::write(const std::string &boardPath, const std::string &text) const
{
    std::string real = file(boardPath);
    for (size_t pos = root_.size() + 1; (pos = real.find('/', pos)) != std::string::npos; ++pos)
        __real_mkdir(real.substr(0, pos).c_str(), 0755);
    int fd = __real_open(real.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << "cannot write " << real;
    EXPECT_TRUE(writeAll(fd, text.data(), text.size()));
    __real_close(fd);
}

std::string TemporaryBoardRoot::read(const std::string &boardPath) const
{
    std::string text;
    int fd = __real_open(file(boardPath).c_str(), O_RDONLY);
    if (fd < 0)
        return text;
    char buf[4096];
    ssize_t n;
    while ((n = __real_read(fd, buf, sizeof(buf))) > 0)
        text.append(buf, size_t(n));
    __real_close(fd);
    return text;
}

bool TemporaryBoardRoot::exists(const std::string &boardPath) const
{
    struct stat st;
    return __real_stat(file(boardPath).c_str(), &st) == 0;
}

} // namespace test
} // namespace host

// Before any static object of a test program (the board root's own start is
// 101): a board booted on demand there, by a static object that loads a
// module in its constructor, is a test's board, driven by hand.
extern "C" __attribute__((constructor(102))) void ferrow_test_boards_run_by_hand(void)
{
    host::setBootClock(host::BootClock::Manual);
}
