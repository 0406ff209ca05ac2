// The console of a running engine, driven through the board's "/tmp/stdin"
// FIFO: each line's effect on the engine and its answer on standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/trace.h"
#include "e2xencap/e2x_transport.h"
#include "e2xencap/ferrow_if.h"
#include "e2xencap/ferrow_if_array.h"
#include "hwif/fpga_if.h"
#include "link/vrl_if.h"
#include "server/test/console_rig.h"

namespace servertest {
namespace {

const std::string kUnknown = "unknown command\n";
const std::string kHelp = "Available commands:\n"
                          "tl [n]          - sets the trace level to n (lower number fewer messages)\n"
                          "ping            - sends a ping packet to FERROW\n"
                          "stats           - displays statistics\n"
                          "status          - displays ferrow status\n"
                          "state [reset|init|run]\n"
                          "                - sets the server FSM state accordingly.\n"
                          "p [on|off|hdr]  - controls the printing of exciter link packet information\n"
                          "pfl [hdr|on]    - prints the contents of the free list\n"
                          "prb [hdr|on]    - prints the contents of the reorder buffer\n"
                          "log             - requests a DSP log buffer update\n"
                          "ll [n]          - sets the DSP log level\n"
                          "quit or CTRL-C  - exits program\n";
const std::string kControlSent = "ferrowd::sendFmControlPkt() ...\n";

std::string storeRefused(int n)
{
    return "ERROR in ferrowd::stdioHandler(): Cannot store " + std::to_string(n) + " L1 frames: from 1 to 256\n";
}

std::string modulusRefused(int n)
{
    return "ERROR in ferrowd::stdioHandler(): Cannot set playback modulus to " + std::to_string(n) +
           ": it must be 1 or more\n";
}

std::string randRefused(int order)
{
    return "ERROR in ferrowd::stdioHandler(): Cannot set DAC random order to " + std::to_string(order) +
           ": from 0 to 1024\n";
}

// What the loop filter writes on eight updates, the process's generator
// seeded afresh before each, between DAC limits that clamp nothing and with
// the normal mode's gains at 0 (so that mode writes 32768): two objects with
// the same random-mode settings write the same values, and any of the four
// settings that differs shows.
std::vector<uint16_t> randomModeOutputs(fpga_if &dev)
{
    dpll_params unclamped = {0.0, 0.0, 1.0, 65535, 0};
    std::vector<uint16_t> outputs;
    for (unsigned seed = 1; seed <= 8; seed++) {
        srand(seed);
        outputs.push_back(dev.loopFilter(0, &unclamped));
    }
    return outputs;
}

std::vector<uint16_t> randomModeOutputs(int enable, int order, double offset, double gain)
{
    fpga_if twin("/dev/fpga_if");
    EXPECT_EQ(twin.setRandomDac(enable, order, offset, gain), 0);
    return randomModeOutputs(twin);
}

class ConsoleTest : public ConsoleRig {
protected:
    ferrow_if *destination() { return server->transport->getDestinations()->get(0); }

