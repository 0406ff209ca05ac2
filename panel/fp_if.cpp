// Our own header first: it names the alarm bits in an enumeration, which the
// protocol header's macros of the same names would otherwise rewrite.
#include "panel/fp_if.h"

#include <fp_protocol.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/error_report.h"
#include "core/hex_dump.h"
#include "core/trace.h"
#include "panel/fp_ip_config.h"

namespace {

// Component name passed to every error report from this file.
const char kSource[] = "fp_if";

// handleFpCommand accepts a ping only at exactly this length: the header, one body byte and the
// check.
const unsigned kPingPacketLength = FP_HEADER_SIZE + 1 + FP_CHECKSUM_SIZE;
// handleIpConfig accepts an IP configuration command only at exactly this length: the header, the
// payload that applyIpConfig reads, and the check.
const unsigned kIpConfigPacketLength = FP_HEADER_SIZE + FERROW_IP_CONFIG_CMD_SIZE + FP_CHECKSUM_SIZE;
// Largest write handed to the device at once, so a longer packet goes out in several writes.
const uint32_t kIoPiece = 4000;

// Indexed by bit position, so entry 0 matches FERROW_SYSTEM_ERROR (0x01) and entry 7 matches
// FERROW_AM_FM_MODE_MISMATCH (0x80).
const char *const kAlarmLines[8] = {
    "  SYSTEM ERROR\n",       "  EXT 10MHZ LOST\n",    "  FIFO UNDERFLOW\n",       "  FIFO OVERFLOW\n",
    "  ETHERNET LINK DOWN\n", "  NETWORK MISCONFIG\n", "  DIGITAL PLL UNLOCKED\n", "  AM/FM MODE MISMATCH\n",
};

// Appends text at *length within size; the length counts what was written.
void append(char *buffer, int size, int *length, const char *text)
{
    // Once only the terminator still fits, nothing more is written.
    if (*length >= size - 1)
        return;
    // snprintf returns the length the whole text would need, so the next line clamps it to what
    // fit. With size 10, length 5 and an 8-character text, n is 8 but only 4 characters fit, so
    // length becomes 9 and the terminator sits in the last byte.
    int n = snprintf(buffer + *length, static_cast<size_t>(size - *length), "%s", text);
    if (n < 0)
        return;
    *length += n < size - *length ? n : size - *length - 1;
}

} // namespace

// The path is duplicated so the caller's string need not outlive the object, and a null path
// becomes an empty one. A null configuration is allowed, but handleIpConfig then refuses IP
// configuration commands.
fp_if::fp_if(ferrow_config *cfg, const char *path)
    : fd(0), isOpen(0), fpDebugLevel(0), devicePath(strdup(path ? path : "")), rxBuffer(), rxLength(0), txBuffer(),
      txLength(0), alarms(0), mp(0), ms(0), secScale(0), iqScaleFactor(0), protocolVersion(1), config(cfg)
{
}

fp_if::fp_if(const char *path) : fp_if(nullptr, path) {}

// Closes the device only if it is open, then frees the duplicated path.
fp_if::~fp_if()
{
    if (isOpen)
        closeInterface();
    free(devicePath);
}

void fp_if::setTraceLevel(int level)
{
    fpDebugLevel = level;
}

// An open device is closed first. Receiving is enabled before any read. O_NONBLOCK makes
// readPacket return at once when no packet waits. If open fails, isOpen stays 0.
int fp_if::openInterface()
{
    if (isOpen)
        closeInterface();
    traceAbove(8, "Opening Front Panel device \n");
    int newFd = open(devicePath, O_RDWR);
    if (newFd < 0) {
        perror("Unable to open FP interface device node: ");
        return -1;
    }
    fd = newFd;
    ioctl(fd, FP_IOCTL_ENABLE_RX, 1UL);
    // If F_GETFL fails, the descriptor stays blocking, but the open still counts as a success.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    isOpen = 1;
    return 0;
}

int fp_if::closeInterface()
{
    if (!isOpen && openInterface() < 0)
        return -1;
    // Receiving is disabled before the descriptor is closed. If close fails, -1 is returned and
    // isOpen stays set.
    ioctl(fd, FP_IOCTL_ENABLE_RX, 0UL);
    if (close(fd) < 0) {
        perror("Unable to close device file handle: ");
        return -1;
    }
    isOpen = 0;
    return 0;
}

int fp_if::readPacket()
{
    ssize_t n;
    // Only EINTR is retried. On the non-blocking descriptor an empty queue gives EAGAIN, so -1
    // stands both for no packet and for an error. A zero-byte read also gives -1.
    do
        n = read(fd, rxBuffer, sizeof(rxBuffer));
    while (n < 0 && errno == EINTR);
    rxLength = static_cast<int>(n);
    traceAbove(4, "Reading packet:\n");
    return n > 0 ? 0 : -1;
}

