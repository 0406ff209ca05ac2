/*
 * Keeps the board's record file. The constructor hooks the FPGA model's entered samples into a
 * PlayedStream and arms a board-clock event a second out; each firing writes the line and arms the
 * next, and the destructor unhooks the samples and writes one last line. Each write goes to a side
 * file renamed over the record.
 */
#include "run_record.h"

#include "dsp_firmware.h"
#include "platform/host/real_libc.h"

#include <cinttypes>
#include <cstdio>
#include <fcntl.h>

namespace board {

namespace {

constexpr uint64_t kEveryNs = 1000000000ull;

}  // namespace

RunRecord::RunRecord(sim::Kernel &kernel, EngineHardware &hardware, std::string path)
    : kernel_(kernel), hardware_(hardware), path_(std::move(path)), clock_(kernel.board()) {
    // The hook captures this, so the destructor has to clear it before the record goes.
    hardware_.fpga().model().observeEnteredSamples(
        [this](const uint8_t *samples, size_t count) { played_.entered(samples, count); });
    clock_.in(kEveryNs, [this] { every(); });
}

RunRecord::~RunRecord() {
    hardware_.fpga().model().observeEnteredSamples(nullptr);
    write();
}

std::string RunRecord::line() const {
    const DspFirmware::DataTally &data = hardware_.dsp().firmware().dataTally();
    const SampleFifo &fifo = hardware_.fpga().model().fifo();
    const PlayedStream::Tally &played = played_.tally();
    char text[640];
    snprintf(text, sizeof text,
             "board_ns=%" PRIu64 " lag_ns=%" PRIu64 " dsp_data=%" PRIu64 " dsp_data_in_order=%" PRIu64
             " dsp_data_repeated=%" PRIu64 " dsp_data_skipped=%" PRIu64 " dsp_last_seq=%u played=%" PRIu64
             " played_in_order=%" PRIu64 " played_repeated=%" PRIu64 " played_skipped=%" PRIu64 " played_cut=%" PRIu64
             " fifo_underruns=%" PRIu64 " fifo_underrun_ticks=%" PRIu64 "\n",
             clock_.now(), kernel_.hostClockLagNs(), data.packets, data.inOrder, data.repeated, data.skipped,
             data.lastSeq, played.packets, played.inOrder, played.repeated, played.skipped, played.cut,
             fifo.underrunRunsTotal(), fifo.underrunTicksTotal());
    return text;
}

void RunRecord::every() {
    write();
    clock_.in(kEveryNs, [this] { every(); });
}

// Whole or not at all: a reader never sees half a line.
void RunRecord::write() {
    const std::string text = line();
    const std::string partial = path_ + ".new";
    const int fd = __real_open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A side file that cannot be opened skips this write and the record keeps its last line.
    if (fd < 0) return;
    const bool whole = host::writeAll(fd, text.data(), text.size());
    __real_close(fd);
    // Renamed only when all of the text went out, so a short write leaves the previous line in
    // place.
    if (whole) __real_rename(partial.c_str(), path_.c_str());
}

}  // namespace board