    // The values the loop's updates load into the DAC over ns of board time.
    std::vector<uint16_t> dacValuesOver(uint64_t ns)
    {
        fpgaDevice->sync();
        const size_t from = fpgaDevice->model().dacLoads().size();
        run(ns);
        fpgaDevice->sync();
        const std::vector<board::DacLoad> &loads = fpgaDevice->model().dacLoads();
        std::vector<uint16_t> values;
        for (size_t i = from; i < loads.size(); i++)
            values.push_back(loads[i].value);
        return values;
    }
};

TEST_F(ConsoleTest, EachLineHasItsEffectAndItsAnswerInTheCommandsOrder)
{
    struct Case {
        const char *line;
        std::string answer;
        std::function<bool()> effect;
    };
    vrl_if *link = nullptr;
    const Case cases[] = {
        // A word that begins a longer line matches as a prefix; its field
        // may follow without a blank; a field that does not convert does
        // nothing and does not go on to later words.
        {"tl5", "", [] { return globalTraceLevel == 5; }},
        {"tl 0", "", [] { return globalTraceLevel == 0; }},
        {"tlx", "", [] { return globalTraceLevel == 0; }},
        {"p on", "", nullptr},
        {"p off", kUnknown, nullptr},
        {"pfl", kUnknown, nullptr},
        {"stats ", kUnknown, nullptr},
        {" stats", kUnknown, nullptr},
        {"frobnicate", kUnknown, nullptr},
        {"state reset", "", [&] { return server->serverState == SERVER_STATE_RESET; }},
        {"state init", "", [&] { return server->serverState == SERVER_STATE_INIT; }},
        {"ofdmfilter off", "", [&] { return server->ofdmFilter == 0; }},
        {"ofdmfilter on", "", [&] { return server->ofdmFilter == 1; }},
        // Words with a common beginning: the longer ones come first.
        {"dropclk 3", "", [&] { return link->getDropClockCount() == 3 && destination()->getDropCount() == 0; }},
        {"dropdata 4", "", [&] { return link->getDropDataCount() == 4 && destination()->getDropCount() == 0; }},
        {"drop 3", "Dropping 3 E2X packets\n",
         [&] { return destination()->getDropCount() == 3 && link->getDropClockCount() == 3; }},
        {"dropx", "", [&] { return destination()->getDropCount() == 3; }},
        {"dup 2", "DUplicating 2 E2X packets\n", [&] { return destination()->getDuplicateCount() == 2; }},
        {"rdrop 10", "Dropping 1 in 10 E2X packets\n", nullptr},
        // Counts below zero count nothing.
        {"dropclk -1", "", [&] { return link->getDropClockCount() == 0; }},
        {"dropdata -2", "", [&] { return link->getDropDataCount() == 0; }},
        {"drop -5", "Dropping 0 E2X packets\n", [&] { return destination()->getDropCount() == 0; }},
        {"dup -1", "DUplicating 0 E2X packets\n", [&] { return destination()->getDuplicateCount() == 0; }},
        {"dac 70000", "Setting DAC to 70000\n", [&] { return server->fpga->getLastDac() == 4464; }},
        {"ledon 3", "Turning LED 3 on\n", nullptr},
        {"ledoff 3", "Turning LED 3 off\n", nullptr},
        {"driveled 0", "", nullptr},
        {"oo 1f0", "", nullptr},
        // Store and playback: the store is bounded, a modulus must be 1 or more.
        {"store 2", "Storing 2 L1 frames\n", [&] { return link->getStoreRequest() == 32; }},
        {"store 0", storeRefused(0), [&] { return link->getStoreRequest() == 32; }},
        {"store 257", storeRefused(257), [&] { return link->getStoreRequest() == 32; }},
        {"store -1", storeRefused(-1), [&] { return link->getStoreRequest() == 32; }},
        {"store 256", "Storing 256 L1 frames\n", [&] { return link->getStoreRequest() == 4096; }},
        {"pboff 5", "Setting playback offset to 5\n", [&] { return link->getPlaybackOffset() == 5; }},
        {"pbmod 0", modulusRefused(0), [&] { return link->getPlaybackModulus() == 16; }},
        {"pbmod -3", modulusRefused(-3), [&] { return link->getPlaybackModulus() == 16; }},
        {"pbmod 8", "Setting playback modulus to 8\n", [&] { return link->getPlaybackModulus() == 8; }},
        {"play", "Initiating playback ...\n", [&] { return link->getPlaybackRequest() == 1; }},
        {"repeat 7", "Repeating every 7 seconds ...\n", [&] { return server->repeatSeconds == 7; }},
        {"repeat 0", "Repeating every 0 seconds ...\n", [&] { return server->repeatSeconds == 0; }},
        {"bd 50", "Displaying buffer depth every 50 packets\n", [&] { return link->getBufferDepthInterval() == 50; }},
        // The sample ring's two fill packets, and nothing waiting in the link.
        {"ibd", "Instantaneous buffer depth: FPGA    138240 VRL         0    138240 2.000000 packet\n", nullptr},
        // Overrides of the FM control packet, each sent on.
        {"setscale 65636", "Setting scale to 100\n" + kControlSent, [&] { return server->scaleOverride == 100; }},
        {"setscale 70000", "Setting scale to 4464\n" + kControlSent, [&] { return server->scaleOverride == 4464; }},
        {"setmode 1 0", "Setting service mode to 1 0 -1\n" + kControlSent,
         [&] { return server->modeOverride[0] == 1 && server->modeOverride[1] == 0 && server->modeOverride[2] == -1; }},
        {"setmode x", "", [&] { return server->modeOverride[0] == 1; }},
        {"rand", "invalid rand parameters\n", nullptr},
        {"rand 1 2 0.5 3", "Setting DAC random mode enabled order 2 offset 0.500000 gain 3.000000\n", nullptr},
        {"rand 0", "Setting DAC random mode disabled order 1 offset 32768.000000 gain 0.000000\n", nullptr},
        {"rand 0 4", "Setting DAC random mode disabled order 4 offset 32768.000000 gain 0.000000\n", nullptr},
        {"awgn 1", "Enabling AWGN mode.\n", nullptr},
        {"awgn 0", "Disabling AWGN mode.\n", nullptr},
        {"capture 1", "Enabling IBOC capture\n", nullptr},
        {"capture 0", "Disabling IBOC capture\n", nullptr},
        {"fh 2", "fifo holdoff on 2 packets\n", nullptr},
        {"fh 0", "fifo holdoff on 0 packets\n", nullptr},
        {"mpsd 4", "Discarding 4 MPS packets\n", nullptr},
        {"fpdebuglevel 0", "Settings FP interface trace level to 0\n", nullptr},
        {"plf on", "Enabling loopfilter output.\n", nullptr},
        {"plf off", "Disabling loopfilter output.\n", nullptr},
        {"drive vcxo", "", nullptr},
        {"drive none", "", nullptr},
        {"link", "Link is up\n", nullptr},
        {"help", kHelp, nullptr},
        // The empty line runs the last line again.
        {"dac 100", "Setting DAC to 100\n", [&] { return server->fpga->getLastDac() == 100; }},
        {"", "Setting DAC to 100\n", nullptr},
        {"p off", kUnknown, nullptr},
        {"", kUnknown, nullptr},
    };
    link = server->vrlIf;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("line \"") + c.line + "\"");
        EXPECT_EQ(say(c.line), c.answer);
        if (c.effect) {
            EXPECT_TRUE(c.effect());
        }
    }
}