// A write that fails or takes nothing gives up at once: the module refuses
// a packet while it still sends the last one, and would refuse it for ever
// if it could not take it at all.
int fp_if::sendPacket()
{
    if (!isOpen && openInterface() < 0)
        return -1;
    traceAbove(4, "fp_if::sendPacket() ...\n");
    // txLength counts the header and body built so far, and the check must fit behind them in
    // txBuffer.
    if (txLength + FP_CHECKSUM_SIZE > sizeof(txBuffer)) {
        reportError(kSource, "sendPacket", "packet of %u bytes leaves no room for its check\n", txLength);
        return -1;
    }
    // The check is the two's complement of the 16-bit byte sum, stored high byte first. Bytes
    // summing to 0x0123 give a check of 0xFEDD, stored as FE then DD.
    uint16_t sum = 0;
    for (uint32_t i = 0; i < txLength; i++)
        sum = static_cast<uint16_t>(sum + txBuffer[i]);
    const uint16_t check = static_cast<uint16_t>(0 - sum);
    txBuffer[txLength] = static_cast<uint8_t>(check >> 8);
    txBuffer[txLength + 1] = static_cast<uint8_t>(check);
    // Because the check is appended to txLength, each call needs txLength built afresh, as
    // buildReplyHeader does. The returned count includes the check.
    txLength += FP_CHECKSUM_SIZE;

    uint32_t written = 0;
    while (written < txLength) {
        uint32_t piece = txLength - written < kIoPiece ? txLength - written : kIoPiece;
        ssize_t n = write(fd, txBuffer + written, piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reportSystemError(kSource, "sendPacket", "write to the panel device failed");
            return -1;
        }
        if (n == 0) {
            reportError(kSource, "sendPacket", "the panel device took no bytes (%u of %u written)\n", written,
                        txLength);
            return -1;
        }
        written += static_cast<uint32_t>(n);
    }
    // The bytes are only queued in the device by the writes, and this call starts their
    // transmission.
    if (ioctl(fd, FP_IOCTL_SEND_PACKET, 0UL) < 0) {
        reportSystemError(kSource, "sendPacket", "the panel device did not start the transmission");
        return -1;
    }
    traceAbove(4, "Sending packet:\n");
    return static_cast<int>(written);
}

// Precondition: rxBuffer holds the packet just read. The reply goes to that packet's source (byte
// 1), comes from this node, is marked as an acknowledgement and has a length byte of 0, so it is a
// bare header.
void fp_if::buildReplyHeader()
{
    txBuffer[0] = rxBuffer[1];
    txBuffer[1] = FERROW_NODE_ADDRESS;
    txBuffer[2] = FERROW_ACK_ID;
    txBuffer[3] = 0;
    txLength = FP_HEADER_SIZE;
}

// Hands the current received packet back to the device so that the next one can be read. Every
// path through handleFpCommand and handleIpConfig calls this exactly once.
void fp_if::releaseRxPacket()
{
    ioctl(fd, FP_IOCTL_NEXT_RX_PACKET, 1UL);
}

// Reads one packet and dispatches on its type byte. Returns -1 when the read fails or a ping is
// malformed, 0 for an answered ping or an unknown type, and handleIpConfig's result for an IP
// configuration command.
int fp_if::handleFpCommand()
{
    if (readPacket() < 0) {
        releaseRxPacket();
        return -1;
    }
    traceAbove(-1, "Front Panel Command (%d bytes)\n", rxLength);
    traceAbove(-1, "  Destination:    %d\n", rxBuffer[0]);
    traceAbove(-1, "  Source:         %d\n", rxBuffer[1]);
    traceAbove(-1, "  Type:           %d\n", rxBuffer[2]);
    traceAbove(-1, "  Length:         %d\n", rxBuffer[3]);

    const uint8_t opType = rxBuffer[2];
    if (opType == FERROW_PING_CMD_ID) {
        if (rxLength != static_cast<int>(kPingPacketLength)) {
            reportError(kSource, "handleFpCommand",
                        "FERROW_PING_CMD_ID invalid packet length (expected: %d, actual %d)\n",
                        static_cast<int>(kPingPacketLength), rxLength);
            releaseRxPacket();
            return -1;
        }
        buildReplyHeader();
        int sent = sendPacket();
        releaseRxPacket();
        return sent < 0 ? -1 : 0;
    }
    if (opType == FERROW_IP_CONFIG_CMD_ID)
        return handleIpConfig();

    // An unknown type is logged, dumped and dropped, but still returns 0, so callers treat it as
    // handled.
    reportError(kSource, "handleFpCommand", "Invalid front panel command received (%d)\n", opType);
    hexDump(rxBuffer, rxLength > 0 ? static_cast<unsigned>(rxLength) : 0);
    fflush(stdout);
    releaseRxPacket();
    return 0;
}

