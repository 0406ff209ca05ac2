// A downstream engine of the project's own for the relay's tests: it takes
// the relayed E2X segments on a loopback UDP port, checks each against its
// own reading of the wire format (header layout, CRC-32/MPEG-2 bit by bit),
// puts messages back together into VRL packets and sends retransmit
// requests to the relay's control-plane master.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace relaytest {

using Bytes = std::vector<uint8_t>;

struct WireSegment {
    uint8_t type = 0;
    uint8_t ra = 0;
    uint8_t reserved = 0;
    uint8_t version = 0;
    uint16_t seq = 0;
    uint16_t msgNum = 0;
    uint16_t length = 0;
    uint16_t segNum = 0;
    bool lengthMatches = false; // the datagram is exactly 16 + L bytes
    bool crcValid = false;
    Bytes datagram;
    Bytes payload;
};

// A VRL packet whose CRC-32 is right, or not.
bool vrlCrcValid(const Bytes &vrl);
uint32_t vrlType(const Bytes &vrl);
uint32_t vrlSeq(const Bytes &vrl);

class DownstreamPeer {
public:
    DownstreamPeer() = default;
    ~DownstreamPeer();
    DownstreamPeer(const DownstreamPeer &) = delete;
    DownstreamPeer &operator=(const DownstreamPeer &) = delete;

    // Binds address:port (a loopback address); false when it cannot.
    bool open(uint16_t port, const char *address = "127.0.0.1");
    // Reads every datagram waiting; the number read.
    int drain();
    // A retransmit request of the given type, count and entries to
    // 127.0.0.1:port, padded to size bytes.
    void sendRequest(uint16_t port, const std::vector<uint32_t> &entries, int count = -1, unsigned size = 32,
                     uint8_t type = 1);

    const std::vector<WireSegment> &segments() const { return received; }
    // Whole messages in the order they were completed.
    const std::vector<Bytes> &packets() const { return messages; }
    void clear();

private:
    void reassemble(const WireSegment &seg);

    int fd = -1;
    int requestFd = -1;
    std::vector<WireSegment> received;
    std::vector<Bytes> messages;
    bool inMessage = false;
    uint16_t currentMsg = 0;
    uint16_t nextSegNum = 0;
    Bytes partial;
};

} // namespace relaytest