// The random test mode switched on with its other fields left out: the
// loop's updates keep writing the calibrated offset, not a DAC limit.
TEST_F(ConsoleTest, RandWithItsFieldsLeftOutHoldsTheDacAtTheCalibratedOffset)
{
    ASSERT_NO_FATAL_FAILURE(startOnStream());
    server->config.vcxoOffset = 30000;
    EXPECT_EQ(say("rand 1"), "Setting DAC random mode enabled order 1 offset 30000.000000 gain 0.000000\n");
    const std::vector<uint16_t> values = dacValuesOver(10 * kPacketNs);
    ASSERT_GE(values.size(), 5u) << "the loop runs";
    for (size_t i = 0; i < values.size(); i++)
        EXPECT_EQ(values[i], 30000) << "update " << i;
}

// The order is how many draws every loop update averages on the main loop:
// one from 0 to 1024 is taken, any other is refused with all four settings
// kept, whatever it would be as an unsigned count. A refused line asks to
// disable the mode, so that a stored enable would show too.
TEST_F(ConsoleTest, RandTakesAnOrderOneUpdateCanAffordAndRefusesAnyOtherChangingNothing)
{
    struct Case {
        int order;
        bool taken;
    };
    const Case cases[] = {
        {0, true}, {1, true}, {1024, true}, {1025, false}, {-1, false}, {100000000, false}, {INT_MAX, false},
        {INT_MIN, false},
    };
    const std::string taken = "Setting DAC random mode enabled order ";
    for (const Case &c : cases) {
        const std::string line = std::string(c.taken ? "rand 1 " : "rand 0 ") + std::to_string(c.order) + " 21000 0.5";
        SCOPED_TRACE(line);
        ASSERT_EQ(say("rand 1 3 20000 0.25"), taken + "3 offset 20000.000000 gain 0.250000\n");
        // Stops here, before an update could run a refused order.
        ASSERT_EQ(say(line), c.taken ? taken + std::to_string(c.order) + " offset 21000.000000 gain 0.500000\n"
                                     : randRefused(c.order));
        const std::vector<uint16_t> expected =
            c.taken ? randomModeOutputs(1, c.order, 21000.0, 0.5) : randomModeOutputs(1, 3, 20000.0, 0.25);
        EXPECT_EQ(randomModeOutputs(*server->fpga), expected);
    }
}

