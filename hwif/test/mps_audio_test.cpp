// The audio streamer on the simulated board: the DSP model's decoded audio
// taken from /dev/mps_audio after each FM response and sent as RTP to a
// receiver of the test on loopback; the stream decoded by ffmpeg through an
// SDP file and compared with the model's tone.
#include "hwif/test/dsp_rig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "core/byte_order.h"
#include "hwif/mps_audio.h"
#include "platform/host/syslog_capture.h"

extern char **environ;

namespace dsptest {
namespace {

using namespace board::dsp;

const size_t kRtpBytes = 12 + 1024;
const uint32_t kSilentPackets = 0x18000 / 1024;

// A UDP socket on 127.0.0.1 at a free port.
struct Receiver {
    int fd = -1;
    uint16_t port = 0;

    Receiver()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        int size = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~Receiver() { ::close(fd); }

    std::vector<std::vector<uint8_t>> take()
    {
        std::vector<std::vector<uint8_t>> out;
        std::vector<uint8_t> buf(2048);
        for (;;) {
            ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0)
                return out;
            out.emplace_back(buf.begin(), buf.begin() + n);
        }
    }
};

// The test's dealings with ffmpeg, a process of this machine, wait on this
// machine's clock; the daemon's sleeps and clocks are the board's.
void realSleepMs(long ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
}

// The bytes waiting in the receive queue of this machine's UDP socket bound
// to the port, or -1 while none is bound (the kernel's table, read past the
// board's /proc).
long udpReceiveQueue(uint16_t port)
{
    char suffix[8];
    snprintf(suffix, sizeof suffix, ":%04X", port);
    std::ifstream table("/proc/net/udp");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, suffix) == 0) {
            const size_t colon = queues.find(':');
            return colon == std::string::npos ? 0 : std::stol(queues.substr(colon + 1), nullptr, 16);
        }
    }
    return -1;
}

bool udpPortBound(uint16_t port, int limitMs)
{
    for (int waited = 0; waited < limitMs; waited += 20) {
        if (udpReceiveQueue(port) >= 0)
            return true;
        realSleepMs(20);
    }
    return false;
}

// Waits while the receiver has more than this many bytes still to read, so
// a receiver slowed by a loaded machine loses nothing to a full queue.
bool udpReceiverKeepsUp(uint16_t port, long bytes, int limitMs)
{
    for (int waited = 0; waited < limitMs; ++waited) {
        if (udpReceiveQueue(port) <= bytes)
            return true;
        realSleepMs(1);
    }
    return false;
}

class MpsAudioTest : public DspRig {
protected:
    void SetUp() override
    {
        DspRig::SetUp();
        program();
        config.ferrowMode = FERROW_MODE_FM;
        config.mpsIp = {127, 0, 0, 1};
        config.mpsPort = receiver.port;
        audio.setConfig(&config);
        dsp->setFriends(&config, panel.get(), &audio);
    }

    void TearDown() override
    {
        audio.closeMpsAudio();
        for (packet *p : held)
            pool.addToFreeList(p);
        DspRig::TearDown();
    }

    // One FM data exchange; the DSP side strobes the audio in.
    void fmResponse(uint32_t seq)
    {
        ASSERT_TRUE(waitWritable(dsp->getFd()));
        packet *cmd = pool.getFreePacket(VRL_HEADER_SIZE);
        cmd->setType(VRL_FM_DATA);
        cmd->setSeq(seq);
        cmd->setLength(0);
        held.push_back(cmd);
        ASSERT_EQ(dsp->sendCommand(cmd), 0);
        ASSERT_TRUE(waitReadable(dsp->getFd()));
        packet *resp = nullptr;
        ASSERT_EQ(dsp->getResponse(&resp), 0);
        held.push_back(resp);
        ASSERT_TRUE(waitWritable(dsp->getFd()));
        dsp->rejectOfdmData(); // the ring is not what these tests look at
    }

