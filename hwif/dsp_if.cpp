#include "hwif/dsp_if.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/ioctl.h>
#include <unistd.h>

#include <ofdmlink.h>

#include "config/ferrow_config.h"
#include "core/byte_order.h"
#include "core/error_report.h"
#include "core/hex_dump.h"
#include "core/trace.h"
#include "hwif/mps_audio.h"
#include "hwif/srecord.h"
#include "link/vrl_if.h"
#include "panel/fp_if.h"

namespace {

const char kSource[] = "dsp_if";

// Device reads and writes go in pieces of at most this many bytes.
const uint32_t kIoPiece = 4000;

// The response window as the driver resets it, and the DSP log window: the
// 24-byte control part and the 8 MiB ring, read on from offset 24 after the
// ring's last byte.
const uint32_t kResponseWindow = 0x400000;
const uint32_t kLogRingSize = 0x800000;
const uint32_t kDataHead = 24;
const uint32_t kLogWindowEnd = kDataHead + kLogRingSize;
const uint32_t kLogReadLimit = 0x20000;

// FM data: the 24-byte head, 276480 bytes of samples and 16384 of audio.
const uint32_t kFmWindowEnd = kDataHead + 276480 + 16384;
const uint32_t kFmTolerated = 0x00070008; // bits that do not spoil a block
const uint32_t kReturnCodeFailure = 0x2 | 0x4;

// AM data: symbols of 1620 words, at most 16 to a ring packet.
const uint32_t kAmSymbolBytes = 6480;
const uint32_t kAmSymbolsPerPacket = 16;

// A command's payload length travels in 16 bits of the DSP header.
const uint32_t kMaxCommandPayload = 0xFFFF;

// The image is written to the DSP in blocks that never cross a 4 MB page.
const uint32_t kDspPageSize = 0x400000;

// The memory test's bit is named in the error report only: the printed
// names have always stopped at the FIFO's.
const struct {
    uint32_t bit;
    const char *name;
    bool printed;
} kAsyncNames[] = {
    {DSP_ASYNC_WR_ERR, "DSP_ASYNC_WR_ERR", true},       {DSP_ASYNC_RD_ERR, "DSP_ASYNC_RD_ERR", true},
    {DSP_ASYNC_DMA_ERR, "DSP_ASYNC_DMA_ERR", true},     {DSP_ASYNC_PROG_ERR, "DSP_ASYNC_PROG_ERR", true},
    {DSP_ASYNC_FIFO_FULL, "DSP_ASYNC_FIFO_FULL", true}, {DSP_ASYNC_MEMTEST_ERR, "DSP_ASYNC_MEMTEST_ERR", false},
};

bool validAmDecimation(int n)
{
    return n == 1 || n == 2 || n == 4;
}

} // namespace

dsp_if::dsp_if(vrl_if *packetPool, const char *path)
    : headerPacket(nullptr), amRejected(0), blockSize(3900), pool(packetPool), config(nullptr), fpIf(nullptr),
      audio(nullptr), fd(-1), isOpen(0), devicePath(strdup(path ? path : "")), readerPosition(0),
      programBuffer(nullptr), fileBuffer(nullptr), logReadIndex(0), capture(0), readerCount(0), fifoHoldoff(0),
      lastAsyncWord(0), readErrors(kSource, "getResponse")
{
}

dsp_if::~dsp_if()
{
    if (isOpen)
        devClose();
    free(devicePath);
    releaseProgramBuffers();
    delete headerPacket;
}

void dsp_if::setFriends(ferrow_config *cfg, fp_if *panel, mps_audio *a)
{
    config = cfg;
    fpIf = panel;
    audio = a;
}