// An order at the bound runs in the engine's updates as any other, and a
// refused line leaves the mode writing what it wrote.
TEST_F(ConsoleTest, RandAtTheLargestOrderDrivesTheDacAndARefusedLineLeavesIt)
{
    ASSERT_NO_FATAL_FAILURE(startOnStream());
    server->config.vcxoOffset = 30000;
    // 1024 draws average to within 591 codes (one standard deviation) of
    // the offset; the normal loop would write near the calibrated 30000.
    auto expectAroundTheOffset = [&](const char *when) {
        SCOPED_TRACE(when);
        const std::vector<uint16_t> values = dacValuesOver(10 * kPacketNs);
        ASSERT_GE(values.size(), 5u) << "the loop runs";
        bool varies = false;
        for (size_t i = 0; i < values.size(); i++) {
            EXPECT_NEAR(values[i], 40000, 6 * 591) << "update " << i;
            varies = varies || values[i] != values[0];
        }
        EXPECT_TRUE(varies) << "each update draws afresh";
    };
    EXPECT_EQ(say("rand 1 1024 40000 1"),
              "Setting DAC random mode enabled order 1024 offset 40000.000000 gain 1.000000\n");
    expectAroundTheOffset("taken");
    EXPECT_EQ(say("rand 0 -1"), randRefused(-1));
    expectAroundTheOffset("after the refusal");
}

TEST_F(ConsoleTest, AnEmptyLineBeforeAnyCommandIsUnknown) { EXPECT_EQ(say(""), kUnknown); }

TEST_F(ConsoleTest, StatsAndStatusAnswerTheServersTexts)
{
    char expected[ferrowd::STATUS_TEXT_SIZE];
    const std::string stats = say("stats");
    server->printStatistics(expected, sizeof expected);
    EXPECT_EQ(stats, expected);
    EXPECT_NE(stats.find("  FERROW DSP Statistics:\n"), std::string::npos);
    EXPECT_EQ(say(""), stats);

    const std::string status = say("status");
    server->printStatus(expected, sizeof expected);
    EXPECT_EQ(status.compare(0, strlen(expected), expected), 0) << status;
}

TEST_F(ConsoleTest, ALineOfEightyCharactersRunsOnce)
{
    std::string line = "repeat";
    line += std::string(80 - line.size() - 1, ' ') + "4";
    ASSERT_EQ(line.size(), 80u);
    EXPECT_EQ(say(line), "Repeating every 4 seconds ...\n");
    EXPECT_EQ(server->repeatSeconds, 4u);
    server->repeatSeconds = 0;
    EXPECT_EQ(consoleTurn(), "");
    EXPECT_EQ(server->repeatSeconds, 0u);
}

TEST_F(ConsoleTest, ALongerLineIsDiscardedWholeAndReported)
{
    EXPECT_EQ(say("repeat 3"), "Repeating every 3 seconds ...\n");
    // Cut at 80 characters, its tail would run as a command of its own.
    const std::string tooLong = std::string(80, ' ') + "repeat 9";
    EXPECT_EQ(say(tooLong), "ERROR in ferrowd::stdioHandler(): Console line longer than 80 characters discarded\n");
    EXPECT_EQ(consoleTurn(), "");
    EXPECT_EQ(server->repeatSeconds, 3u);
    // The discarded line is not the last line: the empty line repeats the one before it.
    EXPECT_EQ(say(""), "Repeating every 3 seconds ...\n");
    EXPECT_EQ(say("repeat 5"), "Repeating every 5 seconds ...\n");
}

