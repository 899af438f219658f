#pragma once
// The sound conversion chain: WAV -> Sun audio (.au) -> GSM 06.10 (".au.gsm") and back, in
// process with libsox and libgsm. Pure code: no Qt; callable from any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The .au between the WAV and the GSM file is what toast reads and untoast writes:
// 8-bit mu-law, 8 kHz, mono.
inline constexpr int kSoundRate = 8000;
// A ".au.gsm" file is a plain run of these frames, with no header.
inline constexpr std::size_t kGsmFrameBytes = 33;
inline constexpr std::size_t kGsmFrameSamples = 160;

// Each conversion returns true when it wrote its output file holding every sample of its input,
// and that is at least one sample. On a failure that leaves nothing to write, the output path is
// removed, so a file left from an earlier sound can never pass for this one's result.

// WAV (any encoding libsox reads, any rate, any number of channels) to the .au at `auPath`,
// mixed down to mono and resampled to 8 kHz.
bool soxconv(const std::string& wavPath, const std::string& auPath);
// Compresses the .au at `auPath` (any rate or encoding) into `auPath` + ".gsm"; a last partial
// frame is filled with silence.
bool toast2gsm(const std::string& auPath);
// Decompresses the ".au.gsm" at `gsmPath` into the .au at `auPath`. A damaged file still gives
// what it holds: a frame without the GSM magic becomes 20 ms of silence and a partial frame at
// the end is dropped; the result is then false, but the .au is written when at least one frame
// could be decoded.
bool toast2au(const std::string& gsmPath, const std::string& auPath);
// The .au at `auPath` to a 16-bit PCM WAV at `wavPath`, keeping its rate and channels.
bool soxAu2Wav(const std::string& auPath, const std::string& wavPath);

// Header checks run before libsox opens a file, which believes the sizes in a
// header. True when the Sun audio header (data offset, data size, rate,
// channels) lies within the file.
inline constexpr std::size_t kSunHeaderBytes = 24;
inline constexpr std::uint32_t kSunUnknownSize = 0xFFFFFFFFu;
bool SunAudioHeaderFits(const std::string& path);
// True when the RIFF chunks up to the data lie within the file and the format
// chunk's block sizes are consistent.
inline constexpr std::size_t kWavFormatMax = 64;
inline constexpr std::uint16_t kWavMsAdpcm = 0x0002;
inline constexpr std::uint16_t kWavImaAdpcm = 0x0011;
bool WavHeaderFits(const std::string& path);

// What decoding a run of GSM frames found.
struct GsmDecodeStats {
    std::size_t frames = 0;    // whole frames in the input
    std::size_t badFrames = 0; // of those, frames without the magic, decoded as silence
    std::size_t trailing = 0;  // bytes after the last whole frame, ignored
};

// The codec on memory, for callers that hold the bytes already and for the tests.
// Encodes 16-bit samples at 8 kHz; appends one 33-byte frame per 160 samples begun.
void GsmEncode(const std::int16_t* samples, std::size_t count, std::vector<std::uint8_t>& out);
// Decodes `size` bytes of frames, appending 160 samples per whole frame; never reads past `size`.
GsmDecodeStats GsmDecode(const std::uint8_t* bytes, std::size_t size,
                         std::vector<std::int16_t>& out);