int dsp_if::devOpen()
{
    if (isOpen)
        devClose();
    traceAbove(8, "Opening DSP device \n");
    int newFd = open(devicePath, O_RDWR);
    if (newFd < 0) {
        perror("Unable to open DSP interface device node: ");
        return -1;
    }
    fd = newFd;
    // The driver's asynchronous-error notification arrives as SIGIO.
    fcntl(fd, F_SETOWN, getpid());
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_ASYNC);
    isOpen = 1;
    return 0;
}

int dsp_if::devClose()
{
    if (!isOpen)
        return 0;
    if (close(fd) < 0) {
        perror("Unable to close device file handle: ");
        return -1;
    }
    isOpen = 0;
    fd = -1;
    return 0;
}

int dsp_if::openIfClosed()
{
    return isOpen ? 0 : devOpen();
}

int dsp_if::test()
{
    if (openIfClosed() < 0)
        return -1;
    traceAbove(4, "DSP test ...\n");
    return ioctl(fd, DSP_IOCTL_TEST, 0UL);
}

int dsp_if::setTraceLevel(int level)
{
    if (openIfClosed() < 0)
        return -1;
    return ioctl(fd, DSP_IOCTL_TRACE_LEVEL, static_cast<unsigned long>(level));
}

int dsp_if::setAmDecimation(int decimation)
{
    return ioctl(fd, DSP_IOCTL_SET_AM_DECIMATION, static_cast<unsigned long>(decimation));
}

void dsp_if::setCapture(int on)
{
    capture = on;
}

void dsp_if::setFifoHoldoff(int n)
{
    fifoHoldoff = n;
}

int dsp_if::isOfdmRejected()
{
    return amRejected;
}

int dsp_if::acceptOfdmData()
{
    return ioctl(fd, DSP_IOCTL_ACCEPT_PACKET, 1UL);
}

int dsp_if::rejectOfdmData()
{
    return ioctl(fd, DSP_IOCTL_ACCEPT_PACKET, 0UL);
}

int dsp_if::nextCommand()
{
    if (openIfClosed() < 0)
        return -1;
    return ioctl(fd, DSP_IOCTL_NEXT_CMD, 0UL);
}

void dsp_if::serviceReports()
{
    readErrors.service();
}

int dsp_if::asyncError()
{
    if (openIfClosed() < 0)
        return 0;
    uint32_t word = 0;
    ioctl(fd, DSP_IOCTL_GET_ASYNC_ERR, reinterpret_cast<unsigned long>(&word));
    for (const auto &n : kAsyncNames)
        if ((word & n.bit) && n.printed)
            printf("\n    %s", n.name);
    fflush(stdout);
    lastAsyncWord = word;
    return word != 0 ? 1 : 0;
}

void dsp_if::describeAsyncError(char *text, size_t size) const
{
    char names[128] = "";
    for (const auto &name : kAsyncNames) {
        if (!(lastAsyncWord & name.bit))
            continue;
        const size_t used = strlen(names);
        snprintf(names + used, sizeof(names) - used, "%s%s", used ? " " : "", name.name);
    }
    snprintf(text, size, "DSP asynchronous error 0x%08x (%s)", lastAsyncWord, names[0] ? names : "no known bit");
}

// A write interrupted by a signal (SIGIO among them) is simply made again;
// a write that fails or takes nothing ends the command.
int dsp_if::writeAll(const uint8_t *data, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        uint32_t piece = count - done < kIoPiece ? count - done : kIoPiece;
        ssize_t n = write(fd, data + done, piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reportSystemError(kSource, "sendCommand", "write to the DSP device failed");
            return -1;
        }
        if (n == 0) {
            reportError(kSource, "sendCommand", "the DSP device took no bytes (%u of %u written)\n", done, count);
            return -1;
        }
        done += static_cast<uint32_t>(n);
    }
    return 0;
}

