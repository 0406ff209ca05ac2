// The link check on "/proc/link_up" and the three status pages under
// "/tmp/www", both run every 200 main-loop turns. Each page is written
// beside itself and renamed over the old one, so the board's web server
// always serves a whole page, the old or the new.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "panel/fp_if.h"
#include "server/ferrowd.h"

namespace {

struct StatusPage {
    const char *path;
    const char *title;
    int (*body)(ferrowd &s, char *buffer, int size);
};

const StatusPage kPages[] = {
    {"/tmp/www/statistics.html", "Ferrow Statistics",
     [](ferrowd &s, char *buffer, int size) { return s.printStatistics(buffer, size); }},
    {"/tmp/www/status.html", "Ferrow Status",
     [](ferrowd &s, char *buffer, int size) { return s.printStatus(buffer, size); }},
    {"/tmp/www/alarms.html", "Ferrow Alarms",
     [](ferrowd &s, char *buffer, int size) { return s.fpIf->getAlarmText(buffer, size); }},
};

// The page as a whole or not at all: a page whose writing failed leaves the
// previous one in place.
bool writePage(const StatusPage &page, const char *body, limited_report &openReport, limited_report &writeReport)
{
    char temporary[64];
    snprintf(temporary, sizeof(temporary), "%s.new", page.path);
    FILE *file = fopen(temporary, "w");
    if (!file) {
        openReport.error("could not open %s\n", page.path);
        return false;
    }
    const int written = fprintf(file, "<HTML><TITLE>%s</TITLE><BODY><PRE>%s</PRE></BODY>\n", page.title, body);
    const bool closed = fclose(file) == 0;
    if (written < 0 || !closed || rename(temporary, page.path) != 0) {
        writeReport.error("could not write %s\n", page.path);
        unlink(temporary);
    }
    return true;
}

} // namespace

bool ferrowd::isLinkUp()
{
    const int fd = open("/proc/link_up", O_RDONLY);
    if (fd < 0)
        return false;
    char text[80];
    ssize_t got = read(fd, text, sizeof(text) - 1);
    if (got < 0)
        got = 0;
    text[got] = '\0';
    close(fd);
    return strstr(text, "link is up") != nullptr;
}

int ferrowd::webUpdate()
{
    pageOpenReport.service();
    pageWriteReport.service();
    for (const StatusPage &page : kPages) {
        statusText[0] = '\0';
        page.body(*this, statusText, STATUS_TEXT_SIZE);
        if (!writePage(page, statusText, pageOpenReport, pageWriteReport))
            return -1;
    }
    return 0;
}
