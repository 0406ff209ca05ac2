/*
 * Simulates the DSP program's command loop over the model's memory. hostInterrupt first starts a
 * loaded image, then on each later interrupt parses the header at the command buffer, records the
 * command and schedules answer after the answer delay. answer picks a per-type writer that builds
 * the response at the response buffer, then raises the host interrupt. busy_ turns away a second
 * command until the answer lands. generation_, bumped by reset, makes answers and spurious
 * interrupts scheduled before the reset do nothing. Injected behaviours are consumed one per use
 * through take.
 */
#include "dsp_firmware.h"
#include "platform/kernel/model_history.h"

#include <cstdio>
#include <cstring>

#include "dsp_pci.h"

namespace board {

using namespace dsp;

namespace {

// Unsigned wrap lets one compare test both bounds: an address below base wraps to a huge value,
// e.g. base 0x80000000 with addr 0x7FFFFFFF gives 0xFFFFFFFF, which is not below size.
bool inside(uint32_t addr, uint32_t base, uint32_t size) { return addr - base < size; }

void putLe32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
    b[at + 2] = uint8_t(v >> 16);
    b[at + 3] = uint8_t(v >> 24);
}

void putLe16(std::vector<uint8_t> &b, size_t at, int16_t s) {
    const uint16_t v = static_cast<uint16_t>(s);
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void putBe32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

// The response region the host reads, log ring copy included.
constexpr uint32_t kResponseRegion = 0x1000000;

}  // namespace

// Zero means nothing is left to apply. A positive count is used up one per call, and a negative
// count such as -1 is never decremented, so it applies every time.
bool DspFirmware::take(int &count) {
    if (count == 0) return false;
    if (count > 0) --count;
    return true;
}

void DspFirmware::reset() {
    running_ = false;
    imageLoaded_ = false;
    busy_ = false;
    ++generation_;
    counters_ = Counters{};
    logIndex_ = 0;
}

// Any nonempty write outside the command buffer, the response region and the log ring counts as
// loading an image. The flag stays set until reset.
void DspFirmware::noteWrite(uint32_t addr, size_t n) {
    if (n == 0 || imageLoaded_) return;
    if (inside(addr, kCommandBuffer, kBufferSize) || inside(addr, kResponseBuffer, kResponseRegion) ||
        inside(addr, kLogBuffer, kLogRingSize))
        return;
    imageLoaded_ = true;
}

void DspFirmware::injectReturnCode(uint32_t bits, int count) {
    rcBits_ = bits;
    rcCount_ = count;
}

void DspFirmware::injectSlowAnswer(uint64_t extraNs, int count) {
    slowExtra_ = extraNs;
    slowCount_ = count;
}

void DspFirmware::dropAnswers(int count) { dropCount_ = count; }

void DspFirmware::spuriousInterrupt(uint64_t delayNs) {
    // A reset before the delay elapses bumps generation_, so the scheduled interrupt is then
    // skipped.
    const uint64_t gen = generation_;
    pci_.clock().in(delayNs, [this, gen] {
        if (gen == generation_) pci_.raiseIrq();
    });
}

void DspFirmware::log(const std::string &text) {
    for (char c : text) {
        const uint8_t b = static_cast<uint8_t>(c);
        pci_.memory().write(kLogBuffer + logIndex_, &b, 1);
        // Wraps at kLogRingSize (8 MB) and overwrites the oldest text. logIndex_ always names
        // where the next byte goes, and answerLog reports it.
        logIndex_ = (logIndex_ + 1) % kLogRingSize;
    }
}

void DspFirmware::recordCommand(const Command &cmd) {
    // Trims before adding: at the history count, or when the new payload would pass 64 MB, the
    // older half goes. Its bytes are subtracted so commandBytes_ stays the sum of held payloads.
    // With fewer than two records nothing is dropped.
    if (commands_.size() >= sim::historyLimit() || commandBytes_ + cmd.payload.size() > kCommandBytesLimit) {
        const auto keepFrom = commands_.begin() + static_cast<std::ptrdiff_t>(commands_.size() / 2);
        for (auto it = commands_.begin(); it != keepFrom; ++it)
            commandBytes_ -= it->payload.size();
        commands_.erase(commands_.begin(), keepFrom);
    }
    commandBytes_ += cmd.payload.size();
    commands_.push_back(cmd);
}

void DspFirmware::tallyData(const Command &cmd) {
    if (cmd.type == kTypeFmData || cmd.type == kTypeAmData) tally_.count(cmd.seq, 0xffffu);
}

void DspFirmware::hostInterrupt() {
    if (!running_) {
        // The first interrupt after a reset starts the loaded image.
        if (imageLoaded_) {
            running_ = true;
            log("DSP started\n");
        }
        // Neither the starting interrupt nor one arriving with no image loaded is counted or
        // answered.
        return;
    }
    ++counters_.interruptCount;
    // A command that arrives before the previous answer is counted as a receive failure and left
    // unanswered; the pending answer still comes.
    if (busy_) {
        ++counters_.messageRecvCountFail;
        log("command while busy\n");
        return;
    }

    DspView &mem = pci_.memory();
    Command cmd{};
    cmd.time = pci_.clock().now();
    uint8_t head[kHeaderSize];
    mem.read(kCommandBuffer, head, sizeof head);
    // The sequence number is the big-endian 16-bit value in header bytes 2 and 3. Byte 0 is the
    // validity mark checked below.
    cmd.seq = uint32_t(head[2]) << 8 | head[3];
    cmd.type = mem.readBe32(kCommandBuffer + 4);
    cmd.length = mem.readBe32(kCommandBuffer + 8);
    const uint32_t room = kBufferSize - kHeaderSize;
    // The payload is clipped to what fits after the 12-byte header in the 4 MB buffer (4194292
    // bytes), whatever length claims. The recorded length keeps the claimed value.
    cmd.payload.resize(cmd.length < room ? cmd.length : room);
    mem.read(kCommandBuffer + kHeaderSize, cmd.payload.data(), cmd.payload.size());
    // Only a first byte of 0x10 marks a valid command. An invalid one is still recorded and,
    // unless dropped, is answered with return-code bit 0x2.
    const bool valid = head[0] == 0x10;
    if (valid)
        ++counters_.messageRecvCountPass;
    else
        ++counters_.messageRecvCountFail;
    recordCommand(cmd);
    if (valid) tallyData(cmd);

    char line[96];
    std::snprintf(line, sizeof line, "cmd seq %u type %u length %u\n", cmd.seq, cmd.type, cmd.length);
    log(line);

    // A dropped answer counts as a timeout and leaves busy_ clear, so the next command is taken.
    if (take(dropCount_)) {
        ++counters_.messageRecvCountTout;
        return;
    }
    busy_ = true;
    // For example, with the default 100000 ns and injectSlowAnswer(50000), the next answer comes
    // 150000 ns later and later ones at 100000 ns.
    const uint64_t delay = answerDelay_ + (take(slowCount_) ? slowExtra_ : 0);
    const uint64_t gen = generation_;
    if (!valid) cmd.type = 0xFFFFFFFFu;  // answered with a failure code below
    // The lambda holds its own copy of cmd, payload included, so the command outlives this call.
    pci_.clock().in(delay, [this, gen, cmd] { answer(gen, cmd); });
}

void DspFirmware::answer(uint64_t generation, const Command &cmd) {
    if (generation != generation_) return;  // the DSP was reset meanwhile
    // An injected code replaces zero only while its count lasts. Invalid commands add bit 0x2 on
    // top of it.
    uint32_t rc = take(rcCount_) ? rcBits_ : 0;
    if (cmd.type == 0xFFFFFFFFu) rc |= 0x2;
    switch (cmd.type) {
    case kTypeFmData: answerFm(cmd, rc); break;
    case kTypeAmData: answerAm(cmd, rc); break;
    case kTypeGetStatus: answerStatus(cmd, rc); break;
    case kTypePing: answerPing(cmd, rc); break;
    case kTypeGetLogData: answerLog(cmd, rc); break;
    // Unknown types and invalid commands get the bare 16-byte head with length 4, which is the
    // return code alone.
    default: writeHead(cmd, 4, rc); break;
    }
    // Every answer that runs counts as sent. It clears busy_ before raising the interrupt, so the
    // host may send the next command as soon as it sees it.
    ++answers_;
    ++counters_.messageSentCountPass;
    if (rc == 0)
        ++counters_.commandSuccessCount;
    else
        ++counters_.commandFailureCount;
    busy_ = false;
    pci_.raiseIrq();
}

uint32_t DspFirmware::writeHead(const Command &cmd, uint32_t length, uint32_t rc) {
    // The head is 0x10, 0, the sequence big-endian in bytes 2-3, type and length big-endian, then
    // the return code little-endian at 12. The length counts the bytes after the 12-byte header.
    std::vector<uint8_t> head(16);
    head[0] = 0x10;
    head[1] = 0;
    head[2] = uint8_t(cmd.seq >> 8);
    head[3] = uint8_t(cmd.seq);
    putBe32(head, 4, cmd.type);
    putBe32(head, 8, length);
    putLe32(head, 12, rc);
    pci_.memory().write(kResponseBuffer, head.data(), head.size());
    return length;
}

// The tone block is the same in every answer: made once.
static const std::vector<uint8_t> &toneBlock() {
    // Built on the first call (local static initialization is thread-safe), 4096 frames of four
    // bytes each.
    static const std::vector<uint8_t> block = [] {
        std::vector<uint8_t> b(kFmAudioBytes);
        for (uint32_t f = 0; f < kAudioFrames; ++f) {
            putLe16(b, 4 * f, toneSample(f));
            putLe16(b, 4 * f + 2, toneSample(f));
        }
        return b;
    }();
    return block;
}

// Written in place: an FM answer is the bulk of what the DSP gives, once
// every 92.88 ms, so it costs what writing its bytes costs.
void DspFirmware::answerFm(const Command &cmd, uint32_t rc) {
    std::vector<uint8_t> head(kDataHeadSize, 0);
    head[0] = 0x10;
    head[2] = uint8_t(cmd.seq >> 8);
    head[3] = uint8_t(cmd.seq);
    putBe32(head, 4, cmd.type);
    // The length counts from byte 12: 292888 - 12 = 292876. The page-aligned kResponseBuffer
    // starts a 4 MB page and 292888 bytes fit inside it, so one pointer from at() reaches the
    // whole response.
    putBe32(head, 8, kFmResponseEnd - kHeaderSize);
    putLe32(head, 12, rc);
    putLe32(head, 16, kFmSamples);
    uint8_t *r = pci_.memory().at(kResponseBuffer);
    std::memcpy(r, head.data(), head.size());
    // The words are little-endian in DSP memory: built in the host's order
    // and swapped where the host is big-endian, so the loop stays a plain
    // vector store.
    uint8_t *samples = r + kDataHeadSize;
    for (uint32_t i = 0; i < kFmSamples; ++i) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        const uint32_t w = __builtin_bswap32(sampleWord(cmd.seq, i));
#else
        const uint32_t w = sampleWord(cmd.seq, i);
#endif
        std::memcpy(samples + 4 * size_t(i), &w, 4);
    }
    std::memcpy(r + kFmAudioOffset, toneBlock().data(), kFmAudioBytes);
}

