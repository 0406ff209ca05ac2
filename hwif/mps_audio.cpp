/*
 * Moves audio from a device file through a ring buffer to a UDP RTP stream of fixed-size L16
 * stereo packets. initMpsAudio opens the device and the socket and places the write index a silent
 * lead ahead of the read index. Each write strobe reads one 16384-byte block in, or
 * replaceMissingAudio writes one block of zeros. Each read strobe grants 16 packets and restarts
 * their timing, and serviceRtp, called from the strobe and from the main loop, sends those that
 * are due, each taking 1024 bytes from the read index. All of it runs only while an address is
 * set, the mode is FM and no send has failed.
 */
#include "hwif/mps_audio.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "config/ferrow_config.h"
#include "core/byte_order.h"
#include "core/error_report.h"
#include "core/trace.h"

namespace {

const char kSource[] = "mps_audio";

// 0x48000 bytes is 288 payloads of 1024; once the lead is taken off, 0x30000 remain, which is room
// for twelve 16384-byte blocks.
const uint32_t kJitterBufferSize = 0x48000;
const uint32_t kBlockBytes = 16384;
const uint32_t kPayloadBytes = 1024;
const uint32_t kRtpHeaderBytes = 12;
// The write index starts this far ahead of the read index: the first 96
// packets carry silence, and the distance stays as the jitter margin.
const uint32_t kInitialLead = 0x18000;
const int kPacketsPerGrant = 16;
const int64_t kPacketSpacingUsec = 5804;

const uint8_t kRtpVersion = 0x80;
const uint8_t kPayloadTypeL16Stereo = 10;
const uint8_t kMarker = 0x80;
const uint32_t kSsrc = 1;
// A payload of 1024 bytes at 4 bytes per frame (two 16-bit channels) is 256 frames, and that is
// the timestamp step per packet.
const uint32_t kFramesPerPacket = 256;

// An address of all zeros switches the stream off.
bool addressIsZero(const ip_addr_t &a)
{
    return a.ip3 == 0 && a.ip2 == 0 && a.ip1 == 0 && a.ip0 == 0;
}

} // namespace

// rtp_pdu_count starts at 16, so nothing is sent before the first read strobe; a null path is kept
// as an empty one.
mps_audio::mps_audio(const char *path)
    : jitterBuffer(nullptr), writeIndex(0), readIndex(0), bytesHeld(0), firstSeq(0), lockInPending(1),
      rtp_pdu_count(kPacketsPerGrant), discardCount(0), devicePath(strdup(path ? path : "")), config(nullptr),
      initialised(0), deviceFile(nullptr), destination(), rtp_skt(-1), restart(1), nextSendTime(0),
      sendStopped(0), rtpSeq(0), rtpTimestamp(0), rtpPacket()
{
}

mps_audio::~mps_audio()
{
    if (initialised)
        closeMpsAudio();
    free(devicePath);
    delete[] jitterBuffer;
}

void mps_audio::setDiscardCount(int n)
{
    discardCount = n;
}

bool mps_audio::isEnabled() const
{
    return config && !addressIsZero(config->mpsIp);
}

bool mps_audio::streaming() const
{
    return isEnabled() && config->ferrowMode == FERROW_MODE_FM && !sendStopped;
}