int dsp_if::sendCommand(packet *cmd)
{
    if (openIfClosed() < 0)
        return -1;
    if (globalTraceLevel > 4) {
        printf("sendCommand: ");
        fflush(stdout);
        cmd->print(globalTraceLevel == 5 ? 2 : 1);
    }
    uint32_t length = cmd->getLength();
    if (length > kMaxCommandPayload) {
        reportError(kSource, "sendCommand", "payload of %u bytes does not fit the DSP header's 16-bit length\n",
                    length);
        return -1;
    }
    if (static_cast<uint64_t>(length) + VRL_HEADER_SIZE > cmd->getBufferSize()) {
        reportError(kSource, "sendCommand", "payload of %u bytes is longer than the packet's buffer (%u bytes)\n",
                    length, cmd->getBufferSize());
        return -1;
    }
    dsp_header head;
    cmd->toDspHeader(&head);
    if (writeAll(reinterpret_cast<const uint8_t *>(&head), sizeof(head)) < 0)
        return -1;
    if (writeAll(cmd->getData() + VRL_HEADER_SIZE, length) < 0)
        return -1;
    ioctl(fd, DSP_IOCTL_SEND_CMD, 0UL);
    return 0;
}

// Reads count bytes in pieces; -1 with errno set when a read fails, EIO when
// the device ends the response early (a read of 0 would otherwise repeat
// for ever).
int dsp_if::readInto(uint8_t *dst, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        uint32_t piece = count - done < kIoPiece ? count - done : kIoPiece;
        ssize_t n = read(fd, dst + done, piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        done += static_cast<uint32_t>(n);
    }
    return 0;
}

packet *dsp_if::takePacket(uint32_t capacity, packet **resp)
{
    *resp = pool->getFreePacket(capacity);
    return *resp;
}

// A response that cannot be read whole is given up, and the driver told so:
// kept waiting, it would leave the device readable, and every turn of the
// main loop would read it again from wherever the failed read stopped.
int dsp_if::giveUpResponse()
{
    nextCommand();
    return -1;
}

int dsp_if::getResponse(packet **resp)
{
    *resp = nullptr;
    if (openIfClosed() < 0)
        return -1;

    dsp_header head;
    ssize_t n;
    do
        n = read(fd, &head, sizeof(head));
    while (n < 0 && errno == EINTR);
    if (n < static_cast<ssize_t>(sizeof(head))) {
        readErrors.trace(TRACE_ALWAYS, "ERROR in dsp_if::getResponse(): read error (%d)\n", static_cast<int>(n));
        return giveUpResponse();
    }
    const uint32_t type = loadBe32(head.type);
    const uint32_t length = loadBe32(head.length);

    // The length comes from the DSP: it must hold the status word and fit
    // the window it is read through, or nothing of it is read.
    const uint32_t window = type == VRL_GET_LOG_DATA ? kLogWindowEnd : kResponseWindow;
    if (length < 4 || length > window - sizeof(head)) {
        reportError(kSource, "getResponse", "Response length %u on packet type 0x%08x outside 4 to %u bytes.\n",
                    length, type, window - static_cast<uint32_t>(sizeof(head)));
        nextCommand();
        return -1;
    }

    if (!headerPacket)
        headerPacket = pool->getFreePacket(20);
    headerPacket->fromDspHeader(&head);
    uint8_t *codeAt = headerPacket->getData() + VRL_HEADER_SIZE;
    do
        n = read(fd, codeAt, 4);
    while (n < 0 && errno == EINTR);
    if (n < 4) {
        readErrors.trace(TRACE_ALWAYS, "ERROR in dsp_if::getResponse(): read error (%d)\n", static_cast<int>(n));
        return giveUpResponse();
    }
    const uint32_t returnCode = loadLe32(codeAt);
    if (returnCode & kReturnCodeFailure) {
        reportError(kSource, "getResponse", "Detected DSP packet return code of 0x%08x on packet type 0x%08x.\n",
                    returnCode, type);
        nextCommand();
        return -1;
    }

    int rc;
    if (type == VRL_GET_LOG_DATA)
        rc = readLogData(head, resp);
    else if (type == VRL_FM_DATA)
        rc = readFmData(head, returnCode, resp);
    else if (type == VRL_AM_DATA && !capture)
        rc = readAmData(head, returnCode, resp);
    else
        rc = readWhole(head, resp);
    if (rc < 0)
        return giveUpResponse();

    traceAbove(4, "dspResponse() ...\n");
    if (*resp && globalTraceLevel > 4)
        (*resp)->print(globalTraceLevel == 5 ? 2 : 1);
    return 0;
}

