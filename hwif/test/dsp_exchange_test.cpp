// The command exchange against the DSP model with wavepump and ofdmlink
// loaded: responses read by type, FM blocks played from the FIFO in order,
// spoiled and rejected blocks never played, the asynchronous error reaching
// the main loop's check through a noted signal, and the DSP's figures
// checked before they are trusted.
#include "hwif/test/dsp_rig.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cstring>

#include <ofdmlink.h>
#include <wavepump.h>

#include "core/byte_order.h"

namespace dsptest {
namespace {

using namespace board::dsp;

uint32_t recordWord(const board::SampleRecord &r)
{
    const uint8_t b[4] = {uint8_t(r.first >> 8), uint8_t(r.first), uint8_t(r.second >> 8), uint8_t(r.second)};
    return loadLe32(b);
}

class DspExchangeTest : public DspRig {
protected:
    void SetUp() override
    {
        DspRig::SetUp();
        program();
    }

    void TearDown() override
    {
        for (packet *p : held)
            pool.addToFreeList(p);
        if (fpgaFd >= 0)
            close(fpgaFd);
        DspRig::TearDown();
    }

    packet *command(uint32_t type, uint32_t seq, const std::vector<uint8_t> &payload = {})
    {
        packet *p = pool.getFreePacket(VRL_HEADER_SIZE + uint32_t(payload.size()));
        p->setType(type);
        p->setSeq(seq);
        p->setLength(uint32_t(payload.size()));
        if (!payload.empty())
            memcpy(p->getData() + VRL_HEADER_SIZE, payload.data(), payload.size());
        held.push_back(p);
        return p;
    }

    // Sends a command and waits for the DSP's answer, which is left unread.
    void send(uint32_t type, uint32_t seq, const std::vector<uint8_t> &payload = {})
    {
        ASSERT_TRUE(waitWritable(dsp->getFd()));
        ASSERT_EQ(dsp->sendCommand(command(type, seq, payload)), 0);
        ASSERT_TRUE(waitReadable(dsp->getFd()));
    }

    int respond(packet **resp)
    {
        int rc = dsp->getResponse(resp);
        if (*resp)
            held.push_back(*resp);
        return rc;
    }

    packet *exchange(uint32_t type, uint32_t seq, const std::vector<uint8_t> &payload = {})
    {
        send(type, seq, payload);
        packet *resp = nullptr;
        EXPECT_EQ(respond(&resp), 0);
        return resp;
    }

    // An FM data block through the ring, with the status verdict the server
    // gives after it.
    void fmBlock(uint32_t seq, bool accept = true)
    {
        packet *resp = exchange(VRL_FM_DATA, seq);
        ASSERT_NE(resp, nullptr);
        ASSERT_TRUE(waitWritable(dsp->getFd())) << "the driver releases itself after the transfer";
        if (accept)
            dsp->acceptOfdmData();
        else
            dsp->rejectOfdmData();
    }

    // The sequence number of every whole packet that left the FIFO, in order,
    // each checked sample by sample.
    std::vector<uint32_t> packetsPlayed(uint64_t runNs)
    {
        if (fpgaFd < 0) {
            fpgaFd = open("/dev/fpga_if", O_RDWR);
            EXPECT_GE(fpgaFd, 0);
            EXPECT_EQ(ioctl(fpgaFd, FPGA_IOCTL_FIFO_ENABLE_READ, 0UL), 0);
        }
        kernel->advance(runNs);
        fpgaDevice->sync();
        const auto &entered = fpgaDevice->model().fifo().entered();
        std::vector<uint32_t> seqs;
        for (size_t i = 0; i + kFmSamples <= entered.size(); i += kFmSamples) {
            const uint32_t first = recordWord(entered[i]);
            seqs.push_back(first == 0xFFFFFFFFu ? 0xFFFFFFFFu : sampleSeq(first));
            for (uint32_t k = 1; k < kFmSamples; k++) {
                const uint32_t v = recordWord(entered[i + k]);
                const uint32_t want = first == 0xFFFFFFFFu ? first : sampleWord(sampleSeq(first), k);
                if (v != want) {
                    ADD_FAILURE() << "packet " << i / kFmSamples << " sample " << k;
                    break;
                }
            }
        }
        return seqs;
    }

