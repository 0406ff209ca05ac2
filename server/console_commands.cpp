// The console's sixty-four commands. A line is compared with the command
// words in the table's order and the first that matches runs: an exact word
// must be the whole line; a prefix word only has to begin it, and its
// handler then reads its fields from the line (a line whose fields do not
// convert does nothing). The order matters where words share a beginning
// ("dropclk" before "drop", "drive vcxo" before "driveled").
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/error_report.h"
#include "core/trace.h"
#include "e2xencap/e2x_config.h"
#include "e2xencap/e2x_scheduler.h"
#include "e2xencap/e2x_transport.h"
#include "e2xencap/ferrow_if_array.h"
#include "hwif/dsp_if.h"
#include "hwif/fpga_if.h"
#include "hwif/mps_audio.h"
#include "link/e2x_reassembler.h"
#include "link/vrl_if.h"
#include "panel/fp_if.h"
#include "server/ferrowd.h"

namespace {

// This is the name every handler in this file passes to reportError as the reporting source.
const char SOURCE[] = "ferrowd";

// A store keeps copies of whole L1 frames of 16 packets; more than this
// many frames would hold most of the board's memory in stored packets.
const int STORE_MAX_FRAMES = 256;
// store() multiplies a frame count by this to get packets. For example, 4 frames ask for 64
// packets, and the largest request is 256 × 16 = 4096.
const int PACKETS_PER_L1_FRAME = 16;

// An EXACT word must equal the whole line. A PREFIX word need only begin it, and the handler then
// parses the rest.
enum Match { EXACT, PREFIX };

// Each table row holds the word compared with the line, how it is compared, and the handler. The
// handler receives the server and the full line, word included.
struct ConsoleCommand {
    const char *word;
    Match match;
    void (*run)(ferrowd &s, const char *line);
};

// One integer field after the word; false when it does not convert.
bool intField(const char *line, const char *format, int *n) { return sscanf(line, format, n) == 1; }

// Counts that only make sense as "how many": a negative one would count
// down from the top of an unsigned counter and act on nearly every packet.
int notNegative(int n) { return n < 0 ? 0 : n; }

// Standard output is flushed first, so text buffered for the old target still lands there. Then
// the opened file is duplicated onto descriptor 1. On failure an error is reported and output
// stays where it was.
void redirectStandardOutput(const char *path)
{
    fflush(stdout);
    const int fd = open(path, O_WRONLY);
    if (fd < 0 || dup2(fd, 1) < 0) {
        reportError(SOURCE, "stdioHandler", "Could not redirect STDOUT\n");
        // A descriptor above 1 is a spare and is closed. Descriptors 0 and 1 are left alone.
        if (fd > 1)
            close(fd);
        return;
    }
    // When open itself returned 1, that descriptor already is standard output and must stay open.
    if (fd != 1)
        close(fd);
}

// Prints a fixed summary that covers only some of the table's commands, then flushes so it appears
// at once even when standard output is a file or pipe.
void printHelp()
{
    static const char *const lines[] = {
        "Available commands:\n",
        "tl [n]          - sets the trace level to n (lower number fewer messages)\n",
        "ping            - sends a ping packet to FERROW\n",
        "stats           - displays statistics\n",
        "status          - displays ferrow status\n",
        "state [reset|init|run]\n",
        "                - sets the server FSM state accordingly.\n",
        "p [on|off|hdr]  - controls the printing of exciter link packet information\n",
        "pfl [hdr|on]    - prints the contents of the free list\n",
        "prb [hdr|on]    - prints the contents of the reorder buffer\n",
        "log             - requests a DSP log buffer update\n",
        "ll [n]          - sets the DSP log level\n",
        "quit or CTRL-C  - exits program\n",
    };
    for (const char *line : lines)
        printf("%s", line);
    fflush(stdout);
}

void program(ferrowd &s, const char *)
{
    const char *image = nullptr;
    // Only FM and AM modes have an image. Any other mode leaves image null, and the command does
    // nothing without a report.
    if (s.config.ferrowMode == FERROW_MODE_FM)
        image = "vrl_fm.m0";
    else if (s.config.ferrowMode == FERROW_MODE_AM)
        image = "vrl_am.m0";
    if (image && s.dsp->dspProgram(image) != 0)
        reportError(SOURCE, "stdioHandler", "Could not program DSP device ... \n");
}

void traceLevel(ferrowd &s, const char *line)
{
    int n;
    // A line beginning with tl whose number does not convert, such as a bare tl, changes nothing.
    if (intField(line, "tl %d", &n))
        s.setTraceLevel(n);
}

void stateRun(ferrowd &s, const char *)
{
    // AM mode sends a single control packet. Every other mode sends the FM control packet and then
    // the complex scale vector packet.
    if (s.config.ferrowMode == FERROW_MODE_AM) {
        s.sendAmControlPkt();
    } else {
        s.sendFmControlPkt();
        s.sendCsvPkt();
    }
}

void stats(ferrowd &s, const char *)
{
    // The statistics text is built in the server's shared statusText buffer, bounded by
    // STATUS_TEXT_SIZE, and then traced.
    s.printStatistics(s.statusText, ferrowd::STATUS_TEXT_SIZE);
    traceAbove(-1, "%s", s.statusText);
}

void status(ferrowd &s, const char *)
{
    s.printStatus(s.statusText, ferrowd::STATUS_TEXT_SIZE);
    traceAbove(-1, "%s", s.statusText);
    // The scheduler's status is added only when a transport exists and has a scheduler.
    if (s.transport && s.transport->getScheduler())
        s.transport->getScheduler()->printStatus();
}

void requestLog(ferrowd &s, const char *)
{
    printf("Requesting DSP Log Buffer:\n");
    fflush(stdout);
    s.sendRequestLog();
}

void configRead(ferrowd &s, const char *)
{
    traceAbove(-1, "Reading configuration file\n");
    s.config.readConfigFile();
}

void configPrint(ferrowd &s, const char *)
{
    s.config.printConfigValues(0);
    if (s.e2xConfig)
        s.e2xConfig->printConfigValues(0);
}

void setScale(ferrowd &s, const char *line)
{
    int n;
    if (!intField(line, "setscale %d", &n))
        return;
    // Taken through 16 bits, the value wraps into int16_t. For example, 65535 becomes 0xFFFF and
    // prints as -1, while 70000 keeps 0x1170, which is 4464.
    s.scaleOverride = static_cast<int16_t>(static_cast<uint16_t>(n));
    printf("Setting scale to %d\n", s.scaleOverride);
    fflush(stdout);
    s.sendFmControlPkt();
}

void capture(ferrowd &s, const char *line)
{
    int n;
    if (!intField(line, "capture %d", &n))
        return;
    s.dsp->setCapture(n != 0);
    printf("%s IBOC capture\n", n != 0 ? "Enabling" : "Disabling");
    fflush(stdout);
}

void setMode(ferrowd &s, const char *line)
{
    // The fields start at the current overrides, so setmode 5 changes only the first and keeps the
    // other two. The line is rejected only when no field converts.
    int fields[3] = {s.modeOverride[0], s.modeOverride[1], s.modeOverride[2]};
    if (sscanf(line, "setmode %d %d %d", &fields[0], &fields[1], &fields[2]) < 1)
        return;
    for (int i = 0; i < 3; i++)
        s.modeOverride[i] = fields[i];
    printf("Setting service mode to %d %d %d\n", s.modeOverride[0], s.modeOverride[1], s.modeOverride[2]);
    fflush(stdout);
    s.sendFmControlPkt();
}

void logLevel(ferrowd &s, const char *line)
{
    int n;
    if (!intField(line, "ll %d", &n))
        return;
    printf("Setting log level to %d\n", n);
    fflush(stdout);
    // A negative level is passed on as its unsigned 32-bit bit pattern.
    s.sendLogLevel(static_cast<uint32_t>(n));
}

void dac(ferrowd &s, const char *line)
{
    int n;
    if (!intField(line, "dac %d", &n))
        return;
    // Only the low 16 bits reach the DAC: 70000 (0x11170) sets 4464 (0x1170), while the message
    // prints the number that was typed.
    s.fpga->setDac(static_cast<uint16_t>(n & 0xFFFF));
    printf("Setting DAC to %d\n", n);
    fflush(stdout);
}

void randomDac(ferrowd &s, const char *line)
{
    // Fields the line leaves out keep the DAC where a loop start puts it:
    // at the calibrated offset, with no random part, one value averaged.
    int enable = 0;
    int order = 1;
    float offset = static_cast<float>(s.config.vcxoOffset);
    float gain = 0.0f;
    // sscanf stops at the first field that fails to convert, so later fields keep their defaults.
    // Only a line in which not even the enable field converts is refused.
    if (sscanf(line, "rand %d %d %f %f", &enable, &order, &offset, &gain) < 1) {
        printf("invalid rand parameters\n");
        fflush(stdout);
        return;
    }
    // A nonzero return from the FPGA layer is reported together with the order range, and the
    // setting line is not printed.
    if (s.fpga->setRandomDac(enable, order, static_cast<double>(offset), static_cast<double>(gain)) != 0) {
        reportError(SOURCE, "stdioHandler", "Cannot set DAC random order to %d: from 0 to %d\n", order,
                    fpga_if::RANDOM_DAC_MAX_ORDER);
        return;
    }
    printf("Setting DAC random mode %s order %d offset %f gain %f\n", enable != 0 ? "enabled" : "disabled", order,
           static_cast<double>(offset), static_cast<double>(gain));
    fflush(stdout);
}

void dropClock(ferrowd &s, const char *line)
{
    int n;
    // A negative count becomes 0 before the unsigned cast.
    if (intField(line, "dropclk %d", &n))
        s.vrlIf->setDropClockCount(static_cast<unsigned>(notNegative(n)));
}

void dropData(ferrowd &s, const char *line)
{
    int n;
    if (intField(line, "dropdata %d", &n))
        s.vrlIf->setDropDataCount(static_cast<unsigned>(notNegative(n)));
}

void reference(ferrowd &s, const char *line)
{
    int n;
    if (!intField(line, "ref %d", &n))
        return;
    s.fpga->setReference(n);
    printf("Setting DPLL reference to %d\n", n);
    fflush(stdout);
}

void clockLog(ferrowd &s, const char *)
{
    traceAbove(-1, "Writing clock log ...\n");
    s.fpga->writeClockLog();
}

void driveLeds(ferrowd &s, const char *line)
{
    int n;
    if (intField(line, "driveled %d", &n))
        s.fpga->driveLeds(n);
}

void writeControl(ferrowd &s, const char *line)
{
    unsigned n;
    // The field is hexadecimal, so oo 1f writes 0x001F. Only the low 16 bits are kept.
    if (sscanf(line, "oo %x", &n) == 1)
        s.fpga->writeControl(static_cast<uint16_t>(n & 0xFFFF));
}

void ledOn(ferrowd &s, const char *line)
{
    int n;
    if (!intField(line, "ledon %d", &n))
        return;
    s.fpga->setLed(n, 1);
    traceAbove(-1, "Turning LED %d on\n", n);
}

void fifoHoldoff(ferrowd &s, const char *line)
{
    int n;
    if (!intField(line, "fh %d", &n))
        return;
    s.dsp->setFifoHoldoff(n);
    traceAbove(-1, "fifo holdoff on %d packets\n", n);
}

void ledOff(ferrowd &s, const char *line)
{
    int n;
    if (!intField(line, "ledoff %d", &n))
        return;
    s.fpga->setLed(n, 0);
    traceAbove(-1, "Turning LED %d off\n", n);
}

void store(ferrowd &s, const char *line)
{
    int n;
    if (!intField(line, "store %d", &n))
        return;
    // Zero, negative and over-256 frame counts are refused before anything reaches the link
    // interface.
    if (n < 1 || n > STORE_MAX_FRAMES) {
        reportError(SOURCE, "stdioHandler", "Cannot store %d L1 frames: from 1 to %d\n", n, STORE_MAX_FRAMES);
        return;
    }
    s.vrlIf->setStoreRequest(static_cast<unsigned>(n * PACKETS_PER_L1_FRAME));
    traceAbove(-1, "Storing %d L1 frames\n", n);
}

void playbackOffset(ferrowd &s, const char *line)
{
    int n;
    if (!intField(line, "pboff %d", &n))
        return;
    // The offset is passed on as unsigned with no range check here.
    s.vrlIf->setPlaybackOffset(static_cast<unsigned>(n));
    traceAbove(-1, "Setting playback offset to %d\n", n);
}

void playbackModulus(ferrowd &s, const char *line)
{
    int n;
    if (!intField(line, "pbmod %d", &n))
        return;
    // The link interface itself judges the modulus. A nonzero return means it was refused, and
    // then the value is not echoed as set.
    if (s.vrlIf->setPlaybackModulus(n) != 0) {
        reportError(SOURCE, "stdioHandler", "Cannot set playback modulus to %d: it must be 1 or more\n", n);
        return;
    }
    traceAbove(-1, "Setting playback modulus to %d\n", n);
}

void play(ferrowd &s, const char *)
{
    s.vrlIf->setPlaybackRequest(1);
    traceAbove(-1, "Initiating playback ...\n");
}

void repeat(ferrowd &s, const char *line)
{
    int n;
    if (!intField(line, "repeat %d", &n))
        return;
    // The value is stored as unsigned 32-bit, while the echo prints the number that was typed.
    s.repeatSeconds = static_cast<uint32_t>(n);
    traceAbove(-1, "Repeating every %d seconds ...\n", n);
}

void link(ferrowd &s, const char *)
{
    printf("Link is %s\n", s.isLinkUp() ? "up" : "down");
    fflush(stdout);
}

void printCsv(ferrowd &s, const char *)
{
    traceAbove(-1, "Complex Scale Vector\n");
    // The vector holds two values per carrier, side by side: carrier k's pair is at indices 2k and
    // 2k+1.
    for (unsigned k = 0; k < CFG_CSV_CARRIERS; k++)
        traceAbove(-1, "%d,%d,%d\n", static_cast<int>(k), s.config.complexScaleVector[2 * k],
                   s.config.complexScaleVector[2 * k + 1]);
}

// This returns null when there is no transport. The drop and duplicate commands below then still
// print their messages without setting anything.
ferrow_if_array *destinations(ferrowd &s) { return s.transport ? s.transport->getDestinations() : nullptr; }

void randomDrop(ferrowd &s, const char *line)
{
    int n;
    if (!intField(line, "rdrop %d", &n))
        return;
    if (ferrow_if_array *d = destinations(s))
        d->setRandomDropRate(n);
    printf("Dropping 1 in %d E2X packets\n", n);
    fflush(stdout);
}

void awgn(ferrowd &s, const char *line)
{
    int n;
    if (!intField(line, "awgn %d", &n))
        return;
    s.fpga->setAwgn(n != 0);
    printf(n != 0 ? "Enabling AWGN mode.\n" : "Disabling AWGN mode.\n");
    fflush(stdout);
}

void drop(ferrowd &s, const char *line)
{
    int n;
    if (!intField(line, "drop %d", &n))
        return;
    // The count is clamped before both the set and the message, so drop -3 sets and prints 0.
    n = notNegative(n);
    if (ferrow_if_array *d = destinations(s))
        d->setDropCount(n);
    printf("Dropping %d E2X packets\n", n);
    fflush(stdout);
}

void duplicate(ferrowd &s, const char *line)
{
    int n;
    if (!intField(line, "dup %d", &n))
        return;
    n = notNegative(n);
    if (ferrow_if_array *d = destinations(s))
        d->setDuplicateCount(n);
    printf("DUplicating %d E2X packets\n", n);
    fflush(stdout);
}

void instantBufferDepth(ferrowd &s, const char *)
{
    // Each sample once: the FPGA path's, then the reorder buffer's.
    const int fpgaDepth = s.fpga->getSamplesQueued();
    const int vrlDepth = s.vrlIf->getBufferDepth();
    // The two depths are added as unsigned 32-bit and converted to packets by the FPGA layer. For
    // example, 1000 FPGA plus 500 VRL samples gives 1500.
    const uint32_t total = static_cast<uint32_t>(fpgaDepth) + static_cast<uint32_t>(vrlDepth);
    traceAbove(-1, "Instantaneous buffer depth: FPGA %9d", fpgaDepth);
    traceAbove(-1, " VRL %9d ", vrlDepth);
    traceAbove(-1, "%9d %f packet\n", static_cast<int>(total), static_cast<double>(s.fpga->packetsOf(total)));
}

void bufferDepthInterval(ferrowd &s, const char *line)
{
    int n;
    if (!intField(line, "bd %d", &n))
        return;
    // A negative interval is clamped to 0 before it is set and printed.
    const int interval = notNegative(n);
    s.vrlIf->setBufferDepthInterval(static_cast<unsigned>(interval));
    printf("Displaying buffer depth every %d packets\n", interval);
    fflush(stdout);
}

void mpsDiscard(ferrowd &s, const char *line)
{
    int n;
    if (!intField(line, "mpsd %d", &n))
        return;
    // MPS audio may be absent, and the message is printed either way.
    if (s.mpsAudio)
        s.mpsAudio->setDiscardCount(n);
    printf("Discarding %d MPS packets\n", n);
    fflush(stdout);
}

void panelTraceLevel(ferrowd &s, const char *line)
{
    int n;
    if (!intField(line, "fpdebuglevel %d", &n))
        return;
    s.fpIf->setTraceLevel(n);
    printf("Settings FP interface trace level to %d\n", n);
    fflush(stdout);
}

// runConsoleLine searches this table top to bottom, and the first match wins. A PREFIX word must
// therefore come after every word it begins. Were drop above dropclk, the line dropclk 5 would go
// to drop, whose "drop %d" format fails on the letters, so nothing would run. Captureless lambdas
// convert to the run function pointer.
const ConsoleCommand kCommands[] = {
    {"prog", EXACT, program},
    {"tl", PREFIX, traceLevel},
    {"p on", EXACT, [](ferrowd &, const char *) {}},
    {"state reset", EXACT, [](ferrowd &s, const char *) { s.serverState = SERVER_STATE_RESET; }},
    {"state init", EXACT, [](ferrowd &s, const char *) { s.serverState = SERVER_STATE_INIT; }},
    {"state run", EXACT, stateRun},
    {"quit", EXACT, [](ferrowd &s, const char *) { s.exitServer(true); }},
    {"stats", EXACT, stats},
    {"ping", EXACT, [](ferrowd &s, const char *) { s.sendPing(); }},
    {"status", EXACT, status},
    {"dsp", EXACT, [](ferrowd &s, const char *) { s.dsp->test(); }},
    {"slist", EXACT, [](ferrowd &s, const char *) { s.reassembler->printSeqNumList(); }},
    {"ra", EXACT, [](ferrowd &s, const char *) { s.reassembler->printReassemblies(); }},
    {"ofdmfilter on", EXACT, [](ferrowd &s, const char *) { s.ofdmFilter = 1; }},
    {"ofdmfilter off", EXACT, [](ferrowd &s, const char *) { s.ofdmFilter = 0; }},
    {"log", EXACT, requestLog},
    {"cfg read", EXACT, configRead},
    {"cfg write", EXACT, [](ferrowd &s, const char *) { s.config.writeConfigValues(); }},
    {"cfg", EXACT, configPrint},
    {"setscale", PREFIX, setScale},
    {"capture", PREFIX, capture},
    {"setmode", PREFIX, setMode},
    {"ll", PREFIX, logLevel},
    {"dac", PREFIX, dac},
    {"rand", PREFIX, randomDac},
    {"dropclk", PREFIX, dropClock},
    {"dropdata", PREFIX, dropData},
    {"ref", PREFIX, reference},
    {"cal stop", EXACT, [](ferrowd &s, const char *) { s.fpga->stopCalibration(); }},
    {"cal start", EXACT, [](ferrowd &s, const char *) { s.fpga->startCalibration(); }},
    {"clocklog", EXACT, clockLog},
    {"stop", EXACT, [](ferrowd &s, const char *) { s.fpga->stopDpll(); }},
    {"pts", EXACT, [](ferrowd &s, const char *) { s.fpga->printTimestampLists(); }},
    {"start", EXACT, [](ferrowd &s, const char *) { s.fpga->startPll(0, 0); }},
    {"drive vcxo", EXACT, [](ferrowd &s, const char *) { s.fpga->selectVcxoClock(); }},
    {"drive ext", EXACT, [](ferrowd &s, const char *) { s.fpga->selectExtClock(); }},
    {"driveled", PREFIX, driveLeds},
    {"oo", PREFIX, writeControl},
    {"ledon", PREFIX, ledOn},
    {"fh", PREFIX, fifoHoldoff},
    {"ledoff", PREFIX, ledOff},
    {"store", PREFIX, store},
    {"pboff", PREFIX, playbackOffset},
    {"pbmod", PREFIX, playbackModulus},
    {"play", EXACT, play},
    {"repeat", PREFIX, repeat},
    {"prb", EXACT, [](ferrowd &s, const char *) { s.vrlIf->printReorderBuffer(); }},
    {"link", EXACT, link},
    {"plf on", EXACT,
     [](ferrowd &s, const char *) {
         s.fpga->setLoopFilterOutput(1);
         traceAbove(-1, "Enabling loopfilter output.\n");
     }},
    {"plf off", EXACT,
     [](ferrowd &s, const char *) {
         s.fpga->setLoopFilterOutput(0);
         traceAbove(-1, "Disabling loopfilter output.\n");
     }},
    {"drive none", EXACT, [](ferrowd &s, const char *) { s.fpga->selectNoClock(); }},
    {"pcsv", EXACT, printCsv},
    {"transport", EXACT, [](ferrowd &s, const char *) { s.transport->printRelayBuffer(); }},
    {"rdrop", PREFIX, randomDrop},
    {"awgn", PREFIX, awgn},
    {"drop", PREFIX, drop},
    {"dup", PREFIX, duplicate},
    {"ibd", EXACT, instantBufferDepth},
    {"bd", PREFIX, bufferDepthInterval},
    {"mpsd", PREFIX, mpsDiscard},
    {"fpdebuglevel", PREFIX, panelTraceLevel},
    {"stdout on", EXACT, [](ferrowd &, const char *) { redirectStandardOutput("/tmp/stdout"); }},
    {"stdout off", EXACT, [](ferrowd &, const char *) { redirectStandardOutput("/dev/null"); }},
    {"help", EXACT, [](ferrowd &, const char *) { printHelp(); }},
};

// Adding or removing a row breaks the build until this count is changed with it.
static_assert(sizeof(kCommands) / sizeof(kCommands[0]) == 64, "the console has sixty-four commands");

bool matches(const ConsoleCommand &command, const char *line)
{
    if (command.match == EXACT)
        return strcmp(line, command.word) == 0;
    // The prefix comparison covers only the word's length, so tl matches tl 3 and also tlx. The
    // handler's sscanf then decides whether anything runs.
    return strncmp(line, command.word, strlen(command.word)) == 0;
}

} // namespace

void ferrowd::runConsoleLine(const char *line)
{
    // An empty line repeats the last saved line, so a bare line feed reruns the previous command,
    // whether it was known or not.
    if (line[0] == '\0') {
        line = lastConsoleLine;
    } else if (line != lastConsoleLine) {
        // Long lines are cut to the buffer's size less one and terminated explicitly, because
        // strncpy writes no terminator when the source fills the count.
        strncpy(lastConsoleLine, line, sizeof(lastConsoleLine) - 1);
        lastConsoleLine[sizeof(lastConsoleLine) - 1] = '\0';
    }
    for (const ConsoleCommand &command : kCommands) {
        if (matches(command, line)) {
            // The handler receives the line as given, so PREFIX handlers parse the word again in
            // their sscanf formats.
            command.run(*this, line);
            return;
        }
    }
    // This is reached when no row matches. The line stays saved, so an empty line will repeat it.
    traceAbove(-1, "unknown command\n");
}