int dsp_if::readFmData(const dsp_header &head, uint32_t returnCode, packet **resp)
{
    ioctl(fd, DSP_IOCTL_RESP_RESET, 0UL);
    packet *p = takePacket(VRL_HEADER_SIZE + 12, resp);
    if (readInto(p->getData() + 4, kDataHead) < 0) {
        perror("getResponse()");
        return -1;
    }
    p->fromDspHeader(&head);

    // A spoiled block still goes through the ring's write slot and is then
    // rejected there: a reject with no block waiting would be held over and
    // turn the next good block into a repeat.
    const bool spoiled = (returnCode & ~kFmTolerated) != 0;
    if (spoiled)
        reportError(kSource, "getResponse", "Invalid OFDM data return code (0x%08x)\n", returnCode);
    ioctl(fd, DSP_IOCTL_MOVE_TO_FPGA, static_cast<unsigned long>(kFmWindowEnd));
    if (spoiled)
        rejectOfdmData();
    // The driver has put this block's audio in its ring either way; taking
    // it keeps the audio in step with the blocks.
    if (audio)
        audio->audioWriteStrobe(static_cast<int>(p->getSeq()));
    return 0;
}

int dsp_if::rejectAmBlock(uint32_t rejectEnd)
{
    ioctl(fd, DSP_IOCTL_COPY_TO_FPGA, static_cast<unsigned long>(rejectEnd));
    rejectOfdmData();
    amRejected = 1;
    nextCommand();
    return 0;
}

int dsp_if::readAmData(const dsp_header &head, uint32_t returnCode, packet **resp)
{
    amRejected = 0;
    ioctl(fd, DSP_IOCTL_RESP_RESET, 0UL);
    packet *p = takePacket(VRL_HEADER_SIZE + 12, resp);
    if (readInto(p->getData() + 4, kDataHead) < 0) {
        reportError(kSource, "getResponse", "getResponse()\n");
        return -1;
    }
    p->fromDspHeader(&head);
    const uint8_t *payload = p->getData() + VRL_HEADER_SIZE;
    if (globalTraceLevel > 1)
        hexDump(payload, 12);
    const uint32_t blockBytes = loadLe32(payload + 4);
    const uint32_t symbols = loadLe32(payload + 8);
    traceAbove(0, "B: %d S: %d\n", static_cast<int>(blockBytes), static_cast<int>(symbols));

    // Every figure from the DSP is judged in 64 bits, and the decimation is
    // looked at before anything is divided by it.
    const int perClock = config ? config->amNData2Clk : 1;
    const bool amMode = config && config->ferrowMode == FERROW_MODE_AM;
    const bool perClockValid = validAmDecimation(perClock);
    const uint64_t symbolsAllowed = perClockValid ? kAmSymbolsPerPacket / static_cast<unsigned>(perClock) : 0;
    const uint64_t rejectSymbols = amMode && perClockValid ? symbolsAllowed : kAmSymbolsPerPacket;
    uint64_t rejectEnd = rejectSymbols * blockBytes + kDataHead;
    if (rejectEnd > kResponseWindow)
        rejectEnd = rejectSymbols * kAmSymbolBytes + kDataHead;

    if (returnCode != 0) {
        reportError(kSource, "getResponse", "Invalid OFDM data return code (0x%08x, %d, %d)\n", returnCode,
                    static_cast<int>(symbols), static_cast<int>(blockBytes));
        return rejectAmBlock(static_cast<uint32_t>(rejectEnd));
    }
    if (symbols == 0) {
        reportError(kSource, "getResponse", "No valid symbols returned - rejecting (%d,%d)\n",
                    static_cast<int>(blockBytes), static_cast<int>(symbols));
        return rejectAmBlock(static_cast<uint32_t>(rejectEnd));
    }
    if (blockBytes != kAmSymbolBytes || !perClockValid || symbols > symbolsAllowed) {
        reportError(kSource, "getResponse", "Invalid AM block (B %u, S %u, amNData2Clk %d) - rejecting\n",
                    blockBytes, symbols, perClock);
        return rejectAmBlock(static_cast<uint32_t>(rejectEnd));
    }
    if (fifoHoldoff > 0) {
        fifoHoldoff--;
        reportError(kSource, "getResponse", "Initial FIFO holdoff (%d)\n", fifoHoldoff);
        return rejectAmBlock(static_cast<uint32_t>(rejectEnd));
    }
    const uint64_t copyEnd = static_cast<uint64_t>(symbols) * blockBytes + kDataHead;
    ioctl(fd, DSP_IOCTL_COPY_TO_FPGA, static_cast<unsigned long>(copyEnd));
    return 0;
}