    // Grants packets and services the stream until `count` more arrived or
    // two seconds passed.
    std::vector<std::vector<uint8_t>> stream(size_t count, int seqBase = 0)
    {
        std::vector<std::vector<uint8_t>> got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int grant = seqBase;
        size_t granted = 0;
        while (got.size() < count && std::chrono::steady_clock::now() < until) {
            if (granted < count && granted <= got.size()) {
                audio.audioReadStrobe(grant++);
                granted += 16;
            }
            audio.serviceRtp();
            for (auto &p : receiver.take())
                got.push_back(std::move(p));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return got;
    }

    std::string status()
    {
        char text[256];
        audio.printStatus(text, sizeof text);
        return text;
    }

    Receiver receiver;
    mps_audio audio{"/dev/mps_audio"};
    std::vector<packet *> held;
};

std::vector<uint8_t> toneBlockBigEndian()
{
    std::vector<uint8_t> out;
    for (uint32_t f = 0; f < kAudioFrames; f++)
        for (int ch = 0; ch < 2; ch++) {
            const uint16_t v = uint16_t(toneSample(f));
            out.push_back(uint8_t(v >> 8));
            out.push_back(uint8_t(v));
        }
    return out;
}

TEST_F(MpsAudioTest, StreamIsRtpWithTheToneBehindTheInitialSilence)
{
    ASSERT_EQ(audio.initMpsAudio(), 0);
    // Every packet takes 1024 bytes of what was written: the silence ahead
    // of the audio goes out first and as much audio stays behind as margin.
    const uint32_t blocks = 8;
    for (uint32_t seq = 1; seq <= blocks; seq++)
        fmResponse(seq);
    const size_t total = blocks * 16;
    const auto packets = stream(total);
    ASSERT_EQ(packets.size(), total);

    const std::vector<uint8_t> tone = toneBlockBigEndian();
    for (size_t i = 0; i < packets.size(); i++) {
        SCOPED_TRACE(i);
        const auto &p = packets[i];
        ASSERT_EQ(p.size(), kRtpBytes);
        EXPECT_EQ(p[0], 0x80);
        EXPECT_EQ(p[1], i == 0 ? 0x8A : 0x0A) << "payload type 10, the marker on the first packet only";
        EXPECT_EQ(loadBe16(&p[2]), uint16_t(i));
        EXPECT_EQ(loadBe32(&p[4]), uint32_t(256 * i));
        EXPECT_EQ(loadBe32(&p[8]), 1u);
        if (i < kSilentPackets) {
            ASSERT_EQ(std::vector<uint8_t>(p.begin() + 12, p.end()), std::vector<uint8_t>(1024, 0));
        } else {
            const size_t at = (i - kSilentPackets) % 16 * 1024;
            ASSERT_EQ(std::vector<uint8_t>(p.begin() + 12, p.end()),
                      std::vector<uint8_t>(tone.begin() + at, tone.begin() + at + 1024));
        }
    }
    EXPECT_NE(status().find("First sequence number        1\n"), std::string::npos);
}

// ffmpeg decodes the captured stream, replayed to it once it listens; the
// comparison starts where the silence ends.
TEST_F(MpsAudioTest, FfmpegDecodesTheStreamToTheModelsToneBitForBit)
{
    ASSERT_EQ(audio.initMpsAudio(), 0);
    const uint32_t blocks = kSilentPackets / 16 + 3;
    for (uint32_t seq = 1; seq <= blocks; seq++)
        fmResponse(seq);
    const auto packets = stream(blocks * 16);
    ASSERT_EQ(packets.size(), blocks * 16);

    Receiver portFinder; // a free even port pair for ffmpeg: RTP and RTCP
    uint16_t port = uint16_t(portFinder.port & ~1u);
    ::close(portFinder.fd);
    portFinder.fd = socket(AF_INET, SOCK_DGRAM, 0);
    const std::string sdp = board.file("/tmp/mps.sdp");
    const std::string raw = board.file("/tmp/mps.raw");
    {
        std::ofstream out(sdp);
        out << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=mps\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            << "m=audio " << port << " RTP/AVP 10\r\na=rtpmap:10 L16/44100/2\r\n";
    }
    // ffmpeg stops by itself after the stream's length, once later packets
    // (silence behind the capture) show it is past the end.
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.6f", packets.size() * 256 / 44100.0);
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                                     "file,udp,rtp", "-i", sdp, "-t", seconds, "-f", "s16le", "-acodec",
                                     "pcm_s16le", "-y", raw};
    std::vector<char *> args;
    for (auto &a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, args.data(), environ), 0);
    ASSERT_TRUE(udpPortBound(port, 10000)) << "ffmpeg never listened";

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    std::vector<std::vector<uint8_t>> replay = packets;
    for (uint32_t i = 0; i < 32; i++) {
        std::vector<uint8_t> after(packets.back().size(), 0);
        std::copy(packets.back().begin(), packets.back().begin() + 12, after.begin());
        storeBe16(&after[2], uint16_t(packets.size() + i));
        storeBe32(&after[4], uint32_t(256 * (packets.size() + i)));
        replay.push_back(after);
    }
    for (const auto &p : replay) {
        ASSERT_TRUE(udpReceiverKeepsUp(port, 32 * 1024, 60000)) << "ffmpeg stopped reading";
        sendto(portFinder.fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        realSleepMs(1);
    }
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; i++)
        realSleepMs(50);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        ADD_FAILURE() << "ffmpeg did not finish by itself";
        kill(pid, SIGINT);
        waitpid(pid, &status, 0);
    }

    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> pcm{std::istreambuf_iterator<char>(in), {}};
    // Little-endian frames of two samples; the tone starts behind the silence.
    size_t frame = 0;
    const size_t frames = pcm.size() / 4;
    while (frame < frames && loadLe32(&pcm[4 * frame]) == 0)
        frame++;
    ASSERT_LT(frame, frames) << "ffmpeg decoded no tone";
    ASSERT_GT(frame, 0u);
    frame--; // the tone's first frame is 0 as well
    EXPECT_EQ(frame, size_t(kSilentPackets) * 256) << "all the silence came first";
    const size_t toneFrames = (packets.size() - kSilentPackets) * 256;
    ASSERT_GE(frames - frame, toneFrames) << "the whole tone came through";
    for (size_t k = 0; k < toneFrames; k++) {
        const int16_t left = int16_t(loadLe16(&pcm[4 * (frame + k)]));
        const int16_t right = int16_t(loadLe16(&pcm[4 * (frame + k) + 2]));
        ASSERT_EQ(left, toneSample(uint32_t(k))) << "frame " << k;
        ASSERT_EQ(right, toneSample(uint32_t(k))) << "frame " << k;
    }
}

