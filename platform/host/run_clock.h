// The clock page of a run's board (board_clock_page.h) as the host layer
// and the board's own program reach it: the file in the board root, and
// the page the board that this process booted writes.
#pragma once

#include "platform/host/board_clock_page.h"

#include <string>

namespace host {

// Maps "<root>/board_clock", making it when it does not exist.
bool attachRunClockPage(BoardClockPage &page, const std::string &root, std::string *error);

// The page of the run's board this process booted; null on a test's board
// or before a run's board booted.
BoardClockPage *bootedRunClockPage();

// Around a select or poll of the process: the peers' sends before it looks,
// and, when it found none of the sockets it asked about readable, that
// those sends have been read (the board's clock may go on past them).
uint32_t runClockSendsBeforeLook();
void runClockSocketsDrained(uint32_t sendsBeforeLook);

// The process sent a datagram to this loopback port: a peer that takes
// what is sent to it there holds the board until it has looked.
void runClockSentTo(uint16_t port);

} // namespace host
