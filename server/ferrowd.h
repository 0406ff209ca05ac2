// The server: the one object that creates and cross-links every interface of
// the engine, runs the process's main loop and the state machine that feeds
// the DSP one command at a time, judges every DSP response, and handles
// system errors, link restarts and the reboot.
#pragma once

#include <sys/select.h>

#include <csignal>

#include <cstdint>
#include <cstdio>

#include "config/ferrow_config.h"
#include "core/limited_report.h"
#include "core/packet.h"

class vrl_if;
class dsp_if;
class fpga_if;
class fp_if;
class mps_audio;
class ctrl_plane_slave;
class e2x_reassembler;
class e2x_transport;
class e2x_config;

enum SERVER_STATE_t {
    SERVER_STATE_RESET = 0,
    SERVER_STATE_INIT = 1,
    SERVER_STATE_SYNC = 2,
    SERVER_STATE_RUN = 3,
};

// Packets the FPGA sample ring holds; a packet is taken for the DSP only
// while the ring holds at most two fewer, so the block the DSP computes
// always finds a free slot.
const int WAVEFORM_FIFO_SIZE = 7;

// The eleven counters of a DSP status response, in wire order.
enum {
    DSP_STAT_COUNTER = 0,
    DSP_STAT_MSG_SENT_PASS,
    DSP_STAT_MSG_SENT_FAIL,
    DSP_STAT_MSG_RECV_PASS,
    DSP_STAT_MSG_RECV_FAIL,
    DSP_STAT_MSG_RECV_TOUT,
    DSP_STAT_CRC_ERROR,
    DSP_STAT_INTERRUPT,
    DSP_STAT_MSG_MISMATCH,
    DSP_STAT_CMD_SUCCESS,
    DSP_STAT_CMD_FAILURE,
    DSP_STATUS_COUNTERS,
};

// Payload sizes of the server's own DSP commands.
const unsigned FM_CONTROL_PAYLOAD = 36;
const unsigned AM_CONTROL_PAYLOAD = 60;
const unsigned CSV_PAYLOAD = 2 * CFG_CSV_SIZE;
const unsigned PING_PAYLOAD = 1024;
const unsigned LOG_LEVEL_PAYLOAD = 8;
const unsigned LOG_CONTROL_BYTES = 12;
const unsigned STATUS_RESPONSE_PAYLOAD = 4 + 4 * DSP_STATUS_COUNTERS;
const unsigned PING_RESPONSE_PAYLOAD = 4 + 1023;

// The FPGA counter runs at 50 MHz.
const uint64_t FPGA_TICKS_500_MS = 25000000;
const uint64_t FPGA_TICKS_5_S = 250000000;

class ferrowd {
public:
    ferrowd();
    ~ferrowd();

    ferrowd(const ferrowd &) = delete;
    ferrowd &operator=(const ferrowd &) = delete;

    // Process life.
    void exitServer(bool exitProcess);
    int mainLoop();

    // One turn of the main loop; false when the loop is to end for a reboot.
    bool runTurn();
    // Before the first turn: LEDs, engine initialisation, priority, modes.
    int startEngine();

    // Engine initialisation and network set-up.
    int initFerrow();
    int initEnet();

    // State machine and packet feed.
    void getVrlPacket();
    int handlePacket();
    int handleFmControlPacket(packet *pkt);
    int handleAmControlPacket(packet *pkt);
    // SYNC once the clock discipline has found the first sequence number to
    // play: the packets up to the first data packet are sorted out.
    void takeAfterSync(int first);

    // System errors, link restart and reboot.
    int checkSystemError();
    void restartExciterLink();
    void rebootBoard();

    // The server's own DSP commands.
    int sendFmControlPkt();
    int sendAmControlPkt();
    int sendCsvPkt();
    int sendStatusPkt(packet *pkt);
    int sendPing();
    int sendLogLevel(uint32_t level);
    int sendRequestLog();

    // Responses of the DSP.
    int handleResponse();
    int checkCsvPkt();
    int checkFmControlPkt();
    int checkAmControlPkt();
    typedef int (ferrowd::*ControlSender)();
    int checkControlPkt(const char *method, ControlSender resend);
    int handleLogLevel();
    int handleLogData();
    int checkPing();
    int checkStatusPkt();