int64_t boardUsec()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// Pacing in board time: the daemon's time of day is the board's clock,
// moved here in steps of 100 microseconds with a turn of the loop each.
TEST_F(MpsAudioTest, GrantedPacketsGo5804MicrosecondsApartInBoardTime)
{
    ASSERT_EQ(audio.initMpsAudio(), 0);
    fmResponse(1);
    fmResponse(2);
    std::vector<int64_t> at;
    auto collect = [&] {
        for (size_t n = receiver.take().size(); n > 0; n--)
            at.push_back(boardUsec());
    };
    const int64_t granted = boardUsec();
    audio.audioReadStrobe(1);
    collect();
    ASSERT_EQ(at.size(), 1u) << "the first packet of a grant goes out at once";
    for (int step = 0; step < 1200; step++) {
        kernel->advance(100000);
        audio.serviceRtp();
        collect();
    }
    ASSERT_EQ(at.size(), 16u) << "a grant is 16 packets";
    for (size_t k = 0; k < at.size(); k++) {
        EXPECT_GE(at[k] - granted, int64_t(k) * 5804) << k;
        EXPECT_LT(at[k] - granted, int64_t(k) * 5804 + 100) << k;
    }

    // A late turn sends everything that fell due, back to back.
    at.clear();
    audio.audioReadStrobe(2);
    kernel->advance(30 * kMs);
    audio.serviceRtp();
    collect();
    EXPECT_EQ(at.size(), 6u) << "due at 0, 5804, ... 29020 microseconds";
}

TEST_F(MpsAudioTest, AShortGrantCarriesOverToTheNext)
{
    ASSERT_EQ(audio.initMpsAudio(), 0);
    fmResponse(1);
    fmResponse(2);
    size_t sent = 0;
    audio.audioReadStrobe(1);
    kernel->advance(13 * 5804 * 1000 + 500000);
    audio.serviceRtp();
    sent += receiver.take().size();
    ASSERT_EQ(sent, 14u);
    audio.audioReadStrobe(2);
    for (int step = 0; step < 200; step++) {
        kernel->advance(kMs);
        audio.serviceRtp();
    }
    EXPECT_EQ(receiver.take().size(), 18u) << "the two missing packets come with the next grant";
}

TEST_F(MpsAudioTest, LockInAndStatusAfterTheFirstBlock)
{
    ASSERT_EQ(audio.initMpsAudio(), 0);
    testing::internal::CaptureStdout();
    fmResponse(1234);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("1234 locked in\n"), std::string::npos);
    EXPECT_EQ(status(), "MPS Audio Status:\n"
                        "  Bytes in jitter buffer       16384 (r: 0 w: 114688)\n"
                        "  First sequence number        1234\n");
}