void DspFirmware::answerAm(const Command &cmd, uint32_t rc) {
    // With the default 16 symbols this gives 25920 words and a 103704-byte response, whose length
    // field is 103692.
    const uint32_t words = amSymbols_ * kAmSymbolWords;
    std::vector<uint8_t> r(kDataHeadSize + 4 * size_t(words), 0);
    r[0] = 0x10;
    r[2] = uint8_t(cmd.seq >> 8);
    r[3] = uint8_t(cmd.seq);
    putBe32(r, 4, cmd.type);
    putBe32(r, 8, uint32_t(r.size()) - kHeaderSize);
    putLe32(r, 12, rc);
    putLe32(r, kAmBOffset, kAmSymbolBytes);
    putLe32(r, kAmSOffset, amSymbols_);
    for (uint32_t k = 0; k < words; ++k) putLe32(r, kDataHeadSize + 4 * size_t(k), sampleWord(cmd.seq, k));
    pci_.memory().write(kResponseBuffer, r.data(), r.size());
}

void DspFirmware::answerStatus(const Command &cmd, uint32_t rc) {
    // Incremented before the snapshot, so the answer already counts this request.
    ++counters_.counter;
    const Counters &c = counters_;
    const uint32_t values[kStatusCounters] = {
        c.counter, c.messageSentCountPass, c.messageSentCountFail, c.messageRecvCountPass,
        c.messageRecvCountFail, c.messageRecvCountTout, c.crcErrorCount, c.interruptCount,
        c.messageMismatchCount, c.commandSuccessCount, c.commandFailureCount};
    // Length 48: the return code plus 44 bytes of counters, which start at offset 16.
    writeHead(cmd, 4 + 4 * kStatusCounters, rc);
    std::vector<uint8_t> body(4 * kStatusCounters);
    for (uint32_t i = 0; i < kStatusCounters; ++i) putLe32(body, 4 * i, values[i]);
    pci_.memory().write(kResponseBuffer + 16, body.data(), body.size());
}

