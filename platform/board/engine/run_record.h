// What a run's board shows of itself to the tools of this machine (the run
// command, the soak): one line in "<root>/board_record", written again every
// second of board time and at the end, with the board's time, how far it is
// behind the host's clock, the data packets the DSP got (in order, repeated,
// numbers skipped), the packets that entered the FIFO (played_stream.h) and
// the FIFO's underruns. The DSP and the FIFO are what the transmitter sees,
// so these figures come from the models, not from the daemon's own counts.
#pragma once

#include "engine_board.h"
#include "played_stream.h"

#include <string>

namespace board {

class RunRecord {
public:
    static constexpr const char *kFileName = "board_record";

    RunRecord(sim::Kernel &kernel, EngineHardware &hardware, std::string path);
    ~RunRecord();
    RunRecord(const RunRecord &) = delete;
    RunRecord &operator=(const RunRecord &) = delete;

    // The line as it is written.
    std::string line() const;

private:
    void write();
    void every();

    sim::Kernel &kernel_;
    EngineHardware &hardware_;
    std::string path_;
    sim::ModelClock clock_;
    PlayedStream played_;
};

}  // namespace board