int dsp_if::readWhole(const dsp_header &head, packet **resp)
{
    ioctl(fd, DSP_IOCTL_RESP_RESET, 0UL);
    const uint32_t n = loadBe32(head.length) + static_cast<uint32_t>(sizeof(head));
    packet *p = takePacket(n + 4, resp);
    if (readInto(p->getData() + 4, n) < 0) {
        perror("getResponse()");
        return -1;
    }
    p->fromDspHeader(&head);
    if (p->getType() == VRL_AM_DATA)
        dumpCapturedAm(p, n);
    nextCommand();
    return 0;
}

// The captured AM block: the first 256 bytes raw, then 192 lines of six
// signed 16-bit samples from payload offset 12, never past the bytes read.
void dsp_if::dumpCapturedAm(const packet *resp, uint32_t bytesRead)
{
    const uint32_t held = bytesRead + 4;
    printf("New AM packet:\n");
    hexDump(resp->getData(), held < 256 ? held : 256);
    fflush(stdout);
    if (globalTraceLevel < 0)
        return;
    const uint8_t *at = resp->getData() + VRL_HEADER_SIZE + 12;
    const uint8_t *end = resp->getData() + held;
    for (int line = 0; line < 192; line++) {
        if (at + 2 > end)
            return;
        printf("%3d,", line);
        fflush(stdout);
        for (int k = 0; k < 6; k++) {
            if (at + 2 > end)
                return;
            printf(k < 5 ? "%5d, " : "%5d\n", static_cast<int16_t>(loadLe16(at)));
            fflush(stdout);
            at += 2;
        }
    }
}