TEST_F(MpsAudioTest, BlocksNeverOverwriteAudioNotYetSent)
{
    ASSERT_EQ(audio.initMpsAudio(), 0);
    fmResponse(1);
    // Room for eleven more blocks behind the jitter margin, then it is full.
    for (int i = 0; i < 11; i++)
        audio.replaceMissingAudio();
    EXPECT_EQ(syslogText().find("overflow"), std::string::npos);
    EXPECT_NE(status().find("Bytes in jitter buffer       196608 (r: 0 w: 0)"), std::string::npos)
        << "the write index is back at the read index: the buffer is full";
    audio.replaceMissingAudio();
    EXPECT_NE(syslogText().find("mps audio jitter buffer overflow!!!"), std::string::npos);
    fmResponse(2);
    EXPECT_NE(status().find("Bytes in jitter buffer       196608 (r: 0 w: 0)"), std::string::npos);
    // What was held still goes out first: the silence, then block 1's tone.
    const auto packets = stream(kSilentPackets + 1);
    ASSERT_EQ(packets.size(), kSilentPackets + 1);
    EXPECT_EQ(std::vector<uint8_t>(packets.back().begin() + 12, packets.back().begin() + 16),
              (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(loadBe16(&packets.back()[16]), uint16_t(toneSample(1)));
}

TEST_F(MpsAudioTest, AnEmptyDeviceDoesNotEndLaterReads)
{
    ASSERT_EQ(audio.initMpsAudio(), 0);
    audio.audioWriteStrobe(1); // nothing in the device yet
    EXPECT_NE(status().find("Bytes in jitter buffer       0 "), std::string::npos);
    fmResponse(2);
    EXPECT_NE(status().find("Bytes in jitter buffer       16384 "), std::string::npos);
}

TEST_F(MpsAudioTest, FailedSendStopsTheStreamAndKeepsTheConfiguration)
{
    config.mpsPort = 0; // no datagram can go to port 0
    ASSERT_EQ(audio.initMpsAudio(), 0);
    fmResponse(1);
    audio.audioReadStrobe(1);
    EXPECT_NE(syslogText().find("Could not send to rtp_skt"), std::string::npos);
    EXPECT_EQ(config.mpsIp.ip3, 127);
    EXPECT_EQ(config.mpsIp.ip0, 1);
    host::clearSyslog();
    audio.audioReadStrobe(2);
    audio.serviceRtp();
    EXPECT_EQ(syslogText(), "") << "stopped: nothing more is tried";

    config.mpsPort = receiver.port; // a new set-up starts afresh
    ASSERT_EQ(audio.initMpsAudio(), 0);
    fmResponse(2);
    const auto packets = stream(3);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0][1], 0x8A);
    EXPECT_EQ(loadBe16(&packets[0][2]), 0);
}

TEST_F(MpsAudioTest, DiscardedPacketsLeaveAGapInTheSequence)
{
    ASSERT_EQ(audio.initMpsAudio(), 0);
    fmResponse(1);
    audio.setDiscardCount(3);
    const auto packets = stream(13);
    ASSERT_EQ(packets.size(), 13u);
    EXPECT_EQ(loadBe16(&packets[0][2]), 3);
    EXPECT_EQ(loadBe32(&packets[0][4]), 768u);
    EXPECT_EQ(packets[0][1], 0x0A) << "the marker went with the first, dropped packet";
}

TEST_F(MpsAudioTest, DisabledStreamOpensNothingAndSaysSo)
{
    const struct {
        const char *name;
        ferrowMode_t mode;
        ip_addr_t ip;
    } cases[] = {
        {"no address", FERROW_MODE_FM, {0, 0, 0, 0}},
        {"AM", FERROW_MODE_AM, {127, 0, 0, 1}},
        {"transport FM", FERROW_MODE_TRANSPORT_FM, {127, 0, 0, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        config.ferrowMode = c.mode;
        config.mpsIp = c.ip;
        host::clearSyslog();
        EXPECT_EQ(audio.initMpsAudio(), 0);
        audio.audioWriteStrobe(1);
        audio.audioReadStrobe(1);
        audio.replaceMissingAudio();
        EXPECT_EQ(syslogText(), "");
        EXPECT_EQ(status(), "MPS Audio Status:              disabled\n");
        EXPECT_TRUE(receiver.take().empty());
    }
}

} // namespace
} // namespace dsptest
