// Console lines as the operator types them: the whole engine on its test
// board, the input's lines written into the console FIFO one by one, each
// followed by a console turn and a main-loop turn. "quit" ends the
// process by design and is left out. When a line makes the engine stop
// (a reset), the next input starts a fresh engine.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "core/trace.h"
#include "platform/host/kernel_entry.h"
#include "server/test/console_rig.h"

namespace {

class Console : public servertest::ConsoleRig {
public:
    Console()
    {
        fuzz::reachStartDirectory(board.path());
        SetUp();
        startTraceLevel = globalTraceLevel;
    }
    ~Console() override { TearDown(); }
    void TestBody() override {}
    bool stopped() const { return rebootRequested || !server; }
    void line(const std::string &text)
    {
        {
            // Like a turn (EngineRig::run): the console's board calls in one
            // entry, the engine's signal handlers run after it.
            host::KernelEntry console;
            say(text);
        }
        // One main-loop turn: what a line set going (a DSP answer, a PLL
        // step) goes on in the next line's turns, as at a typing operator's
        // console; more turns a line only cost time.
        run(1 * servertest::kMs);
    }
    // Every input starts at the trace levels the engine started with: one
    // input's "tl 9" would otherwise have every later input print each of
    // its trace lines, a system call each, and mean something else.
    void restoreTraceLevels()
    {
        if (!server)
            return;
        server->setTraceLevel(startTraceLevel);
        if (server->fpIf)
            server->fpIf->setTraceLevel(0);
    }
    // The answers are not looked at: their file starts again empty, so a
    // console turn never reads more than one input's answers. A console
    // command may have sent the standard output elsewhere; that is left be.
    void forgetAnswers()
    {
        struct stat answers, out;
        if (stat(board.file("/tmp/answers").c_str(), &answers) != 0 || fstat(serverOut, &out) != 0 ||
            answers.st_dev != out.st_dev || answers.st_ino != out.st_ino)
            return;
        if (ftruncate(serverOut, 0) != 0 || lseek(serverOut, 0, SEEK_SET) != 0)
            fuzz::fail("cannot empty the console's answers");
        answered = 0;
    }

private:
    int startTraceLevel = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::prepareProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::unique_ptr<Console> console;
    if (!console || console->stopped()) {
        console.reset();
        console.reset(new Console);
    }
    fuzz::PrintedOutputDropped printed;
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
    console->restoreTraceLevels();
    console->forgetAnswers();
    fuzz::endInput();
    return 0;
}
