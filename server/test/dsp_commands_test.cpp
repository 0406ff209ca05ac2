// The server's own DSP commands: their layouts, their numbering and their
// way through the reorder buffer.
#include <cstring>

#include "core/byte_order.h"
#include "link/vrl_if.h"
#include "panel/fp_if.h"
#include "server/test/server_fixture.h"

namespace servertest {
namespace {

// Each test builds a command through one of the server's send methods and reads it back out of the
// reorder buffer, where the payload starts 16 bytes into the packet data.
class DspCommandTest : public ServerTest {
protected:
    // The one command queued, taken out of the reorder buffer.
    packet *takeQueued()
    {
        packet *p = server->vrlIf->getPacket();
        EXPECT_NE(p, nullptr);
        // A second packet here fails the test, so a send method that queues two commands shows up.
        EXPECT_EQ(server->vrlIf->getPacket(), nullptr) << "more than one command queued";
        return p;
    }
    // Every packet taken out must come back to the free list, or later takes in the same test draw
    // from a smaller list.
    void release(packet *p) { server->vrlIf->addToFreeList(p); }

    // Gives each field a distinct value, so a field written at the wrong offset or with the wrong
    // width shows up in the byte comparison.
    void configureFm()
    {
        ferrow_config &c = server->config;
        c.priSrvMode = static_cast<VRL_FM_PRI_SRV_MODE_t>(1);
        c.secSrvMode = static_cast<VRL_FM_SEC_SRV_MODE_t>(0);
        c.secScale = static_cast<VRL_FM_SEC_SCALE_t>(2);
        c.parEnable = 0x11;
        c.dabEnable = 0x22;
        c.berModeEnable = static_cast<VRL_FM_BER_MODE_t>(0x01020304);
        c.p3Interlever = static_cast<VRL_FM_P3_INTLVR_t>(7);
        c.singleSubCarrierEnable = 0x33;
        c.singleSubCarrierIndex = -2;
        c.csvApplyFlg = 0x44;
        c.swapIQ = 0x55;
        c.iqScaleFactor = 200;
        c.constantRmsOutput = 1;
    }
};

TEST_F(DspCommandTest, FmControlPayloadIsLaidOutFromTheConfiguration)
{
    configureFm();
    ASSERT_EQ(server->sendFmControlPkt(), 0);
    packet *p = takeQueued();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getType(), static_cast<uint32_t>(VRL_FM_CONTROL));
    EXPECT_EQ(p->getLength(), 36u);
    // The command carries the same number getNextSeq reports once it is queued.
    EXPECT_EQ(p->getSeq(), server->vrlIf->getNextSeq());
    EXPECT_EQ(p->checkCrc(), 0);
    // Little-endian fields: 0x01020304 lands as 4 3 2 1 at offset 16, the index -2 as fe ff ff ff
    // at 28, and the scale 200 as the 16-bit pair 200 0 at 34.
    const uint8_t expected[36] = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x11, 0x22, 0, 0, 4, 3, 2, 1, 7, 0, 0, 0,
                                  0x33, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff, 0x44, 0x55, 200, 0};
    EXPECT_EQ(memcmp(p->getData() + 16, expected, sizeof(expected)), 0);
    release(p);
}

TEST_F(DspCommandTest, ConsoleScaleOverrideAppliesAtOrBelow500)
{
    configureFm();
    struct Case {
        int16_t override;
        int16_t sent;
    };
    // A value at or below 500, including 0 and negative ones, replaces the configured 200;
    // anything above 500, even 501, falls back to it.
    const Case cases[] = {{1000, 200}, {500, 500}, {-7, -7}, {501, 200}, {0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.override);
        server->scaleOverride = c.override;
        ASSERT_EQ(server->sendFmControlPkt(), 0);
        packet *p = takeQueued();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(static_cast<int16_t>(loadLe16(p->getData() + 16 + 34)), c.sent);
        release(p);
    }
}

TEST_F(DspCommandTest, ModeOverrideTakesEffectOnlyWithAllThreeValues)
{
    configureFm();
    server->modeOverride[0] = 3;
    server->modeOverride[1] = 1;
    // The third value is still unset, so the packet keeps the configured mode 1.
    ASSERT_EQ(server->sendFmControlPkt(), 0);
    packet *p = takeQueued();
    EXPECT_EQ(loadLe32(p->getData() + 16), 1u);
    EXPECT_EQ(static_cast<uint32_t>(server->config.priSrvMode), 1u);
    release(p);

    server->modeOverride[2] = 4;
    ASSERT_EQ(server->sendFmControlPkt(), 0);
    p = takeQueued();
    EXPECT_EQ(loadLe32(p->getData() + 16), 3u);
    EXPECT_EQ(loadLe32(p->getData() + 20), 1u);
    EXPECT_EQ(loadLe32(p->getData() + 24), 4u);
    // All three values are sent, and the third is also written back into the configuration's
    // secScale.
    EXPECT_EQ(static_cast<uint32_t>(server->config.secScale), 4u);
    release(p);
}