    // IQ scale factor.
    int computeIqScaleFactor(int16_t iqScale, int mp, int ms, int secScaleIndex);
    packet *updateFerrowIqScaleFactor();

    // Console, texts and pages.
    int stdioHandler();
    void setTraceLevel(int level);
    bool isLinkUp();
    int webUpdate();
    int printStatistics(char *buffer, int size);
    int printStatus(char *buffer, int size);
    // Runs one console line as typed (the empty line included).
    void runConsoleLine(const char *line);

    vrl_if *vrlIf;
    dsp_if *dsp;
    fpga_if *fpga;
    fp_if *fpIf;
    ctrl_plane_slave *ctrlSlave;
    e2x_reassembler *reassembler;
    e2x_transport *transport;
    ferrow_config config;
    e2x_config *e2xConfig;
    mps_audio *mpsAudio;
    char consoleLine[81];
    char lastConsoleLine[81];
    packet *requestPkt;
    packet *respPkt;
    int serverState;
    FILE *dspLog;
    fd_set readFds;
    fd_set writeFds;
    uint32_t previousDspStatusCounters[DSP_STATUS_COUNTERS];
    uint32_t dspStatusCounters[DSP_STATUS_COUNTERS];
    char shellCmd[400];
    int ofdmFilter;
    int clockCount;
    uint32_t repeatSeconds;
    int16_t scaleOverride;
    int modeOverride[3];

    // Kept by the main loop across turns.
    int restartLink;
    int rebootRequest;
    int loopCount;
    uint32_t lastRepeat;

    // The system-error check, and the errors in force: how many, and the
    // last one's cause.
    uint64_t lastErrorTime;
    int errorActive;
    int errorsInForce;
    char errorCause[160];

    // The network set-up's refusal window: when the last failed one began.
    uint64_t lastFailedEnet;

    // The start-up synchronisation.
    int firstSeq;
    int csvSeen;

    // Whether the configuration read at construction succeeded.
    int constructionReadResult;

    // Set at start when the operating mode is one the engine cannot run:
    // the feed then gives the DSP nothing.
    int modeRefused;

    // The one text buffer of the console's "stats" and "status" and of the
    // status pages.
    static constexpr int STATUS_TEXT_SIZE = 2048;
    char statusText[STATUS_TEXT_SIZE];
    // A page that cannot be written stays so every 200 turns: reported in
    // full a few times an interval, the rest counted.
    limited_report pageOpenReport{"ferrowd", "webUpdate"};
    limited_report pageWriteReport{"ferrowd", "webUpdate"};
    // The console line being read, kept across turns until its line feed;
    // set while the rest of a line too long to run is being thrown away.
    int consoleLength;
    int consoleDiscarding;

private:
    packet *newCommand(const char *method, uint32_t type, uint32_t payloadLength, uint32_t seq);
    void fillFmControlPayload(uint8_t *payload);
    void fillAmControlPayload(uint8_t *payload);
    void applyModeOverride();
    void passModesToPanel();
    packet *fullSizeControlPacket(packet *pkt, unsigned payloadSize);
    void takeInInit();
    void takeInSync();
    void takeInRun();
    void fillSyncGap(packet *first);
    uint32_t syncGapLimit() const;
    int runShellCommand();
    void handleChangeFlags();
    void everyTwoHundredTurns();
    void refreshStatusObject();
    void addToSet(int fd, fd_set *set);
    bool responseHolds(const char *method, uint32_t payloadBytes);
    void noteSystemErrorCause(int dspError, int fpgaError);
    bool refuseUnrunnableMode();
};

// The process: daemonise, take the lock, redirect, run the server's main
// loop. Returns the process's exit status when it returns at all.
int ferrowdMain(ferrowd *server);

// Set by the signal handlers; the main loop acts on them.
extern volatile sig_atomic_t sigIntPending;
extern volatile sig_atomic_t sigIoPending;
void sigIntHandler(int sig);
void sigIoHandler(int sig);
