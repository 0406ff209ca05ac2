// Console lines as the operator types them: the whole engine on its test
// board, the input's lines written into the console FIFO one by one, each
// followed by a console turn and a few main-loop turns. "quit" ends the
// process by design and is left out. When a line makes the engine stop
// (a reset), the next input starts a fresh engine.
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "server/test/console_rig.h"

namespace {

class Console : public servertest::ConsoleRig {
public:
    Console()
    {
        fuzz::reachStartDirectory(board.path());
        SetUp();
    }
    ~Console() override { TearDown(); }
    void TestBody() override {}
    bool stopped() const { return rebootRequested || !server; }
    void line(const std::string &text)
    {
        say(text);
        run(5 * servertest::kMs);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::keepMachinePaths();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::unique_ptr<Console> console;
    if (!console || console->stopped()) {
        console.reset();
        console.reset(new Console);
    }
    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    for (int lines = 0; lines < 16 && at < text.size(); lines++) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.find("quit") != std::string::npos || line.find('\0') != std::string::npos)
            continue;
        console->line(line);
        if (console->stopped())
            break;
    }
    return 0;
}