int dsp_if::readLogData(const dsp_header &head, packet **resp)
{
    printf("Control Size: %d\n", static_cast<int>(kDataHead));
    ioctl(fd, DSP_IOCTL_RESP_RESET, 0UL);
    packet *p = takePacket(VRL_HEADER_SIZE + 12, resp);
    if (readInto(p->getData() + 4, kDataHead) < 0) {
        perror("getResponse()");
        return -1;
    }
    const uint32_t logIndex = loadLe32(p->getData() + VRL_HEADER_SIZE + 4);
    printf("log_index %d\n", static_cast<int>(logIndex));

    uint32_t bytes = logIndex >= logReadIndex ? logIndex - logReadIndex : logIndex - logReadIndex + kLogRingSize;
    if (bytes > kLogReadLimit) {
        traceAbove(4, "Truncating LOG buffer size from %d bytes to %d bytes.\n", static_cast<int>(bytes),
                   static_cast<int>(kLogReadLimit));
        bytes = kLogReadLimit;
    }
    const uint32_t size = kDataHead + bytes;
    printf("Log index %d->%d (%d bytes)\n", static_cast<int>(logReadIndex), static_cast<int>(logIndex),
           static_cast<int>(size));
    fflush(stdout);

    pool->addToFreeList(p);
    *resp = nullptr;
    p = takePacket(size + 4, resp);
    ioctl(fd, DSP_IOCTL_RESP_RESET, 0UL);
    if (readInto(p->getData() + 4, kDataHead) < 0) {
        perror("getResponse()");
        return -1;
    }
    // The ring's last byte sits at window offset 24 + 0x800000 - 1; reading
    // goes on at offset 24, its first byte.
    ioctl(fd, DSP_IOCTL_RESP_SET_ADDR, static_cast<unsigned long>(logReadIndex + kDataHead));
    ioctl(fd, DSP_IOCTL_RESP_SET_MAX_ADDR, static_cast<unsigned long>(kLogWindowEnd));
    ioctl(fd, DSP_IOCTL_RESP_SET_RO_ADDR, static_cast<unsigned long>(kDataHead));
    if (readInto(p->getData() + VRL_HEADER_SIZE + 12, bytes) < 0) {
        perror("getResponse()");
        return -1;
    }
    p->fromDspHeader(&head);
    p->setLength(12 + bytes);
    logReadIndex = (logReadIndex + bytes) & (kLogRingSize - 1);
    nextCommand();
    return 0;
}

int dsp_if::readChar(FILE *image, char *out)
{
    if (readerCount == 0) {
        size_t n = fread(fileBuffer, 1, blockSize, image);
        if (n == 0)
            return -1;
        readerPosition = 0;
        readerCount = static_cast<uint32_t>(n);
    }
    *out = static_cast<char>(fileBuffer[readerPosition++]);
    readerCount--;
    return 1;
}

void dsp_if::releaseProgramBuffers()
{
    delete[] programBuffer;
    programBuffer = nullptr;
    delete[] fileBuffer;
    fileBuffer = nullptr;
}

int dsp_if::flushProgramBlock(uint32_t base, uint32_t n)
{
    if (n == 0)
        return 0;
    ioctl(fd, DSP_IOCTL_SET_PROG_ADDR, static_cast<unsigned long>(base));
    ssize_t w;
    do
        w = write(fd, programBuffer, n);
    while (w < 0 && errno == EINTR);
    if (w != static_cast<ssize_t>(n)) {
        if (w < 0)
            reportSystemError(kSource, "dspProgram", "DSP image block of %u bytes at 0x%08x not written", n, base);
        else
            reportError(kSource, "dspProgram", "DSP image block at 0x%08x: %d of %u bytes written\n", base,
                        static_cast<int>(w), n);
        return -1;
    }
    return 0;
}

namespace {

// One S-record line after its "S" and type digit: reads hexadecimal byte
// pairs through the loader's character reader and keeps the checksum.
struct RecordReader {
    dsp_if *loader;
    FILE *image;
    unsigned sum = 0;

    // 1 with the byte, -1 when the file ends first.
    int byte(uint8_t *out)
    {
        char hi, lo;
        if (loader->readChar(image, &hi) < 0 || loader->readChar(image, &lo) < 0)
            return -1;
        *out = static_cast<uint8_t>(hexDigitValue(hi) << 4 | hexDigitValue(lo));
        sum += *out;
        return 1;
    }

    void skipLine()
    {
        char c;
        while (loader->readChar(image, &c) > 0 && c != '\n') {
        }
    }
};

} // namespace

