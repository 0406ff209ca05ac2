// The DSP's memory map and the shapes of the answers the firmware stand-in
// gives, shared by the model and by the tests that check what reached the
// sample ring, the audio ring or the daemon.
#pragma once

#include <cstdint>

namespace board::dsp {

// DSP addresses of the three buffers.
constexpr uint32_t kCommandBuffer = 0x80000000u;
constexpr uint32_t kResponseBuffer = 0x81000000u;
constexpr uint32_t kLogBuffer = 0x90000000u;
constexpr uint32_t kBufferSize = 0x400000u;      // a command buffer, one page
constexpr uint32_t kLogRingSize = 0x800000u;

// The 4 MB memory window shows the page that DSPP selects.
constexpr uint32_t kPageShift = 22;
constexpr uint32_t kPageSize = 1u << kPageShift;

// VRL types the firmware stand-in tells apart.
constexpr uint32_t kTypePing = 3;
constexpr uint32_t kTypeFmData = 4;
constexpr uint32_t kTypeAmData = 6;
constexpr uint32_t kTypeGetLogData = 11;
constexpr uint32_t kTypeGetStatus = 16;

// Every response: the 12-byte big-endian dsp_header, then the little-endian
// return code.
constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kReturnCodeOffset = 12;
constexpr uint32_t kDataHeadSize = 24;

// FM data: 24-byte head, the samples, then one block of decoded audio.
constexpr uint32_t kFmSamples = 69120;
constexpr uint32_t kFmSampleBytes = kFmSamples * 4;                    // 276480
constexpr uint32_t kFmAudioOffset = kDataHeadSize + kFmSampleBytes;     // 276504
constexpr uint32_t kFmAudioBytes = 16384;
constexpr uint32_t kFmResponseEnd = kFmAudioOffset + kFmAudioBytes;     // 292888

// AM data: B bytes per symbol (1620 words), S symbols from offset 24.
constexpr uint32_t kAmSymbolWords = 1620;
constexpr uint32_t kAmSymbolBytes = kAmSymbolWords * 4;                 // 6480
constexpr uint32_t kAmBOffset = 16;
constexpr uint32_t kAmSOffset = 20;

// Status: eleven little-endian counters behind the return code.
constexpr uint32_t kStatusCounters = 11;

// Log: the write index behind the return code, a spare word, then the ring.
constexpr uint32_t kLogIndexOffset = 16;

// A data sample names the command it answers and its own place in the
// response: the low 15 bits of the command's sequence number above a 17-bit
// position. Stored as a little-endian 32-bit word (I in the low half).
constexpr uint32_t sampleWord(uint32_t seq, uint32_t position) {
    return ((seq & 0x7FFFu) << 17) | (position & 0x1FFFFu);
}
constexpr uint32_t sampleSeq(uint32_t word) { return word >> 17; }
constexpr uint32_t samplePosition(uint32_t word) { return word & 0x1FFFFu; }

// The decoded audio of every FM response: a tone at an eighth of the sample
// rate, 4096 stereo frames of little-endian 16-bit samples, both channels
// alike, every block the same.
constexpr int16_t kToneTable[8] = {0, 23170, 32767, 23170, 0, -23170, -32767, -23170};
constexpr uint32_t kAudioFrames = kFmAudioBytes / 4;
constexpr int16_t toneSample(uint32_t frame) { return kToneTable[frame % 8]; }

}  // namespace board::dsp
