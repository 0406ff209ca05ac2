// A server of the test's own on the test's own board: built after the
// board, in the board's flash directory, never the daemon's global one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/packet.h"
#include "platform/host/test_support/board_fixture.h"
#include "server/ferrowd.h"

namespace servertest {

class ServerTest : public host::test::BoardTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A packet with its header, the payload bytes given (the rest of the
    // payload zero) and a valid CRC, on no list.
    packet *makePacket(uint32_t type, uint32_t seq, uint32_t payloadLength, const std::vector<uint8_t> &payload = {});
    // Through the link's acceptance, as a packet from the exporter arrives.
    void arrive(uint32_t type, uint32_t seq, uint32_t payloadLength = 8, const std::vector<uint8_t> &payload = {});
    // As after a data packet numbered next - 1 was handed out: packets of
    // other types numbered up to next are then due.
    void openSequenceAt(uint32_t next);
    // Everything the reorder buffer hands out now, as (type, seq), released.
    std::vector<std::pair<uint32_t, uint32_t>> drainReorderBuffer();
    // The request the feed holds, as (type, seq); (0, 0) when none. The
    // request is released, as a handled response would.
    std::pair<uint32_t, uint32_t> takeRequest();
    // Error lines the daemon sent to syslog.
    std::string syslogText();

    std::unique_ptr<ferrowd> server;
};

std::vector<uint8_t> le32(std::initializer_list<uint32_t> words);

} // namespace servertest