TEST_F(DspCommandTest, AmControlPayloadIsLaidOutFromTheConfiguration)
{
    ferrow_config &c = server->config;
    c.amSrvMode = static_cast<VRL_AM_SRV_MODE_t>(2);
    c.amAnalogGain = 1.5f;
    c.amAnalogEnable = 1;
    c.dabEnable = 0;
    c.berModeEnable = static_cast<VRL_FM_BER_MODE_t>(0x0102);
    c.swapIQ = 1;
    c.amPhaseUseCosSin = 1;
    c.amIqScaleFactor = -2.0f;
    c.amDcOffset = 0.25f;
    c.amDelay = 9;
    c.amEnhancedCarriersOff = 1;
    c.singleSubCarrierEnable = 0;
    c.singleSubCarrierIndex = 300;
    ASSERT_EQ(server->sendAmControlPkt(), 0);
    packet *p = takeQueued();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getType(), static_cast<uint32_t>(VRL_AM_CONTROL));
    EXPECT_EQ(p->getLength(), 60u);
    const uint8_t *b = p->getData() + 16;
    EXPECT_EQ(loadLe32(b), 2u);
    // IEEE-754 single precision, little-endian: 1.5 is 0x3fc00000.
    EXPECT_EQ(loadLe32(b + 4), 0x3fc00000u);
    EXPECT_EQ(b[8], 1);
    EXPECT_EQ(b[10], 0x02);
    EXPECT_EQ(b[11], 1);
    const uint8_t cosSin[4] = {0, 0, 0, 1};
    // The cos/sin flag takes four bytes and shows in the last of them.
    EXPECT_EQ(memcmp(b + 12, cosSin, 4), 0);
    EXPECT_EQ(loadLe32(b + 16), 0xc0000000u);
    EXPECT_EQ(loadLe32(b + 20), 0x3e800000u);
    EXPECT_EQ(loadLe32(b + 24), 9u);
    EXPECT_EQ(b[52], 1);
    EXPECT_EQ(loadLe32(b + 56), 300u);
    release(p);
}

TEST_F(DspCommandTest, PingCsvLogAndStatusCommandsCarryTheirPayloads)
{
    for (unsigned i = 0; i < CFG_CSV_SIZE; i++)
        server->config.complexScaleVector[i] = static_cast<short>(i * 3 - 5000);
    ASSERT_EQ(server->sendCsvPkt(), 0);
    packet *p = takeQueued();
    EXPECT_EQ(p->getType(), static_cast<uint32_t>(VRL_FM_SET_CSV));
    ASSERT_EQ(p->getLength(), 8192u);
    EXPECT_EQ(static_cast<int16_t>(loadLe16(p->getData() + 16)), -5000);
    EXPECT_EQ(static_cast<int16_t>(loadLe16(p->getData() + 16 + 2 * 4095)), 4095 * 3 - 5000);
    release(p);

    ASSERT_EQ(server->sendPing(), 0);
    p = takeQueued();
    EXPECT_EQ(p->getType(), static_cast<uint32_t>(VRL_PING));
    ASSERT_EQ(p->getLength(), 1024u);
    for (unsigned i = 0; i < 1024; i++)
        ASSERT_EQ(p->getData()[16 + i], static_cast<uint8_t>(i));
    release(p);

    ASSERT_EQ(server->sendLogLevel(6), 0);
    p = takeQueued();
    EXPECT_EQ(p->getType(), static_cast<uint32_t>(VRL_SET_LOG_LEVELS));
    EXPECT_EQ(p->getLength(), 8u);
    EXPECT_EQ(loadLe32(p->getData() + 16), 6u);
    EXPECT_EQ(loadLe32(p->getData() + 20), 0u);
    release(p);

    ASSERT_EQ(server->sendRequestLog(), 0);
    p = takeQueued();
    EXPECT_EQ(p->getType(), static_cast<uint32_t>(VRL_GET_LOG_DATA));
    // Even a one-byte payload must pass the CRC check.
    EXPECT_EQ(p->getLength(), 1u);
    EXPECT_EQ(p->checkCrc(), 0);
    release(p);
}

TEST_F(DspCommandTest, StatusRequestTakesTheNumberOfThePacketItFollows)
{
    arrive(VRL_FM_DATA, 41);
    packet *data = server->vrlIf->getPacket();
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(server->sendStatusPkt(data), 0);
    packet *p = takeQueued();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getType(), static_cast<uint32_t>(VRL_GET_STATUS));
    // The request reuses the number of the data packet it follows, 41, rather than taking a new
    // one.
    EXPECT_EQ(p->getSeq(), 41u);
    EXPECT_EQ(p->checkCrc(), 0);
    release(p);
    release(data);

    ASSERT_EQ(server->sendStatusPkt(nullptr), 0);
    p = takeQueued();
    // With no packet to follow, it takes the number getNextSeq reports.
    EXPECT_EQ(p->getSeq(), server->vrlIf->getNextSeq());
    release(p);
}

} // namespace
} // namespace servertest