TEST_F(ConsoleTest, ALineThatArrivesInPiecesRunsWhenItsLineFeedComes)
{
    type("dac 1");
    EXPECT_EQ(consoleTurn(), "");
    type("23\n");
    EXPECT_EQ(consoleTurn(), "Setting DAC to 123\n");
    EXPECT_EQ(server->fpga->getLastDac(), 123);
}

TEST_F(ConsoleTest, OneLineRunsPerTurn)
{
    type("dac 1\ndac 2\n");
    EXPECT_EQ(consoleTurn(), "Setting DAC to 1\n");
    EXPECT_EQ(consoleTurn(), "Setting DAC to 2\n");
    EXPECT_EQ(consoleTurn(), "");
}

TEST_F(ConsoleTest, TheMainLoopRunsTheConsoleLine)
{
    type("ofdmfilter off\n");
    server->runTurn();
    EXPECT_EQ(server->ofdmFilter, 0);
}

TEST_F(ConsoleTest, StdoutOnSendsTheAnswersToTheExistingStdoutFileAndOffToNowhere)
{
    board.write("/tmp/stdout", "");
    EXPECT_EQ(say("stdout on"), "");
    EXPECT_EQ(say("dac 9"), "");
    EXPECT_EQ(board.read("/tmp/stdout"), "Setting DAC to 9\n");
    EXPECT_EQ(say("stdout off"), "");
    EXPECT_EQ(say("dac 10"), "");
    EXPECT_EQ(board.read("/tmp/stdout"), "Setting DAC to 9\n");
    EXPECT_EQ(board.read("/tmp/answers"), "");

    // Nothing creates the file: without it standard output stays where it was.
    ASSERT_EQ(unlink(board.file("/tmp/stdout").c_str()), 0);
    EXPECT_EQ(say("stdout on"), "");
    EXPECT_FALSE(board.exists("/tmp/stdout"));
}

TEST_F(ConsoleTest, AFailedStdoutOnIsReportedWhereTheAnswersGo)
{
    ASSERT_EQ(unlink(board.file("/tmp/stdout").c_str()), 0);
    EXPECT_EQ(say("stdout on"), "ERROR in ferrowd::stdioHandler(): Could not redirect STDOUT\n");
    EXPECT_EQ(say("dac 3"), "Setting DAC to 3\n");
}

TEST_F(ConsoleTest, AFifoWhoseWriterLeftIsOpenedAgainForTheNextWriter)
{
    // A FIFO of the test's own: the board's is held open by its fixture.
    ASSERT_EQ(unlink(board.file("/tmp/stdin").c_str()), 0);
    ASSERT_EQ(mkfifo(board.file("/tmp/stdin").c_str(), 0600), 0);
    const int reader = open("/tmp/stdin", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(dup2(reader, 0), 0);
    close(reader);
    close(fifoWriter);
    fifoWriter = open("/tmp/stdin", O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fifoWriter, 0);

    type("dac 7\n");
    close(fifoWriter);
    fifoWriter = -1;
    EXPECT_EQ(consoleTurn(), "Setting DAC to 7\n");
    EXPECT_EQ(consoleTurn(), "Reopening STDIN\n");

    fifoWriter = open("/tmp/stdin", O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fifoWriter, 0);
    EXPECT_EQ(say("dac 8"), "Setting DAC to 8\n");
    EXPECT_EQ(server->fpga->getLastDac(), 8);
}

TEST_F(ConsoleTest, APlainFileIsReadOnceAndNotReplayed)
{
    ASSERT_EQ(unlink(board.file("/tmp/stdin").c_str()), 0);
    board.write("/tmp/stdin", "dac 5\n");
    const int file = open("/tmp/stdin", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(file, 0);
    ASSERT_EQ(dup2(file, 0), 0);
    close(file);

    std::string answers;
    for (int turn = 0; turn < 5; turn++)
        answers += consoleTurn();
    EXPECT_EQ(answers, "Setting DAC to 5\n");
}

} // namespace
} // namespace servertest
