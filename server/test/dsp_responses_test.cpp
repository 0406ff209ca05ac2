// Judging the DSP's responses: control acceptance and the state machine,
// OFDM acceptance by the status counters, the ping echo and the DSP log.
#include <cstring>

#include "core/byte_order.h"
#include "core/trace.h"
#include "link/vrl_if.h"
#include "server/test/server_fixture.h"

namespace servertest {
namespace {

// Each test plants a built response in the server's respPkt, calls one checker directly, then
// frees it. respond and releaseResponse must pair up, because respond overwrites the pointer
// without deleting what it held.
class DspResponseTest : public ServerTest {
protected:
    void respond(uint32_t type, uint32_t seq, uint32_t length, const std::vector<uint8_t> &payload)
    {
        server->respPkt = makePacket(type, seq, length, payload);
    }
    void releaseResponse()
    {
        delete server->respPkt;
        server->respPkt = nullptr;
    }
    std::vector<uint8_t> statusPayload(uint32_t status, std::vector<uint32_t> counters)
    {
        // The layout is a status word followed by each counter, all as 32-bit little-endian words.
        // For example, status 0 with counters {5, 1} gives 12 bytes: 00000000 05000000 01000000.
        std::vector<uint8_t> out = le32({status});
        for (uint32_t c : counters) {
            auto w = le32({c});
            out.insert(out.end(), w.begin(), w.end());
        }
        return out;
    }
    // Judges one status response; the verdict line it traces.
    std::string judge(std::vector<uint32_t> counters, uint32_t length = STATUS_RESPONSE_PAYLOAD)
    {
        // Sequence 77 makes every verdict line end in "77". The length defaults to the full
        // payload size and can be set lower to hit the length check. Stdout is captured so the
        // trace lines come back as the result.
        respond(VRL_GET_STATUS, 77, length, statusPayload(0, counters));
        testing::internal::CaptureStdout();
        server->checkStatusPkt();
        std::string out = testing::internal::GetCapturedStdout();
        releaseResponse();
        return out;
    }
};

TEST_F(DspResponseTest, ControlResponseMovesTheStateMachine)
{
    struct Case {
        const char *name;
        int stateBefore;
        uint32_t status;
        uint32_t length;
        int stateAfter;
        bool resent;
    };
    // A response is a single 32-bit status word, so 4 bytes is the full length. A nonzero status
    // or a shorter length makes the checker return -1, drop the state to INIT and queue the same
    // command again.
    const Case cases[] = {
        {"accepted in INIT", SERVER_STATE_INIT, 0, 4, SERVER_STATE_SYNC, false},
        {"accepted in RESET", SERVER_STATE_RESET, 0, 4, SERVER_STATE_SYNC, false},
        {"accepted in SYNC", SERVER_STATE_SYNC, 0, 4, SERVER_STATE_SYNC, false},
        {"accepted in RUN", SERVER_STATE_RUN, 0, 4, SERVER_STATE_RUN, false},
        {"refused in RUN", SERVER_STATE_RUN, 5, 4, SERVER_STATE_INIT, true},
        {"short response is a failed command", SERVER_STATE_INIT, 0, 2, SERVER_STATE_INIT, true},
    };
    for (uint32_t type : {static_cast<uint32_t>(VRL_FM_CONTROL), static_cast<uint32_t>(VRL_AM_CONTROL)}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (type == VRL_FM_CONTROL ? " FM" : " AM"));
            server->serverState = c.stateBefore;
            respond(type, 3, c.length, le32({c.status}));
            EXPECT_EQ(type == VRL_FM_CONTROL ? server->checkFmControlPkt() : server->checkAmControlPkt(),
                      c.resent ? -1 : 0);
            releaseResponse();
            EXPECT_EQ(server->serverState, c.stateAfter);
            // A resent command shows up as exactly one queued entry whose type is the command's
            // own. An accepted one leaves the buffer empty.
            auto queued = drainReorderBuffer();
            if (c.resent) {
                ASSERT_EQ(queued.size(), 1u);
                EXPECT_EQ(queued[0].first, type);
            } else {
                EXPECT_TRUE(queued.empty());
            }
        }
    }
}

