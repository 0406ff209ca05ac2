// The whole engine on a test board (the DSP on PCI, the FPGA, UART1 with a
// status-protocol panel) with the status-protocol panel module, pinctl, wavepump and ofdmlink, a server of
// the test's own, and an exporter peer on loopback. The test drives the main
// loop turn by turn and moves the board clock between turns, so every run
// is the same.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/board/engine/engine_board.h"
#include "platform/host/test_support/board_fixture.h"
#include "platform/kernel/sim_kernel.h"
#include "server/ferrowd.h"
#include "hdp/test_support/hdp_test_peer.h"
#include "tools/exporter_peer/exporter_peer.h"

namespace servertest {

const uint64_t kMs = 1000000ull;
// One packet period of the exporter's stream, in board nanoseconds.
const uint64_t kPacketNs = 92878000ull;

// One run of samples that left the FIFO from the same packet.
struct PlayedRun {
    uint32_t seq;     // low 15 bits of the packet's sequence number
    uint64_t samples;
};

class EngineRig : public host::test::BoardTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Extra configuration lines for "ferrow.cfg" before the engine starts.
    std::string extraConfig;
    // Builds the server and starts the engine; false when it did not start.
    bool startEngine();

    // Turns of the main loop, turnNs of board time apart, for ns of board time;
    // the exporter's stream goes on at its own times; stops early when until
    // says so.
    void run(uint64_t ns, const std::function<bool()> &until = nullptr);

    // The exporter's stream: from now on, one clock and one data packet a
    // packet period, numbered from nextStreamSeq.
    void startStream() { streaming = true; nextSendNs = kernel->now(); }
    void sendControl();
    exporter::Bytes dataPayload(uint32_t seq);

    // What the daemon sent to syslog.
    std::string syslogText();
    // Samples that have left the FIFO, as runs by packet.
    std::vector<PlayedRun> played();
    // Checks that from the run of packet first on, every packet was played
    // whole, once, in sequence order; the first may be played repeat times
    // (the start-up gap fill). The number of packets played.
    int expectPlayedInOrder(uint32_t first, int repeat = 1);

    // Brings the engine from INIT through SYNC to RUN on the stream.
    void startOnStream();

    std::unique_ptr<board::EngineBoard> engineBoard;
    sim::Kernel *kernel = nullptr;
    board::FpgaDevice *fpgaDevice = nullptr;
    std::unique_ptr<ferrowd> server;
    exporter::ExporterPeer peer;
    uint16_t dataPort = 0;
    // The exporter speaks HDP over TCP instead of E2X when set.
    bool hdpOverTcp = false;
    uint16_t hdpPort = 0;
    // The configuration's other ports: HDP over UDP, and the daemon's own
    // for its retransmit requests.
    uint16_t hdpUdpPort = 0;
    uint16_t ctrlPlaneSlavePort = 0;
    std::unique_ptr<hdptest::TcpExporter> tcp;
    // One VRL packet from the exporter by the transport in use.
    void sendVrl(uint32_t type, uint32_t seq, const exporter::Bytes &payload);

    // The panel on the RS-485 pair and the daemon's panel module speak the
    // transaction protocol when set (before SetUp: in the test's constructor).
    bool transactionPanel = false;
    // How the DSP's memory window is mapped (before SetUp): Trapped lets
    // the memory's stuck bits show to the driver.
    board::DspBoard::Window dspWindow = board::DspBoard::Window::Memory;

    bool rebootRequested = false;
    // Board time between turns.
    uint64_t turnNs = kMs;
    bool streaming = false;
    uint64_t nextSendNs = 0;
    uint32_t nextStreamSeq = 1;
    unsigned dataBytes = 3000;
    // Called before each stream packet goes out: may set faults for it.
    std::function<void(uint32_t seq)> beforeSend;
};

} // namespace servertest
