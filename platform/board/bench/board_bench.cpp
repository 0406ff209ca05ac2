// How fast the board's models carry the engine, measured against plain
// memory work in the same run:
//
//   MemcpyFmPacket        a memcpy of one FM packet's samples (276480 bytes)
//   FmPacketThroughBoard  one FM packet the way the daemon moves it: the DSP
//                         exchange, DMA into the ring, and 92.88 ms of
//                         play-out into the FIFO; a steady stream, so its
//                         counter "x_real_time" is board time over wall time
//   DspProgramming        the driver's programming cycle (reset, the three
//                         buffer memory tests, the image, the start)
//   FreshKernel           a powered-on board and kernel
//
// Run: build/release/platform/board/bench/board_bench (see platform/README.md).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp_board.h"
#include "dsp_layout.h"
#include "fpga_device.h"
#include "ofdmlink.h"
#include "platform/kernel/sim_kernel.h"
#include "wavepump.h"

namespace {

using namespace board::dsp;

constexpr uint64_t kPacketNs = 92880000;   // 69120 samples at 744187.5 a second
constexpr int kPollWrite = 0x4 | 0x100;

void fail(const char *what) {
    std::fprintf(stderr, "board_bench: %s\n", what);
    std::abort();
}

// The board the daemon streams FM on: FPGA and DSP models, the three modules,
// the DSP programmed, the FIFO reading.
struct EngineBoard {
    sim::Kernel kernel;
    board::DspBoard dsp{kernel};
    board::FpgaDevice fpga{kernel};
    int dspFd = -1;
    int fpgaFd = -1;
    uint32_t seq = 0;

    EngineBoard() {
        if (kernel.insmod("pinctl.o") || kernel.insmod("wavepump.o") || kernel.insmod("ofdmlink.o"))
            fail(kernel.logText().c_str());
        int dspMajor = -1;
        for (const auto &d : kernel.charDevices())
            if (d.name == "DSP Driver" && dspMajor < 0) dspMajor = int(d.major);
        kernel.mknod("/dev/dsp_if", unsigned(dspMajor), 0);
        kernel.mknod("/dev/fpga_if", unsigned(kernel.majorOf("FPGA Driver")), 0);
        dspFd = kernel.open("/dev/dsp_if");
        fpgaFd = kernel.open("/dev/fpga_if");
        if (dspFd < 0 || fpgaFd < 0) fail("cannot open the devices");
        program();
        if (kernel.ioctl(fpgaFd, FPGA_IOCTL_FIFO_ENABLE_READ, 0)) fail("FIFO read enable");
    }
    ~EngineBoard() {
        kernel.close(dspFd);
        kernel.close(fpgaFd);
        if (kernel.logContains("BUG:")) fail(kernel.logText().c_str());
    }

    void program() {
        const uint8_t image[4] = {0xde, 0xad, 0xbe, 0xef};
        if (kernel.ioctl(dspFd, DSP_IOCTL_PROG_START, 0) || kernel.ioctl(dspFd, DSP_IOCTL_SET_PROG_ADDR, 0) ||
            kernel.write(dspFd, image, sizeof image) != 4 || kernel.ioctl(dspFd, DSP_IOCTL_PROG_DONE, 0))
            fail("DSP programming");
    }

    // One packet: FM data exchange, its samples moved by DMA into the ring's
    // write slot and accepted, then the rest of its 92.88 ms of play-out.
    void fmPacket() {
        const uint64_t start = kernel.now();
        ++seq;
        const uint8_t head[12] = {0x10, 0, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, uint8_t(kTypeFmData), 0, 0, 0, 0};
        if (kernel.write(dspFd, head, sizeof head) != long(sizeof head)) fail("command");
        if (kernel.ioctl(dspFd, DSP_IOCTL_SEND_CMD, 0)) fail("send");
        std::vector<int> masks;
        if (kernel.pollWait({dspFd}, &masks, 50000000) != 1) fail("no answer");
        if (kernel.ioctl(dspFd, DSP_IOCTL_RESP_RESET, 0)) fail("response reset");
        uint8_t dataHead[24];
        if (kernel.read(dspFd, dataHead, sizeof dataHead) != long(sizeof dataHead)) fail("response head");
        if (kernel.ioctl(dspFd, DSP_IOCTL_MOVE_TO_FPGA, kFmResponseEnd)) fail("move");
        if (kernel.pollWait({dspFd}, {kPollWrite}, &masks, 50000000) != 1) fail("no transfer");
        if (kernel.ioctl(dspFd, DSP_IOCTL_ACCEPT_PACKET, 1)) fail("accept");
        kernel.runUntil(start + kPacketNs);
    }
};

void MemcpyFmPacket(benchmark::State &state) {
    std::vector<uint8_t> from(kFmSampleBytes, 0x5a), to(kFmSampleBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFmSampleBytes);
}
BENCHMARK(MemcpyFmPacket);

void FmPacketThroughBoard(benchmark::State &state) {
    EngineBoard b;
    for (int i = 0; i < 8; ++i) b.fmPacket();   // the stream is steady from here on
    const uint64_t boardStart = b.kernel.now();
    for (auto _ : state) b.fmPacket();
    const double boardSeconds = double(b.kernel.now() - boardStart) / 1e9;
    state.counters["x_real_time"] = benchmark::Counter(boardSeconds, benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * kFmSampleBytes);
    b.fpga.sync();
    if (b.fpga.model().fifo().underruns().size() > 1) fail("the stream ran dry");
}
// Real time: x_real_time is board time over the wall clock's.
BENCHMARK(FmPacketThroughBoard)->Unit(benchmark::kMicrosecond)->UseRealTime();

void DspProgramming(benchmark::State &state) {
    EngineBoard b;
    for (auto _ : state) b.program();
}
BENCHMARK(DspProgramming)->Unit(benchmark::kMillisecond);

void FreshKernel(benchmark::State &state) {
    for (auto _ : state) {
        sim::Kernel k;
        benchmark::DoNotOptimize(&k);
    }
}
BENCHMARK(FreshKernel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