int dsp_if::dspProgram(const char *fileName)
{
    if (openIfClosed() < 0)
        return -1;
    programBuffer = new (std::nothrow) uint8_t[blockSize + 4];
    fileBuffer = new (std::nothrow) uint8_t[blockSize + 4];
    if (!programBuffer || !fileBuffer) {
        reportError(kSource, "dspProgram", "Unable to allocate neccessary programming buffers.\n");
        releaseProgramBuffers();
        return -1;
    }
    // The file is opened before the DSP is reset, so a missing image leaves
    // the DSP running what it ran.
    FILE *image = fopen(fileName, "rb");
    if (!image) {
        printf("ERROR: dspProgram() Could not read %s for reading\n", fileName);
        fflush(stdout);
        perror("dspProgram()");
        releaseProgramBuffers();
        return -1;
    }
    readerCount = 0;
    readerPosition = 0;
    ioctl(fd, DSP_IOCTL_PROG_START, 0UL);

    uint32_t n = 0;
    uint32_t base = 0;
    bool failed = false;
    bool truncated = false;
    RecordReader rec{this, image};
    char c;
    while (!failed && readChar(image, &c) > 0) {
        if (c != 'S')
            continue;
        char typeChar;
        if (readChar(image, &typeChar) < 0)
            break;
        const unsigned type = hexDigitValue(typeChar);
        const SRECORD_KIND_t kind = srecordKind(type);
        if (kind == SRECORD_SKIPPED) {
            rec.skipLine();
            continue;
        }
        if (kind == SRECORD_REFUSED) {
            reportError(kSource, "dspProgram", "Incorrect srecord type %d\n", static_cast<int>(type));
            failed = true;
            break;
        }

        rec.sum = 0;
        uint8_t count;
        if (rec.byte(&count) < 0) {
            truncated = true;
            break;
        }
        const unsigned addressBytes = srecordAddressBytes(type);
        uint32_t address = 0;
        for (unsigned i = 0; i < addressBytes && !truncated; i++) {
            uint8_t b;
            if (rec.byte(&b) < 0)
                truncated = true;
            address = address << 8 | b;
        }
        if (truncated)
            break;
        if (count < addressBytes + 1) {
            reportError(kSource, "dspProgram",
                        "S%u record at 0x%08x counts %u bytes, fewer than its address and checksum\n", type, address,
                        count);
            failed = true;
            break;
        }
        const uint32_t length = count - addressBytes - 1;

        if (n + length >= blockSize || base + n != address) {
            if (flushProgramBlock(base, n) < 0) {
                failed = true;
                break;
            }
            n = 0;
            base = address;
        }
        for (uint32_t i = 0; i < length; i++) {
            uint8_t b;
            if (rec.byte(&b) < 0) {
                truncated = true;
                break;
            }
            if (n > 0 && (base + n) % kDspPageSize == 0) {
                if (flushProgramBlock(base, n) < 0) {
                    failed = true;
                    break;
                }
                base += n;
                n = 0;
            }
            programBuffer[n++] = b;
        }
        if (truncated || failed)
            break;
        const unsigned computed = ~rec.sum & 0xFF;
        uint8_t checksum;
        if (rec.byte(&checksum) < 0) {
            truncated = true;
            break;
        }
        if (checksum != computed) {
            reportError(kSource, "dspProgram", "DSP Image checksum failure (%d %d 0x%08x %x %x)\n",
                        static_cast<int>(length), static_cast<int>(n), base, computed, checksum);
            failed = true;
            break;
        }
        rec.skipLine();
    }
    if (truncated) {
        reportError(kSource, "dspProgram", "DSP image %s ends inside a record\n", fileName);
        failed = true;
    }
    // A partial image is never started: the DSP stays in reset.
    if (!failed && flushProgramBlock(base, n) < 0)
        failed = true;
    if (!failed)
        ioctl(fd, DSP_IOCTL_PROG_DONE, 0UL);
    fclose(image);
    releaseProgramBuffers();
    if (failed) {
        if (fpIf)
            fpIf->setAlarm(FERROW_SYSTEM_ERROR);
        return -1;
    }
    return 0;
}
