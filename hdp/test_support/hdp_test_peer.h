// Test peers of the HDP link: an exporter over UDP or TCP on 127.0.0.1, a
// frame encoder and a CRC-16 of their own (bit by bit, so the product's
// table-driven engine is checked against something it did not compute), and
// the receive link wired to a real pool, configuration and panel object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/ferrow_config.h"
#include "hdp/ferrow_hdp.h"
#include "link/vrl_if.h"
#include "link/vrl_stats.h"
#include "panel/fp_if.h"

namespace hdptest {

typedef std::vector<uint8_t> Bytes;

// CRC-16 with polynomial 0x1021 and initial value 0xFFFF, bit by bit, not
// complemented.
uint16_t referenceCrc16(const uint8_t *data, size_t len);

struct Frame {
    uint16_t aflSeq = 0;
    uint8_t ar = 0x90;
    uint8_t src = 5;
    uint8_t dst = 3;
    uint8_t macLength = 0;
    uint16_t clSeq = 0;
    uint32_t clId = 4;
    Bytes payload;
    // Written as it is instead of the length's true value when set.
    bool forceClLength = false;
    uint32_t clLength = 0;
    bool forceAflLength = false;
    uint32_t aflLength = 0;
    // The trailer is the ones' complement of the CRC unless corrupted.
    bool corruptTrailer = false;
};
Bytes encode(const Frame &f);
// A data frame of type clId, sequence clSeq, and a payload whose bytes
// follow from the sequence number, so each frame's content is its own.
Frame dataFrame(uint32_t clId, uint16_t clSeq, size_t payloadLength);
Frame registrationRequest(const std::string &name);
Frame pingRequest(const Bytes &echo8, uint32_t length, bool networkOrder = true);

Bytes concat(const std::vector<Bytes> &parts);
std::string hex(const uint8_t *data, size_t len);

// A loopback port free for UDP and TCP, held for this test process.
uint16_t freeUdpPort();
uint16_t freeTcpPort();

class UdpExporter {
public:
    // Sends from 127.0.0.1, or from the given loopback address.
    explicit UdpExporter(const char *fromAddress = "127.0.0.1");
    ~UdpExporter();
    void send(uint16_t port, const Bytes &datagram);

private:
    int fd;
};

class TcpExporter {
public:
    // Connects to 127.0.0.1:port, from the given loopback address when one
    // is given; connected() tells whether it worked.
    explicit TcpExporter(uint16_t port, const char *fromAddress = nullptr);
    ~TcpExporter();
    bool connected() const { return fd >= 0; }
    void send(const Bytes &bytes);
    // Exactly n bytes within the time limit, or fewer when the peer ended
    // the connection or nothing came.
    Bytes receive(size_t n, int timeoutMs = 5000);
    // A whole frame (its AFL tells its length), or an empty vector.
    Bytes receiveFrame(int timeoutMs = 5000);
    // True when the server ended the connection within the time limit.
    bool closedByPeer(int timeoutMs = 5000);
    // Nothing arrives within the time limit.
    bool silent(int timeoutMs);
    // The bytes that wait to be read, without waiting.
    size_t waiting() const;
    void close();

private:
    int fd;
};

// The receive link with everything it touches.
struct HdpLink {
    explicit HdpLink(protocol_enum protocol, uint16_t port);
    ~HdpLink();

    // Runs receive passes until count packets came or the time limit passed;
    // the packets are the caller's (released by the destructor).
    std::vector<packet *> collect(size_t count, int timeoutMs = 5000);
    // One receive pass after waiting for the link to be readable.
    packet *passWhenReadable(int timeoutMs = 2000);
    // Waits until the held connection or the listening socket is readable.
    void waitReadable(int timeoutMs);
    // Receive passes that never wait, until done() holds or five seconds of
    // this machine's time have passed; whether it holds. A wait on a test
    // board is board time: a test that moves the board's clock by hand
    // keeps it where it put it this way.
    bool passesUntil(const std::function<bool()> &done);

    ferrow_config config;
    vrl_stats stats;
    vrl_if pool;
    fp_if panel;
    ferrow_hdp hdp;
    std::vector<std::unique_ptr<packet>> received;
};

// The packet's header and payload as bytes.
Bytes packetBytes(packet *p);

// The lines of a text that hold the given words, and all its lines.
size_t linesWith(const std::string &out, const std::string &words);
size_t lines(const std::string &out);

} // namespace hdptest
