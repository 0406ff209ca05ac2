/*
 * Drives the server's console through the board's "/tmp/stdin" FIFO. SetUp starts the engine,
 * points descriptor 0 at the FIFO's read end, keeps a write end for type() and opens the answers
 * file. Each consoleTurn sends descriptor 1 to that file for one stdioHandler call and returns
 * only the text added since the previous turn.
 */
#include "server/test/console_rig.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace servertest {

void ConsoleRig::SetUp()
{
    EngineRig::SetUp();
    ASSERT_TRUE(startEngine());
    board.write("/tmp/answers", "");

    fflush(stdout);
    savedIn = dup(0);
    savedOut = dup(1);
    // The read end is opened first and without blocking: opening a FIFO write-only with O_NONBLOCK
    // fails unless a reader already has it open.
    const int in = open("/tmp/stdin", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(in, 0);
    ASSERT_EQ(dup2(in, 0), 0);
    close(in);
    fifoWriter = open("/tmp/stdin", O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fifoWriter, 0);
    serverOut = open("/tmp/answers", O_WRONLY);
    ASSERT_GE(serverOut, 0);
}

void ConsoleRig::TearDown()
{
    fflush(stdout);
    if (savedOut >= 0) {
        dup2(savedOut, 1);
        close(savedOut);
    }
    if (savedIn >= 0) {
        dup2(savedIn, 0);
        close(savedIn);
    }
    if (serverOut >= 0)
        close(serverOut);
    if (fifoWriter >= 0)
        close(fifoWriter);
    EngineRig::TearDown();
}

void ConsoleRig::type(const std::string &text)
{
    ASSERT_EQ(write(fifoWriter, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

std::string ConsoleRig::consoleTurn()
{
    fflush(stdout);
    dup2(serverOut, 1);
    server->stdioHandler();
    fflush(stdout);
    close(serverOut);
    // The console may have redirected descriptor 1 during the turn, so the next turn reuses
    // whatever it now points at.
    serverOut = dup(1);
    dup2(savedOut, 1);

    const std::string all = board.read("/tmp/answers");
    const std::string answer = all.size() > answered ? all.substr(answered) : std::string();
    answered = all.size();
    return answer;
}

} // namespace servertest