    // The response header's length field, changed in the DSP's memory
    // before the daemon reads it.
    void patchResponseWord(uint32_t offset, uint32_t value, bool bigEndian)
    {
        uint8_t b[4];
        if (bigEndian)
            storeBe32(b, value);
        else
            storeLe32(b, value);
        dspBoard->dsp().memory().write(kResponseBuffer + offset, b, 4);
    }

    std::vector<packet *> held;
    int fpgaFd = -1;
};

TEST_F(DspExchangeTest, OtherResponsesAreReadWholeIntoAPoolPacket)
{
    std::vector<uint8_t> payload(9000);
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = uint8_t(i * 7);
    packet *resp = exchange(VRL_PING, 0x1234, payload);
    ASSERT_NE(resp, nullptr);
    const auto &cmd = dspBoard->firmware().commands().back();
    EXPECT_EQ(cmd.payload, payload) << "header, then the payload in pieces";
    EXPECT_EQ(resp->getType(), uint32_t(VRL_PING));
    EXPECT_EQ(resp->getSeq(), 0x1234u);
    EXPECT_EQ(resp->getLength(), 4u + 9000u);
    EXPECT_EQ(loadLe32(resp->getData() + 16), 0u);
    for (size_t i = 0; i < payload.size(); i++)
        ASSERT_EQ(resp->getData()[20 + i], uint8_t(payload[i] + 1)) << i;
    EXPECT_TRUE(waitWritable(dsp->getFd())) << "released for the next command";

    resp = exchange(VRL_GET_STATUS, 7);
    ASSERT_NE(resp, nullptr);
    EXPECT_EQ(resp->getLength(), 4u + 44u);
}

TEST_F(DspExchangeTest, PayloadBeyondTheHeadersSixteenBitsIsRefused)
{
    const size_t before = dspBoard->firmware().commands().size();
    EXPECT_EQ(dsp->sendCommand(command(VRL_FM_SET_CSV, 1, std::vector<uint8_t>(0x10000))), -1);
    EXPECT_EQ(dspBoard->firmware().commands().size(), before);
    EXPECT_NE(syslogText().find("16-bit length"), std::string::npos);
    // The largest that fits goes through whole.
    packet *resp = exchange(VRL_PING, 2, std::vector<uint8_t>(0xFFFF, 0x5A));
    ASSERT_NE(resp, nullptr);
    EXPECT_EQ(dspBoard->firmware().commands().back().payload.size(), 0xFFFFu);
}

TEST_F(DspExchangeTest, FmBlockPlaysItsSamplesInOrder)
{
    fmBlock(0x101);
    fmBlock(0x102);
    const auto played = packetsPlayed(400 * kMs);
    ASSERT_GE(played.size(), 4u);
    EXPECT_EQ(played[2], 0x101u);
    EXPECT_EQ(played[3], 0x102u);
}

TEST_F(DspExchangeTest, SpoiledFmBlockIsDroppedAndTheNextGoodOnePlays)
{
    fmBlock(1);
    dspBoard->firmware().injectReturnCode(0x1);
    packet *resp = exchange(VRL_FM_DATA, 2);
    ASSERT_NE(resp, nullptr);
    EXPECT_NE(syslogText().find("Invalid OFDM data return code (0x00000001)"), std::string::npos);
    ASSERT_TRUE(waitWritable(dsp->getFd()));
    dsp->acceptOfdmData(); // the server's verdict from the status response
    fmBlock(3);
    fmBlock(4);
    const auto played = packetsPlayed(700 * kMs);
    ASSERT_GE(played.size(), 6u);
    EXPECT_EQ(std::count(played.begin(), played.end(), 2u), 0) << "the spoiled block never plays";
    // Something already queued plays again in the spoiled block's place,
    // and both good blocks behind it play, one after the other.
    const auto at3 = std::find(played.begin(), played.end(), 3u);
    ASSERT_NE(at3, played.end()) << "the block after the spoiled one is not lost";
    ASSERT_NE(at3 + 1, played.end());
    EXPECT_EQ(*(at3 + 1), 4u);
    EXPECT_LT(std::find(played.begin(), played.end(), 1u), at3);
    EXPECT_EQ(at3 - played.begin(), 4) << "two fills, block 1 and one repeat before it";
}

TEST_F(DspExchangeTest, TolerableFmReturnCodesPass)
{
    for (uint32_t code : {0x8u, 0x10000u}) {
        dspBoard->firmware().injectReturnCode(code);
        fmBlock(10 + code);
    }
    EXPECT_EQ(syslogText().find("Invalid OFDM"), std::string::npos);
    const auto played = packetsPlayed(400 * kMs);
    ASSERT_GE(played.size(), 4u);
    EXPECT_EQ(played[2], 18u);
    EXPECT_EQ(played[3], (10u + 0x10000u) & 0x7FFFu);
}

TEST_F(DspExchangeTest, FailingReturnCodeReleasesTheDriverAndFails)
{
    dspBoard->firmware().injectReturnCode(0x4);
    send(VRL_GET_STATUS, 3);
    packet *resp = nullptr;
    EXPECT_EQ(respond(&resp), -1);
    EXPECT_EQ(resp, nullptr);
    EXPECT_NE(syslogText().find("Detected DSP packet return code of 0x00000004 on packet type 0x00000010."),
              std::string::npos);
    EXPECT_TRUE(waitWritable(dsp->getFd()));
}

TEST_F(DspExchangeTest, ResponseLengthOutsideTheWindowIsRefusedBeforeReading)
{
    const struct {
        const char *name;
        uint32_t length;
    } cases[] = {
        {"no room for the status word", 3},
        {"nothing at all", 0},
        {"one byte past the window", 0x400000 - 12 + 1},
        {"wrapped", 0xFFFFFFFFu},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        send(VRL_PING, 5, {1, 2, 3});
        patchResponseWord(8, c.length, true);
        packet *resp = nullptr;
        EXPECT_EQ(respond(&resp), -1);
        EXPECT_EQ(resp, nullptr);
        EXPECT_NE(syslogText().find("outside 4 to 4194292 bytes"), std::string::npos);
        EXPECT_TRUE(waitWritable(dsp->getFd())) << "released with NEXT_CMD";
    }
    packet *resp = exchange(VRL_PING, 6, {1});
    ASSERT_NE(resp, nullptr) << "the exchange goes on";
}

// A response that cannot be read is given up as every other failed response
// is: the driver is told it was taken. Kept waiting, it would make the
// device readable on every turn of the main loop, each turn reading it
// again from wherever the failed read left off, and the feed would stall.
TEST_F(DspExchangeTest, ResponseThatCannotBeReadIsReleased)
{
    enum How { COPY_FAULT, WINDOW_END };
    const struct {
        const char *name;
        uint32_t type;
        How how;
        unsigned long arg; // copies let through first, or where the window ends
        const char *printed; // the read-error line, when this read prints one
    } cases[] = {
        {"header read fails", VRL_PING, COPY_FAULT, 0, "read error (-1)\n"},
        {"header read short", VRL_PING, WINDOW_END, 6, "read error (6)\n"},
        {"return code read fails", VRL_PING, COPY_FAULT, 1, "read error (-1)\n"},
        {"return code read short", VRL_PING, WINDOW_END, 14, "read error (2)\n"},
        {"FM data head read fails", VRL_FM_DATA, COPY_FAULT, 2, nullptr},
        {"whole response read fails", VRL_PING, COPY_FAULT, 2, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's report is the first of its interval, so it prints.
        kernel->advance(REPORT_INTERVAL_NS);
        dsp->serviceReports();
        send(c.type, 9, {1, 2, 3});
        const int fd = dsp->getFd();
        if (c.how == COPY_FAULT)
            kernel->injectFault(sim::Kernel::Fault::UserCopy, c.arg, 1);
        else
            ASSERT_EQ(ioctl(fd, DSP_IOCTL_RESP_SET_MAX_ADDR, c.arg), 0);
        testing::internal::CaptureStdout();
        packet *resp = nullptr;
        EXPECT_EQ(respond(&resp), -1);
        // The main loop's next turns.
        int readableTurns = 0;
        for (int turn = 0; turn < 5; turn++) {
            if (!waitReadable(fd, 0))
                continue;
            readableTurns++;
            respond(&resp);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        kernel->clearFaults();
        EXPECT_EQ(readableTurns, 0) << "the response was left waiting:\n" << out;
        EXPECT_TRUE(waitWritable(fd, 0)) << "the driver was not told the response was taken";
        if (c.printed) {
            const std::string line = std::string("ERROR in dsp_if::getResponse(): ") + c.printed;
            EXPECT_EQ(out, line);
        }
        // The window as the next response's reads reset it.
        ASSERT_EQ(ioctl(fd, DSP_IOCTL_RESP_RESET, 0UL), 0);
        packet *next = exchange(VRL_PING, 10, {4});
        ASSERT_NE(next, nullptr) << "the exchange goes on";
        EXPECT_EQ(next->getSeq(), 10u);
    }
}

// A DSP that answers every command with a response that cannot be read
// costs a few lines, then a count.
TEST_F(DspExchangeTest, RepeatedReadErrorsAreReportedAFewTimesThenCounted)
{
    testing::internal::CaptureStdout();
    for (uint32_t i = 0; i < 10; i++) {
        send(VRL_PING, 40 + i, {1});
        ASSERT_EQ(ioctl(dsp->getFd(), DSP_IOCTL_RESP_SET_MAX_ADDR, 6UL), 0);
        packet *resp = nullptr;
        EXPECT_EQ(respond(&resp), -1);
        ASSERT_TRUE(waitWritable(dsp->getFd(), 0));
        ASSERT_EQ(ioctl(dsp->getFd(), DSP_IOCTL_RESP_RESET, 0UL), 0);
    }
    kernel->advance(10000 * kMs);
    dsp->serviceReports();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "ERROR in dsp_if::getResponse(): read error (6)\n";
    EXPECT_EQ(out, line + line + line + "7 more in 10 s, the last: " + line);
}

TEST_F(DspExchangeTest, AsynchronousErrorIsNotedByTheSignalAndCheckedByTheLoop)
{
    // Five blocks fill the ring behind its two fills; the sixth finds it full.
    for (uint32_t seq = 1; seq <= 5; seq++)
        fmBlock(seq);
    EXPECT_EQ(takeSignalNote(), 0);
    fmBlock(6);
    EXPECT_EQ(takeSignalNote(), 1) << "the handler noted the signal";
    testing::internal::CaptureStdout();
    EXPECT_EQ(dsp->asyncError(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n    DSP_ASYNC_FIFO_FULL");
    char cause[96];
    dsp->describeAsyncError(cause, sizeof cause);
    EXPECT_STREQ(cause, "DSP asynchronous error 0x00000010 (DSP_ASYNC_FIFO_FULL)");
    EXPECT_EQ(takeSignalNote(), 0);
    EXPECT_EQ(dsp->asyncError(), 0);
}

TEST_F(DspExchangeTest, LogReadWrapsAtTheRingsLastByte)
{
    uint32_t readIndex = 0;
    packet *resp = nullptr;
    auto logCommand = [&](uint32_t seq) {
        resp = exchange(VRL_GET_LOG_DATA, seq);
        ASSERT_NE(resp, nullptr);
        const uint32_t bytes = resp->getLength() - 12;
        readIndex = (readIndex + bytes) & 0x7FFFFF;
    };
    auto lineLength = [](uint32_t seq) {
        char line[96];
        return uint32_t(snprintf(line, sizeof line, "cmd seq %u type %u length %u\n", seq, 11u, 0u));
    };
    // Bring the DSP's log close to the ring's end and the reader up to it.
    dspBoard->firmware().log(std::string(0x7F0000 - dspBoard->firmware().logIndex(), 'x'));
    uint32_t seq = 1;
    while (readIndex != dspBoard->firmware().logIndex())
        logCommand(seq++);
    // The reader at 0x7FFFF0, then the DSP's index at 0x10, past the end.
    dspBoard->firmware().log(std::string(0x7FFFF0 - readIndex - lineLength(seq), 'y'));
    logCommand(seq++);
    ASSERT_EQ(readIndex, 0x7FFFF0u);
    const std::string tail = "0123456789abcdef0123456789ABCDEF";
    dspBoard->firmware().log(tail.substr(0, 32 - lineLength(seq)));
    char line[96];
    snprintf(line, sizeof line, "cmd seq %u type %u length %u\n", seq, 11u, 0u);
    logCommand(seq++);
    EXPECT_EQ(loadLe32(resp->getData() + 20), 0x10u) << "log_index";
    EXPECT_EQ(resp->getLength(), 44u);
    EXPECT_EQ(readIndex, 0x10u);
    const std::string text(reinterpret_cast<const char *>(resp->getData() + 28), 32);
    EXPECT_EQ(text, tail.substr(0, 32 - lineLength(seq - 1)) + line) << "the ring's bytes, each once, in order";
}

struct AmCase {
    const char *name;
    int perClock;
    uint32_t blockBytes; // patched over the model's 6480 when not 0
    uint32_t symbols;
    bool rejected;
};

TEST_F(DspExchangeTest, AmFiguresAreCheckedBeforeTheyAreUsed)
{
    config.ferrowMode = FERROW_MODE_AM;
    const AmCase cases[] = {
        {"sixteen symbols", 1, 0, 16, false},
        {"eight at two symbols a clock", 2, 0, 8, false},
        {"nine at two symbols a clock", 2, 0, 9, true},
        {"seventeen", 1, 0, 17, true},
        {"no symbols", 2, 0, 0, true},
        {"symbol size not 6480", 1, 1080, 4, true},
        {"figures that overflow 32 bits", 1, 0xFFFFFFFFu, 0xFFFFFFFFu, true},
        {"three symbols a clock", 3, 0, 4, true},
        {"no symbols a clock", 0, 0, 4, true},
    };
    uint32_t seq = 100;
    for (const AmCase &c : cases) {
        SCOPED_TRACE(c.name);
        config.amNData2Clk = c.perClock;
        dspBoard->firmware().setAmSymbols(c.symbols > 16 ? 16 : c.symbols);
        send(VRL_AM_DATA, seq++);
        if (c.blockBytes)
            patchResponseWord(16, c.blockBytes, false);
        patchResponseWord(20, c.symbols, false);
        packet *resp = nullptr;
        EXPECT_EQ(respond(&resp), 0);
        ASSERT_NE(resp, nullptr);
        EXPECT_EQ(dsp->isOfdmRejected(), c.rejected ? 1 : 0);
        EXPECT_TRUE(waitWritable(dsp->getFd()));
        if (!c.rejected)
            dsp->acceptOfdmData();
    }
}

TEST_F(DspExchangeTest, FifoHoldoffRejectsTheFirstValidAmBlocks)
{
    config.ferrowMode = FERROW_MODE_AM;
    config.amNData2Clk = 1;
    dsp->setFifoHoldoff(2);
    for (int i = 0; i < 3; i++) {
        packet *resp = exchange(VRL_AM_DATA, 200 + i);
        ASSERT_NE(resp, nullptr);
        EXPECT_EQ(dsp->isOfdmRejected(), i < 2 ? 1 : 0) << i;
        EXPECT_TRUE(waitWritable(dsp->getFd()));
    }
    const std::string log = syslogText();
    EXPECT_NE(log.find("Initial FIFO holdoff (1)"), std::string::npos);
    EXPECT_NE(log.find("Initial FIFO holdoff (0)"), std::string::npos);
}

TEST_F(DspExchangeTest, CapturedAmBlockIsReadWholeAndDumped)
{
    dsp->setCapture(1);
    dspBoard->firmware().setAmSymbols(2);
    testing::internal::CaptureStdout();
    packet *resp = exchange(VRL_AM_DATA, 300);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(resp, nullptr);
    EXPECT_EQ(resp->getLength(), 12u + 2 * kAmSymbolBytes);
    EXPECT_EQ(loadLe32(resp->getData() + 28), sampleWord(300, 0));
    EXPECT_NE(out.find("New AM packet:"), std::string::npos);
    EXPECT_NE(out.find("191,"), std::string::npos);
    EXPECT_TRUE(waitWritable(dsp->getFd()));
}

} // namespace
} // namespace dsptest
