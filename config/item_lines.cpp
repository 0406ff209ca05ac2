#include "config/item_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/cfg_val_base.h"
#include "core/trace.h"

namespace {

bool startsKey(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

void parseItemLines(LinkedList &items, char *text, unsigned length)
{
    enum { LINE_START, KEY, VALUE, SKIP } state = LINE_START;
    const char *key = nullptr;

    for (unsigned i = 0; i < length; ++i) {
        char c = text[i];
        switch (state) {
        case LINE_START:
            if (startsKey(c)) {
                key = text + i;
                state = KEY;
            } else if (c == '#') {
                state = SKIP;
            }
            break;
        case KEY:
            // A line break ends a key that never met its colon: that line
            // is dropped and the next one is read on its own.
            if (c == '\n') {
                state = LINE_START;
            } else if (c == ':') {
                text[i] = '\0';
                traceAbove(8, "Got name: (%s)\n", key);
                state = VALUE;
            }
            break;
        case VALUE: {
            if (c == ' ')
                break;
            // The value ends with its line, so no form can read on into the
            // next setting; an empty value is still the item's to read (an
            // empty switch is disabled, an empty address 0.0.0.0).
            unsigned end = i;
            while (end < length && text[end] != '\n')
                ++end;
            if (end < length)
                text[end] = '\0';
            for (LinkedListItem *link = items.getHead(); link; link = link->getNext()) {
                cfgValBase *item = cfgValBase::fromLink(link);
                if (item && strcmp(item->getName(), key) == 0) {
                    traceAbove(8, "found item\n");
                    item->parseString(text + i);
                    break;
                }
            }
            i = end;
            state = LINE_START;
            break;
        }
        case SKIP:
            if (c == '\n')
                state = LINE_START;
            break;
        }
    }
}

int readTextFile(const char *name, char *buf, unsigned size)
{
    int fd = open(name, O_RDONLY);
    if (fd < 0)
        return -1;
    unsigned total = 0;
    bool failed = false;
    while (total < size - 1) {
        ssize_t n = read(fd, buf + total, size - 1 - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        if (n == 0)
            break;
        total += static_cast<unsigned>(n);
    }
    close(fd);
    if (failed)
        return -1;
    buf[total] = '\0';
    return static_cast<int>(total);
}
