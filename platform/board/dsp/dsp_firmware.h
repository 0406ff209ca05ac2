// The stand-in for the DSP's program. It runs once an image has been loaded
// (since the last reset, a write outside the three buffers, or the memory
// window turned to a page outside them) and the host has started the DSP. On each host interrupt it reads the command at the command
// buffer and, after the answer delay, writes its response at the response
// buffer and raises its interrupt towards the host.
//
// Responses by command type: FM data (24-byte head, 276480 bytes of samples,
// 16384 bytes of test tone), AM data (S symbols of 6480 bytes), the eleven
// status counters, the ping echo (every byte plus one), the log ring with its
// write index, and the bare return code for every other type. Samples name
// the command's sequence number and their position (dsp_layout.h).
//
// Faults a test can inject: return-code bits, an answer that comes late or
// never, an interrupt nobody asked for, and (through the memory) stuck bits.
#pragma once

#include "platform/board/sequence_tally.h"

#include <cstdint>
#include <string>
#include <vector>

#include "dsp_layout.h"

namespace board {

class DspPci;

class DspFirmware {
public:
    struct Command {
        uint64_t time;
        uint32_t seq;
        uint32_t type;
        uint32_t length;
        std::vector<uint8_t> payload;
    };

    // The data packets (FM and AM data commands) in the order they came, by
    // their 16-bit sequence numbers.
    using DataTally = SequenceTally;

    struct Counters {
        uint32_t counter = 0;
        uint32_t messageSentCountPass = 0;
        uint32_t messageSentCountFail = 0;
        uint32_t messageRecvCountPass = 0;
        uint32_t messageRecvCountFail = 0;
        uint32_t messageRecvCountTout = 0;
        uint32_t crcErrorCount = 0;
        uint32_t interruptCount = 0;
        uint32_t messageMismatchCount = 0;
        uint32_t commandSuccessCount = 0;
        uint32_t commandFailureCount = 0;
    };

    explicit DspFirmware(DspPci &pci) : pci_(pci) {}

    // Driven by the host port; also the power-on state: stopped, no image,
    // counters and log index cleared, a pending answer dropped. Behaviour
    // settings and injected faults stay.
    void reset();
    void noteWrite(uint32_t dspAddr, size_t n);
    void hostInterrupt();

    bool running() const { return running_; }
    bool imageLoaded() const { return imageLoaded_; }

    // Behaviour.
    void setAnswerDelay(uint64_t ns) { answerDelay_ = ns; }
    uint64_t answerDelay() const { return answerDelay_; }
    void setAmSymbols(uint32_t symbols) { amSymbols_ = symbols; }

    // Faults. A count of -1 means every answer from now on.
    void injectReturnCode(uint32_t bits, int count = 1);
    void injectSlowAnswer(uint64_t extraNs, int count = 1);
    void dropAnswers(int count = 1);
    void spuriousInterrupt(uint64_t delayNs);

    // Text the DSP writes into its log ring.
    void log(const std::string &text);
    uint32_t logIndex() const { return logIndex_; }

    const std::vector<Command> &commands() const { return commands_; }
    const Counters &counters() const { return counters_; }
    const DataTally &dataTally() const { return tally_; }
    unsigned answers() const { return answers_; }
    bool busy() const { return busy_; }

private:
    // Commands carry up to a buffer of payload each: besides the count,
    // the record holds at most kCommandBytesLimit payload bytes, the older
    // half of the commands going when either is reached.
    static constexpr size_t kCommandBytesLimit = size_t(64) << 20;
    void recordCommand(const Command &cmd);
    void tallyData(const Command &cmd);
    static bool take(int &count);
    void answer(uint64_t generation, const Command &cmd);
    uint32_t writeHead(const Command &cmd, uint32_t length, uint32_t rc);
    void answerFm(const Command &cmd, uint32_t rc);
    void answerAm(const Command &cmd, uint32_t rc);
    void answerStatus(const Command &cmd, uint32_t rc);
    void answerPing(const Command &cmd, uint32_t rc);
    void answerLog(const Command &cmd, uint32_t rc);

    DspPci &pci_;
    bool running_ = false;
    bool imageLoaded_ = false;
    bool busy_ = false;
    uint64_t generation_ = 0;  // a reset cancels answers still pending
    uint64_t answerDelay_ = 100000;
    uint32_t amSymbols_ = 16;

    uint32_t rcBits_ = 0;
    int rcCount_ = 0;
    uint64_t slowExtra_ = 0;
    int slowCount_ = 0;
    int dropCount_ = 0;

    uint32_t logIndex_ = 0;
    std::vector<Command> commands_;
    size_t commandBytes_ = 0;  // payload bytes the record holds
    Counters counters_;
    DataTally tally_;
    unsigned answers_ = 0;
};

}  // namespace board
