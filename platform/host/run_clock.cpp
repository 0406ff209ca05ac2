/*
 * Opens or creates the board clock file under a root and maps it through the page. It also
 * forwards the socket calls' clock notices to the page of the booted board, doing nothing, or
 * reporting 0 sends, when none has booted.
 */
#include "platform/host/run_clock.h"

#include "platform/host/real_libc.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace host {

bool attachRunClockPage(BoardClockPage &page, const std::string &root, std::string *error)
{
    const std::string path = root + "/" + BoardClockPage::kFileName;
    const int fd = __real_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    const bool ok = page.attach(fd, error);
    // Closed whether or not attach succeeded.
    __real_close(fd);
    return ok;
}

uint32_t runClockSendsBeforeLook()
{
    BoardClockPage *page = bootedRunClockPage();
    return page ? page->sendsFinished() : 0;
}

void runClockSocketsDrained(uint32_t sendsBeforeLook)
{
    if (BoardClockPage *page = bootedRunClockPage())
        page->socketsDrained(sendsBeforeLook);
}

void runClockSentTo(uint16_t port)
{
    if (BoardClockPage *page = bootedRunClockPage())
        page->sentToPeer(port);
}

} // namespace host
