// The operator's console of a running engine: command lines written into
// the board's "/tmp/stdin" FIFO, read by the server's console, and the
// answers the server writes to its standard output collected in a board file.
#pragma once

#include <string>

#include "server/test/engine_rig.h"

namespace servertest {

class ConsoleRig : public EngineRig {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the text into the FIFO as it is (no line feed added).
    void type(const std::string &text);
    // One console turn; what the server wrote to its standard output then.
    std::string consoleTurn();
    // The line and its line feed typed, then one console turn.
    std::string say(const std::string &line)
    {
        type(line + "\n");
        return consoleTurn();
    }

    // The test's own standard streams, and the server's standard output
    // between console turns (the console may redirect it).
    int savedIn = -1;
    int savedOut = -1;
    int serverOut = -1;
    int fifoWriter = -1;
    size_t answered = 0;
};

} // namespace servertest