// Returns 2 when any configured value changed, 0 when none changed, and -1 for a wrong length or a
// missing configuration. The acknowledgement is sent only when a configuration exists, and the
// result of the send does not change the return value.
int fp_if::handleIpConfig()
{
    if (rxLength != static_cast<int>(kIpConfigPacketLength)) {
        reportError(kSource, "handleFpCommand",
                    "FERROW_IP_CONFIG_CMD_ID invalid packet length (expected: %d, actual %d)\n",
                    static_cast<int>(kIpConfigPacketLength), rxLength);
        releaseRxPacket();
        return -1;
    }
    buildReplyHeader();
    const uint8_t *body = rxBuffer + FP_HEADER_SIZE;
    traceAbove(-1, "  Protocol:       %d\n", body[0]);
    traceAbove(-1, "  Ferrow  IP:     %d.%d.%d.%d\n", body[1], body[2], body[3], body[4]);
    traceAbove(-1, "  Netmask:        %d.%d.%d.%d\n", body[5], body[6], body[7], body[8]);
    traceAbove(-1, "  Gateway:        %d.%d.%d.%d\n", body[9], body[10], body[11], body[12]);
    traceAbove(-1, "  Exporter IP:    %d.%d.%d.%d\n", body[13], body[14], body[15], body[16]);
    traceAbove(-1, "Front Panel Response (%d bytes)\n", static_cast<int>(txLength));
    traceAbove(-1, "  Destination:    %d\n", txBuffer[0]);
    traceAbove(-1, "  Source:         %d\n", txBuffer[1]);
    traceAbove(-1, "  Type:           %d\n", txBuffer[2]);
    traceAbove(-1, "  Length:         %d\n", txBuffer[3]);
    if (!config) {
        reportError(kSource, "handleFpCommand", "config == NULL\n");
        releaseRxPacket();
        return -1;
    }
    // The payload is applied before the acknowledgement goes out.
    const int changed = applyIpConfig(config, body);
    sendPacket();
    traceAbove(4, "after sendpacket 1\n");
    releaseRxPacket();
    traceAbove(4, "after sendpacket 2\n");
    const int result = changed ? 2 : 0;
    traceAbove(4, "after sendpacket 3\n");
    return result;
}

// While the device is closed only the cached copies change: fd is then no
// descriptor of ours.
int fp_if::setModes(uint8_t mpValue, uint8_t msValue, uint8_t secScaleValue)
{
    // Each value is cached whether or not the device is open. The ioctl results are ignored, so
    // the return value is always 0.
    if (isOpen)
        ioctl(fd, FP_IOCTL_SET_MP, static_cast<unsigned long>(mpValue));
    mp = mpValue;
    if (isOpen)
        ioctl(fd, FP_IOCTL_SET_MS, static_cast<unsigned long>(msValue));
    ms = msValue;
    if (isOpen)
        ioctl(fd, FP_IOCTL_SET_SEC_SCALE, static_cast<unsigned long>(secScaleValue));
    secScale = secScaleValue;
    return 0;
}

int fp_if::setAlarm(uint8_t bits)
{
    // Only the given bits go to the device, while the cache keeps their union with the bits set
    // earlier.
    if (isOpen)
        ioctl(fd, FP_IOCTL_SET_ALARMS, static_cast<unsigned long>(bits));
    alarms = static_cast<uint8_t>(alarms | bits);
    return 0;
}

int fp_if::clearAlarm(uint8_t bits)
{
    // Only the given bits go to the device and are removed from the cache; other set bits stay.
    if (isOpen)
        ioctl(fd, FP_IOCTL_CLR_ALARMS, static_cast<unsigned long>(bits));
    alarms = static_cast<uint8_t>(alarms & ~bits);
    return 0;
}

// Writes a heading, then one line per set bit from bit 0 upward, truncated to size. Returns the
// characters written, not counting the terminator. An alarm byte of 0x05 lists SYSTEM ERROR, then
// FIFO UNDERFLOW.
int fp_if::getAlarmText(char *buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    // The buffer holds an empty string even if nothing else fits.
    buffer[0] = '\0';
    int length = 0;
    append(buffer, size, &length, "Current Active Alarms\n");
    if (alarms == 0)
        append(buffer, size, &length, "  (no active alarms)\n");
    for (int bit = 0; bit < 8; bit++)
        if (alarms & (1u << bit))
            append(buffer, size, &length, kAlarmLines[bit]);
    return length;
}