int64_t mps_audio::getTimeUsec()
{
    timeval tv;
    // gettimeofday follows the wall clock, so setting the clock shifts when packets fall due.
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// When the stream is off this returns 0 and does nothing; when it is already set up, it closes and
// reopens, so every index and the grant start over.
int mps_audio::initMpsAudio()
{
    if (!isEnabled() || config->ferrowMode != FERROW_MODE_FM)
        return 0;
    if (initialised)
        closeMpsAudio();
    FILE *file = fopen(devicePath, "rb");
    if (!file) {
        reportError(kSource, "initMpsAudio", "Unable to open audio device (%s)\n", devicePath);
        return -1;
    }
    // Unbuffered: every block is read from the device when it is asked for.
    setvbuf(file, nullptr, _IONBF, 0);
    delete[] jitterBuffer;
    jitterBuffer = new uint8_t[kJitterBufferSize]();

    memset(&destination, 0, sizeof(destination));
    destination.sin_family = AF_INET;
    destination.sin_port = htons(static_cast<uint16_t>(config->mpsPort));
    const ip_addr_t &ip = config->mpsIp;
    // ip3 becomes the first octet on the wire: loadBe32 makes it the high byte, and htonl puts
    // that byte first in memory again.
    uint8_t quad[4] = {ip.ip3, ip.ip2, ip.ip1, ip.ip0};
    destination.sin_addr.s_addr = htonl(loadBe32(quad));

    rtp_skt = socket(AF_INET, SOCK_DGRAM, 0);
    if (rtp_skt < 0) {
        reportError(kSource, "initMpsAudio", "Can't get socket.\n");
        fclose(file);
        delete[] jitterBuffer;
        jitterBuffer = nullptr;
        return -1;
    }
    int on = 1;
    // A failure here is only reported, and sending to a unicast address still works.
    if (setsockopt(rtp_skt, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) < 0)
        reportError(kSource, "initMpsAudio",
                    "%s: cannot set the UDP socket to support broadcast. You will not be able to transmit to "
                    "broadcast IP addresses.",
                    "mps_audio");

    deviceFile = file;
    initialised = 1;
    // A due time of 0 keeps serviceRtp idle until the first read strobe.
    nextSendTime = 0;
    restart = 1;
    bytesHeld = 0;
    readIndex = 0;
    writeIndex = kInitialLead;
    firstSeq = 0;
    lockInPending = 1;
    rtp_pdu_count = kPacketsPerGrant;
    sendStopped = 0;
    return 0;
}

int mps_audio::closeMpsAudio()
{
    // Closed whenever it is set up, whatever the mode or address say now,
    // so nothing is left open at shutdown.
    if (!initialised)
        return 0;
    initialised = 0;
    fclose(deviceFile);
    deviceFile = nullptr;
    delete[] jitterBuffer;
    jitterBuffer = nullptr;
    close(rtp_skt);
    rtp_skt = -1;
    nextSendTime = 0;
    // With restart set, the next stream begins at sequence 0 and timestamp 0, and its first packet
    // carries the marker bit.
    restart = 1;
    return 0;
}

// The silence the write index starts ahead with is not counted as held, so
// the room left is the buffer less that lead less what is held.
uint32_t mps_audio::freeBytes() const
{
    const uint32_t room = kJitterBufferSize - kInitialLead;
    // Example: with 180225 bytes held, 16383 remain, so the next 16384-byte block is refused.
    return bytesHeld < room ? room - bytesHeld : 0;
}

void mps_audio::advanceWrite(uint32_t bytes)
{
    writeIndex = (writeIndex + bytes) % kJitterBufferSize;
    bytesHeld += bytes;
}

void mps_audio::audioWriteStrobe(int seq)
{
    if (!streaming())
        return;
    if (!initialised) {
        reportError(kSource, "audioWriteStrobe", "not initialized!!!\n");
        return;
    }
    traceAbove(0, "write %d\n", seq);
    // Only the first write strobe after set-up records its sequence; printStatus shows it.
    if (lockInPending) {
        firstSeq = seq;
        lockInPending = 0;
        traceAbove(-1, "%d locked in\n", seq);
    }
    // The whole block must fit before any of it is read, so a block is never cut short for lack of
    // room.
    if (freeBytes() < kBlockBytes) {
        reportError(kSource, "audioWriteStrobe", "mps audio jitter buffer overflow!!!\n");
        return;
    }
    uint32_t got = 0;
    while (got < kBlockBytes) {
        uint32_t toEnd = kJitterBufferSize - writeIndex;
        // A block goes in at most two pieces, split at the ring's end; a short fread loops for the
        // rest.
        uint32_t want = kBlockBytes - got < toEnd ? kBlockBytes - got : toEnd;
        size_t n = fread(jitterBuffer + writeIndex, 1, want, deviceFile);
        // The bytes already read for this block stay counted as held, and the rest of the block is
        // given up.
        if (n == 0) {
            // An empty device now must not end every later read: the
            // stream's end-of-file mark is cleared again.
            clearerr(deviceFile);
            return;
        }
        advanceWrite(static_cast<uint32_t>(n));
        got += static_cast<uint32_t>(n);
    }
}

void mps_audio::audioReadStrobe(int seq)
{
    if (!streaming())
        return;
    if (!initialised) {
        reportError(kSource, "audioReadStrobe", "not initialized!!!\n");
        return;
    }
    traceAbove(0, "read %d\n", seq);
    traceAbove(1, "mps: %d %d %d\n", firstSeq, seq, 6);
    // This first pass sends whatever the last grant still had due, at that grant's old timing.
    serviceRtp();
    if (rtp_pdu_count < kPacketsPerGrant)
        traceAbove(0, "rtp_pdu_count(%d) < 16\n", rtp_pdu_count);
    // Unsent packets carry over. With 10 of 16 sent, the count is 10; subtracting 16 leaves -6, so
    // 22 may now go out.
    rtp_pdu_count -= kPacketsPerGrant;
    // The new grant's timing starts now, so the second pass sends its first packet at once.
    nextSendTime = getTimeUsec();
    serviceRtp();
}

int mps_audio::serviceRtp()
{
    // A due time of 0 means there has been no read strobe since set-up or since a close.
    if (!streaming() || nextSendTime == 0)
        return 0;
    if (!initialised && initMpsAudio() < 0)
        return 0;
    for (;;) {
        const int64_t now = getTimeUsec();
        // Each turn sends one packet and moves the due time 5804 µs on, so a late call catches up
        // by sending several at once. A full grant of 16 spans 92864 µs.
        if (now < nextSendTime || rtp_pdu_count >= kPacketsPerGrant || sendStopped)
            break;
        rtp_pdu_count++;
        sendRtp();
        nextSendTime += kPacketSpacingUsec;
    }
    return 0;
}

void mps_audio::sendRtp()
{
    traceAbove(0, "%lld\n", static_cast<long long>(getTimeUsec()));
    if (restart) {
        rtpSeq = 0;
        rtpTimestamp = 0;
    }
    rtpPacket[0] = kRtpVersion;
    rtpPacket[1] = static_cast<uint8_t>(kPayloadTypeL16Stereo | (restart ? kMarker : 0));
    storeBe16(rtpPacket + 2, rtpSeq);
    storeBe32(rtpPacket + 4, rtpTimestamp);
    storeBe32(rtpPacket + 8, kSsrc);
    // The header is built first, but with too few bytes held nothing is sent, and the sequence and
    // timestamp stay where they are.
    if (bytesHeld < kPayloadBytes) {
        reportError(kSource, "sendRtp", "insufficient MPS audio bytes (%d/%d)\n", static_cast<int>(bytesHeld),
                    static_cast<int>(kPayloadBytes));
        return;
    }
    // The DSP's samples are little-endian; L16 travels in network order.
    uint8_t *out = rtpPacket + kRtpHeaderBytes;
    for (uint32_t i = 0; i < kPayloadBytes; i += 2) {
        // readIndex moves in steps of 1024 and the ring's size is a multiple of 1024, so at is
        // even and at + 1 stays inside the ring.
        const uint32_t at = (readIndex + i) % kJitterBufferSize;
        out[i] = jitterBuffer[at + 1];
        out[i + 1] = jitterBuffer[at];
    }
    bytesHeld -= kPayloadBytes;
    readIndex = (readIndex + kPayloadBytes) % kJitterBufferSize;

    // A discarded packet still uses up its audio, its sequence number and its timestamp; it is
    // just not sent.
    if (discardCount > 0) {
        discardCount--;
    } else {
        ssize_t n = sendto(rtp_skt, rtpPacket, sizeof(rtpPacket), 0, reinterpret_cast<sockaddr *>(&destination),
                           sizeof(destination));
        if (n < 0) {
            const int err = errno;
            reportError(kSource, "sendRtp", "Could not send to rtp_skt (%d: %s)\n", static_cast<int>(n),
                        strerror(err));
            // restart is left as it was, and sendStopped keeps streaming() false until
            // initMpsAudio clears it.
            sendStopped = 1;
            return;
        }
    }
    rtpTimestamp += kFramesPerPacket;
    rtpSeq++;
    // Only a sent or discarded packet clears restart, so the marker goes on the first of them
    // after set-up.
    restart = 0;
}

void mps_audio::replaceMissingAudio()
{
    if (!streaming() || !initialised)
        return;
    if (freeBytes() < kBlockBytes) {
        reportError(kSource, "replaceMissingAudio", "mps audio jitter buffer overflow!!!\n");
        return;
    }
    // This uses the same room check and two-piece wrap as audioWriteStrobe, but fills the block
    // with zeros instead of device bytes.
    uint32_t done = 0;
    while (done < kBlockBytes) {
        uint32_t toEnd = kJitterBufferSize - writeIndex;
        uint32_t piece = kBlockBytes - done < toEnd ? kBlockBytes - done : toEnd;
        memset(jitterBuffer + writeIndex, 0, piece);
        advanceWrite(piece);
        done += piece;
    }
}

int mps_audio::printStatus(char *buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    int n;
    // The status shows disabled by address and mode alone; a stream stopped by a failed send still
    // reports its buffer.
    if (!isEnabled() || config->ferrowMode != FERROW_MODE_FM)
        n = snprintf(buffer, size, "MPS Audio Status:              disabled\n");
    else
        n = snprintf(buffer, size,
                     "MPS Audio Status:\n"
                     "  Bytes in jitter buffer       %d (r: %d w: %d)\n"
                     "  First sequence number        %d\n",
                     static_cast<int>(bytesHeld), static_cast<int>(readIndex), static_cast<int>(writeIndex),
                     firstSeq);
    if (n < 0)
        return 0;
    // snprintf returns the length it wanted; when that does not fit, the count is what the buffer
    // holds, size - 1 before the terminator.
    return n < size ? n : size - 1;
}
