/*
 * Builds and drives the engine rig. SetUp makes the simulated board, loads its startup modules,
 * reserves four loopback ports, opens the exporter peer, and writes the calibration file and a DSP
 * image to flash. startEngine then writes the configuration and starts a server from /mnt/flash.
 * run is the only clock: each turn it sends any due stream packets, lets the peer answer and the
 * server take one main-loop turn, then advances board time by turnNs. played turns the FIFO
 * model's samples back into packet numbers for expectPlayedInOrder. TearDown stops the server
 * before unloading modules and fails on any BUG line in the kernel log.
 */
#include "server/test/engine_rig.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "core/packet.h"
#include "platform/board/dsp/dsp_layout.h"
#include "platform/host/kernel_entry.h"
#include "platform/host/test_support/free_ports.h"
#include "platform/host/syslog_capture.h"

namespace servertest {

namespace {

// Builds one S3 record (32-bit address). The count byte covers the 4 address bytes, the data and
// the checksum, and the checksum is the complement of the low byte of their sum. For address
// 0x1000 and data {1,2,3,4}: count 9, sum 0x23, checksum 0xDC, giving "S3090000100001020304DC".
std::string s3Record(uint32_t address, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> bytes = {uint8_t(data.size() + 5), uint8_t(address >> 24), uint8_t(address >> 16),
                                  uint8_t(address >> 8), uint8_t(address)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string text = "S3";
    char hex[3];
    for (uint8_t b : bytes) {
        sum += b;
        snprintf(hex, sizeof hex, "%02X", b);
        text += hex;
    }
    snprintf(hex, sizeof hex, "%02X", ~sum & 0xFF);
    return text + hex + "\n";
}

} // namespace

void EngineRig::SetUp()
{
    // The handler is set before the modules load, and both flags are cleared so nothing carries
    // over from an earlier test. TearDown restores the default.
    signal(SIGIO, sigIoHandler);
    sigIoPending = 0;
    sigIntPending = 0;
    board::EngineBoardOptions options;
    options.transactionPanel = transactionPanel;
    // These two fields are read here, so tests must set them in their constructors.
    options.dspWindow = dspWindow;
    engineBoard = std::make_unique<board::EngineBoard>(options);
    kernel = &engineBoard->kernel();
    fpgaDevice = &engineBoard->fpga();
    ASSERT_EQ(engineBoard->loadStartupModules(), 0) << kernel->logText();

    const std::vector<uint16_t> ports = host::test::freeLoopbackPorts(4);
    // The four ports are indexed below, so a shorter list must stop SetUp.
    ASSERT_EQ(ports.size(), 4u);
    dataPort = ports[0];
    hdpPort = ports[1];
    hdpUdpPort = ports[2];
    ctrlPlaneSlavePort = ports[3];
    ASSERT_EQ(peer.open(dataPort), 0);
    board.write("/mnt/flash/ferrow.cal", "vcxoOffset: 32768\n");
    board.write("/mnt/flash/vrl_fm.m0",
                "S00600004844521B\n" + s3Record(0x00001000, {1, 2, 3, 4}) + "S70500000000FA\n");
}

bool EngineRig::startEngine()
{
    char cfg[1024];
    // The buffer is fixed at 1024 bytes, and snprintf cuts anything longer. protocol is 1 with HDP
    // over TCP and 2 otherwise, and port follows the same choice.
    snprintf(cfg, sizeof cfg,
             "usenewserialprotocol: %d\n"
             "requireFpInfo: 0\n"
             "configureEnet: 0\n"
             "ferrowIp: 127.0.0.1\n"
             "netmask: 255.0.0.0\n"
             "gateway: 0.0.0.0\n"
             "exporterIp: 127.0.0.1\n"
             "enableRxFilter: 0\n"
             "protocol: %d\n"
             "dataPlanePort: %u\n"
             "port: %u\n"
             "ctrlPlaneMasterPort: %u\n"
             "ctrlPlaneSlavePort: %u\n"
             "ferrowMode: 0\n"
             "maxSyncPackets: 20\n"
             "traceLevel: 0\n",
             transactionPanel ? 1 : 0, hdpOverTcp ? 1 : 2, dataPort, hdpOverTcp ? hdpPort : hdpUdpPort,
             peer.controlPort(), ctrlPlaneSlavePort);
    board.write("/mnt/flash/ferrow.cfg", cfg + extraConfig);
    // The server starts with /mnt/flash as its working directory, where both the configuration and
    // the image were written.
    if (chdir("/mnt/flash") != 0)
        return false;
    server = std::make_unique<ferrowd>();
    return server->startEngine() == 0;
}

void EngineRig::TearDown()
{
    // The exporter's TCP connection closes before the server exits. The kernel and FPGA pointers
    // are cleared before engineBoard, which owns what they point to.
    tcp.reset();
    if (server) {
        server->exitServer(false);
        server.reset();
    }
    for (const char *m : {"panelbus", "panelbus2", "ofdmlink", "wavepump", "pinctl"}) {
        if (kernel->isLoaded(m)) {
            EXPECT_EQ(kernel->rmmod(m), 0) << m;
        }
    }
    for (const auto &line : kernel->log())
        EXPECT_EQ(line.text.find("BUG"), std::string::npos) << line.text;
    fpgaDevice = nullptr;
    kernel = nullptr;
    engineBoard.reset();
    signal(SIGIO, SIG_DFL);
}

exporter::Bytes EngineRig::dataPayload(uint32_t)
{
    exporter::Bytes payload(dataBytes, 0);
    // MP 1, MS 0: the configured service modes.
    payload[0] = static_cast<uint8_t>(server->config.priSrvMode);
    payload[4] = static_cast<uint8_t>(server->config.secSrvMode);
    return payload;
}

void EngineRig::sendControl()
{
    exporter::Bytes payload(36, 0);
    payload[0] = static_cast<uint8_t>(server->config.priSrvMode);
    payload[4] = static_cast<uint8_t>(server->config.secSrvMode);
    sendVrl(VRL_FM_CONTROL, nextStreamSeq, payload);
}

void EngineRig::sendVrl(uint32_t type, uint32_t seq, const exporter::Bytes &payload)
{
    if (!hdpOverTcp) {
        peer.sendPacket(exporter::vrlPacket(type, seq, payload));
        return;
    }
    hdptest::Frame f = hdptest::dataFrame(type, static_cast<uint16_t>(seq), 0);
    f.payload = payload;
    tcp->send(hdptest::encode(f));
}

void EngineRig::run(uint64_t ns, const std::function<bool()> &until)
{
    // The loop stops once board time reaches end, so the last turn may overshoot. For example,
    // run(kMs) with a 50 ms turnNs makes one turn.
    const uint64_t end = kernel->now() + ns;
    while (kernel->now() < end) {
        // At most one clock and data pair goes out per turn. nextSendNs moves on by one period
        // from its own schedule, not from now, so packets keep fixed times as long as turnNs stays
        // below kPacketNs.
        if (streaming && kernel->now() >= nextSendNs) {
            const uint32_t seq = nextStreamSeq++;
            if (beforeSend)
                beforeSend(seq);
            if (hdpOverTcp) {
                // Over HDP a clock packet takes the number of the data before it.
                sendVrl(VRL_FM_DATA, seq, dataPayload(seq));
                sendVrl(VRL_CLOCK, seq, {});
            } else {
                sendVrl(VRL_CLOCK, seq, {});
                sendVrl(VRL_FM_DATA, seq, dataPayload(seq));
            }
            nextSendNs += kPacketNs;
        }
        bool more;
        {
            // The turn inside one entry into the board: the engine's signal
            // handlers only mark what the next turn acts on, so they may as
            // well run between turns, and the turn's board calls then cost
            // no system calls each to hold the signals.
            host::KernelEntry turn;
            peer.serviceRequests();
            more = server->runTurn();
        }
        // A false result from runTurn means the main loop wants to stop, and it is recorded as a
        // reboot request without advancing the clock.
        if (!more) {
            rebootRequested = true;
            return;
        }
        // until is checked after the turn and before the clock moves, so it sees the state at the
        // time of that turn.
        if (until && until())
            return;
        kernel->advance(turnNs);
    }
}

std::string EngineRig::syslogText()
{
    std::string text;
    for (const auto &e : host::syslogEntries())
        text += e.text;
    return text;
}

std::vector<PlayedRun> EngineRig::played()
{
    fpgaDevice->sync();
    std::vector<PlayedRun> runs;
    for (const auto &s : fpgaDevice->model().fifo().left()) {
        // The DSP writes each sample word little-endian; the FIFO takes the
        // memory's bytes in order, two to a unit.
        const auto swap16 = [](uint16_t u) { return static_cast<uint32_t>(((u & 0xff) << 8) | (u >> 8)); };
        // Two 16-bit FIFO units, each byte-swapped, rebuild the DSP's 32-bit word. Its top 15 bits
        // carry the packet number, so word >> 17 leaves 0 to 0x7FFF.
        const uint32_t word = (swap16(s.second) << 16) | swap16(s.first);
        const uint32_t seq = word >> 17;
        if (!runs.empty() && runs.back().seq == seq)
            runs.back().samples++;
        else
            runs.push_back({seq, 1});
    }
    return runs;
}

int EngineRig::expectPlayedInOrder(uint32_t first, int repeat)
{
    std::vector<PlayedRun> runs = played();
    size_t i = 0;
    // Only the low 15 bits are matched, so first = 32769 finds the run numbered 1.
    while (i < runs.size() && runs[i].seq != (first & 0x7FFF))
        i++;
    EXPECT_LT(i, runs.size()) << "packet " << first << " never played";
    if (i >= runs.size())
        return 0;
    EXPECT_EQ(runs[i].samples, static_cast<uint64_t>(repeat) * board::dsp::kFmSamples) << "first packet";
    int packets = 1;
    for (size_t j = i + 1; j < runs.size(); j++) {
        SCOPED_TRACE(runs[j].seq);
        // Numbers wrap at 15 bits, so 0x7FFF is followed by 0.
        EXPECT_EQ(runs[j].seq, (runs[j - 1].seq + 1) & 0x7FFF) << "out of order or missing";
        // The last run may still be playing.
        if (j + 1 < runs.size()) {
            EXPECT_EQ(runs[j].samples, static_cast<uint64_t>(board::dsp::kFmSamples));
        }
        packets++;
    }
    return packets;
}

void EngineRig::startOnStream()
{
    if (hdpOverTcp) {
        // The engine listens once the link is open; the exporter connects
        // and registers its link name before any data frame.
        run(10 * kMs);
        tcp = std::make_unique<hdptest::TcpExporter>(hdpPort);
        ASSERT_TRUE(tcp->connected());
        tcp->send(hdptest::encode(hdptest::registrationRequest("E2XDataIn")));
        run(10 * kMs);
    }
    startStream();
    // Three packet periods of stream come before the control packet. The engine then has up to 50
    // ms to reach SYNC and 60 periods to reach RUN. The ASSERTs only return from this helper, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE.
    run(3 * kPacketNs);
    sendControl();
    run(50 * kMs, [&] { return server->serverState == SERVER_STATE_SYNC; });
    ASSERT_EQ(server->serverState, SERVER_STATE_SYNC);
    run(60 * kPacketNs, [&] { return server->serverState == SERVER_STATE_RUN; });
    ASSERT_EQ(server->serverState, SERVER_STATE_RUN);
}

} // namespace servertest
