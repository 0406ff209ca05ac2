/*
 * Gives each server test a fresh daemon object, built after changing into the board's flash
 * directory, with helpers that feed packets through the link's acceptance path and read back what
 * comes out. Packets start as a zeroed buffer, then get their header fields and a CRC before they
 * are handed to the link interface. Packets drained from the reorder buffer or taken from the
 * server's held request go back to the link's free list. SetUp must run before any helper, since
 * every helper goes through `server`.
 */
#include "server/test/server_fixture.h"

#include <unistd.h>

#include <cstring>

#include "core/byte_order.h"
#include "link/vrl_if.h"
#include "platform/host/syslog_capture.h"

namespace servertest {

void ServerTest::SetUp()
{
    // The directory change comes before the server is built; if it fails, SetUp ends before any
    // server exists.
    ASSERT_EQ(chdir("/mnt/flash"), 0);
    server.reset(new ferrowd());
}

void ServerTest::TearDown() { server.reset(); }

packet *ServerTest::makePacket(uint32_t type, uint32_t seq, uint32_t payloadLength, const std::vector<uint8_t> &payload)
{
    packet *pkt = new packet(VRL_HEADER_SIZE + payloadLength);
    memset(pkt->getData(), 0, pkt->getBufferSize());
    pkt->setType(type);
    pkt->setLength(payloadLength);
    pkt->setSeq(seq);
    if (!payload.empty())
        memcpy(pkt->getData() + VRL_HEADER_SIZE, payload.data(), payload.size() < payloadLength ? payload.size() : payloadLength);
    pkt->setCrc();
    return pkt;
}

void ServerTest::arrive(uint32_t type, uint32_t seq, uint32_t payloadLength, const std::vector<uint8_t> &payload)
{
    server->vrlIf->handlePacket(makePacket(type, seq, payloadLength, payload));
}

void ServerTest::openSequenceAt(uint32_t next)
{
    // Example: next 10 sends a data packet numbered 9, which must be handed out at once and then
    // released.
    arrive(VRL_FM_DATA, next - 1);
    packet *p = server->vrlIf->getPacket();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->getSeq(), next - 1);
    server->vrlIf->addToFreeList(p);
}

std::vector<std::pair<uint32_t, uint32_t>> ServerTest::drainReorderBuffer()
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    while (packet *p = server->vrlIf->getPacket()) {
        out.emplace_back(p->getType(), p->getSeq());
        server->vrlIf->addToFreeList(p);
    }
    return out;
}

std::pair<uint32_t, uint32_t> ServerTest::takeRequest()
{
    packet *p = server->requestPkt;
    // The pointer is cleared before the packet is released, so a second call returns (0, 0).
    if (!p)
        return {0, 0};
    server->requestPkt = nullptr;
    std::pair<uint32_t, uint32_t> r(p->getType(), p->getSeq());
    server->vrlIf->addToFreeList(p);
    return r;
}

std::string ServerTest::syslogText()
{
    std::string text;
    for (const auto &e : host::syslogEntries())
        text += e.text;
    return text;
}

std::vector<uint8_t> le32(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words) {
        uint8_t b[4];
        storeLe32(b, w);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

} // namespace servertest