void DspFirmware::answerPing(const Command &cmd, uint32_t rc) {
    writeHead(cmd, 4 + uint32_t(cmd.payload.size()), rc);
    std::vector<uint8_t> echo(cmd.payload);
    // Each byte plus one, with 0xFF wrapping to 0x00.
    for (auto &b : echo) b = uint8_t(b + 1);
    pci_.memory().write(kResponseBuffer + 16, echo.data(), echo.size());
}

void DspFirmware::answerLog(const Command &cmd, uint32_t rc) {
    // The length of 12 plus the ring covers the return code, the index, the spare word and the
    // ring. The four repeated bytes written after the ring lie outside the stated length.
    writeHead(cmd, 12 + kLogRingSize, rc);
    DspView &mem = pci_.memory();
    mem.writeLe32(kResponseBuffer + kLogIndexOffset, logIndex_);
    mem.writeLe32(kResponseBuffer + 20, 0);
    // The ring, then its first word once more, so a reader whose window runs
    // four bytes past the ring's end reads on into its start.
    std::vector<uint8_t> ring(kLogRingSize + 4);
    mem.read(kLogBuffer, ring.data(), kLogRingSize);
    for (int i = 0; i < 4; ++i) ring[kLogRingSize + i] = ring[i];
    mem.write(kResponseBuffer + kDataHeadSize, ring.data(), ring.size());
}

}  // namespace board