TEST_F(DspResponseTest, StatusCountersDecideWhetherTheBlockIsKept)
{
    // Level 2 makes checkStatusPkt trace its verdict to stdout. Only EXPECTs follow, so the reset
    // to 0 at the end always runs.
    globalTraceLevel = 2;
    std::vector<uint32_t> base = {5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The first response after start-up is good whatever it counts.
    EXPECT_EQ(judge(base), "Accept 77\n");
    // The accepted counters become the baseline. CMD_FAILURE takes 10, the only 10 in base.
    EXPECT_EQ(server->previousDspStatusCounters[DSP_STAT_CMD_FAILURE], 10u);

    std::vector<uint32_t> grew = base;
    grew[DSP_STAT_CMD_FAILURE]++;
    EXPECT_EQ(judge(grew), "!!! Rejecting Ofdm data 77\n");
    server->ofdmFilter = 0;
    // grew keeps the CMD_FAILURE already raised, and CRC_ERROR now grows as well.
    grew[DSP_STAT_CRC_ERROR]++;
    EXPECT_EQ(judge(grew), "!!! Rejecting Ofdm data 77\n");

    // Timeouts and pass counters play no part.
    std::vector<uint32_t> quiet = grew;
    quiet[DSP_STAT_MSG_RECV_TOUT] += 5;
    quiet[DSP_STAT_MSG_SENT_PASS] += 5;
    quiet[DSP_STAT_INTERRUPT] += 5;
    // This is accepted although CMD_FAILURE and CRC_ERROR are still above base. So the rejected
    // full-length responses became the baseline too, and only the non-failure counters differ
    // here.
    EXPECT_EQ(judge(quiet), "Accept 77\n");

    // Each failure counter on its own rejects.
    for (int f : {DSP_STAT_MSG_SENT_FAIL, DSP_STAT_MSG_RECV_FAIL, DSP_STAT_MSG_MISMATCH}) {
        SCOPED_TRACE(f);
        std::vector<uint32_t> next = quiet;
        next[f]++;
        EXPECT_EQ(judge(next), "!!! Rejecting Ofdm data 77\n");
        // Each step builds on the one before, so exactly one failure counter grows per judgment.
        quiet = next;
    }
    globalTraceLevel = 0;
}

TEST_F(DspResponseTest, ShortStatusResponseIsRejectedAndKeepsThePreviousCounters)
{
    globalTraceLevel = 2;
    std::vector<uint32_t> base = {5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(judge(base), "Accept 77\n");
    // Sixteen bytes (status plus three counters) is short of 48, which is 4 + 11 × 4. The short
    // response is rejected without being read as counters.
    EXPECT_EQ(judge({9, 9, 9}, 16),
              "ERROR in ferrowd::checkStatusPkt(): response too short: 16 bytes of 48\n!!! Rejecting Ofdm data 77\n");
    // The counter still holds 5 from base, not the 9 from the short response.
    EXPECT_EQ(server->previousDspStatusCounters[DSP_STAT_COUNTER], 5u);
    globalTraceLevel = 0;
}

TEST_F(DspResponseTest, PingEchoIsCheckedByteByByte)
{
    std::vector<uint8_t> echo = le32({0});
    // The byte pattern is i + 1 cut to 8 bits, so it wraps: i = 255 gives 0. With the 4-byte
    // status word, the total is 1027 bytes.
    for (int i = 0; i < 1023; i++)
        echo.push_back(static_cast<uint8_t>(i + 1));
    respond(VRL_PING, 1, 1027, echo);
    testing::internal::CaptureStdout();
    EXPECT_EQ(server->checkPing(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Recived correct PING from DSP.\n");
    releaseResponse();

    // Byte 4 is the first echo byte after the status word, so the mismatch is reported as byte 0,
    // expected 1.
    echo[4] = 2;
    respond(VRL_PING, 1, 1027, echo);
    EXPECT_EQ(server->checkPing(), -1);
    EXPECT_NE(syslogText().find("PING packet mismatch at byte 0 (actual: 2 expected: 1)\n"), std::string::npos);
    releaseResponse();

    // A short echo fails without being read past its end.
    respond(VRL_PING, 1, 100, echo);
    EXPECT_EQ(server->checkPing(), -1);
    releaseResponse();
}

TEST_F(DspResponseTest, LogTextKeepsOnlyPrintableBytes)
{
    // There are 12 leading 0xEE bytes, then text mixing printable bytes with 0x01, 0x7F and 0xFF.
    const std::string text = std::string(12, '\xee') + "DSP up\r\n\x01\x7f\xff ok\n";
    const std::vector<uint8_t> payload(text.begin(), text.end());
    respond(VRL_GET_LOG_DATA, 1, static_cast<uint32_t>(payload.size()), payload);
    EXPECT_EQ(server->handleLogData(), 0);
    releaseResponse();

    // Exactly 12 bytes is all control words and no text, and it still succeeds.
    respond(VRL_GET_LOG_DATA, 1, 12, payload);
    testing::internal::CaptureStdout();
    EXPECT_EQ(server->handleLogData(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Updated log buffer file.\n");
    releaseResponse();

    // Shorter than its control words, or claiming more than it holds.
    respond(VRL_GET_LOG_DATA, 1, 8, payload);
    EXPECT_EQ(server->handleLogData(), -1);
    releaseResponse();
    packet *lying = makePacket(VRL_GET_LOG_DATA, 1, 20, payload);
    // The length claims 5000 bytes while only 20 were built.
    lying->setLength(5000);
    server->respPkt = lying;
    EXPECT_EQ(server->handleLogData(), -1);
    releaseResponse();

    // The file holds only the first response's text. The 12 leading bytes and the bytes 0x01, 0x7F
    // and 0xFF are gone, while CR and LF stay.
    EXPECT_EQ(board.read("/tmp/dsplog.txt"), "DSP up\r\n ok\n");
}

TEST_F(DspResponseTest, FailedResponseStillReleasesTheRequest)
{
    server->requestPkt = server->vrlIf->getFreePacket(64);
    const int before = server->vrlIf->getFreeListCount();
    // The DSP device is not open: the response cannot be read.
    EXPECT_LT(server->handleResponse(), 0);
    EXPECT_EQ(server->requestPkt, nullptr);
    EXPECT_EQ(server->respPkt, nullptr);
    // Even though handleResponse fails, the request packet goes back to the free list (count + 1)
    // and both pointers are cleared.
    EXPECT_EQ(server->vrlIf->getFreeListCount(), before + 1);
}

} // namespace
} // namespace servertest
