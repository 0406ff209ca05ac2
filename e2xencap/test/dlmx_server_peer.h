// The far end of the relay's onward HDP link over TCP, of the project's own:
// a DLMX server on a loopback port that holds one connection, takes the HDP
// frames that arrive (its own reading of the frame layout and CRC), and
// sends the replies and requests a test gives it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hdp/test_support/hdp_test_peer.h"

namespace relaytest {

using Bytes = std::vector<uint8_t>;

// One HDP frame as the server read it.
struct HdpFrame {
    uint16_t aflSeq = 0;
    uint8_t ar = 0;
    uint8_t src = 0, dst = 0;
    uint16_t clSeq = 0;
    uint32_t clId = 0;
    Bytes payload;
    bool crcValid = false;
};

// Takes whole frames off the front of a byte stream; bytes before a frame's
// sync are skipped.
std::vector<HdpFrame> takeFrames(Bytes &stream);

const uint32_t kDlmxRegistrationId = 0x10000000;
const uint32_t kDlmxPingReplyId = 0x11000001;

class DlmxServer {
public:
    // Listens on 127.0.0.1:port at once.
    explicit DlmxServer(uint16_t port);
    ~DlmxServer();
    DlmxServer(const DlmxServer &) = delete;
    DlmxServer &operator=(const DlmxServer &) = delete;

    // false when the port could not be bound.
    bool listenAgain();
    // Closes the connection and stops listening.
    void goAway();
    // Accepts, reads what came and keeps the frames; false once the client
    // closed the connection.
    bool service();
    // Services the connection until done says so, waiting for bytes in real
    // time, at most realMs: what the relay's socket took may still be on its
    // way (held back until earlier bytes were acknowledged, or not yet
    // through loopback) however far the board clock went. false when done
    // never said so.
    bool serviceUntil(const std::function<bool()> &done, int realMs = 5000);
    // false when the frame could not be sent whole.
    bool send(const hdptest::Frame &f);
    // The registration reply with the status and reason text.
    bool reply(uint32_t status, const std::string &text = "");
    // Frames kept so far with that CL ID.
    size_t count(uint32_t id) const;
    bool connected() const { return conn >= 0; }

    uint16_t port;
    int listenFd = -1;
    int conn = -1;
    int connections = 0;
    int closedByClient = 0;
    Bytes stream;
    std::vector<HdpFrame> frames;
};

} // namespace relaytest
