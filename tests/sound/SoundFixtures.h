#pragma once
// Test fixtures for the sound chain: WAV files made in code, independent readers of the .au and
// WAV files the chain writes, and a pitch measure. Nothing here uses the code under test.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SoundData {
    int rate = 0;
    int channels = 0;
    int encoding = 0; // Sun audio encoding (1 mu-law, 3 16-bit linear); 1 for PCM WAV
    std::vector<std::int16_t> samples; // interleaved
};

// A sine tone at `amplitude` (0..1 of full scale); a stereo tone carries it on both channels,
// the right one multiplied by `rightSign`.
std::vector<std::int16_t> Tone(int rate, int channels, double seconds, double frequency,
                               double amplitude, int rightSign = 1);

// Writes a WAV file. `formatTag` 1 is PCM; `dataLength` replaces the true length of the data
// chunk in the header when given (the bytes written stay the true ones).
bool WriteWav(const std::string& path, int rate, int channels,
              const std::vector<std::int16_t>& samples, std::uint16_t formatTag = 1,
              std::optional<std::uint32_t> dataLength = std::nullopt);
bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadBytes(const std::string& path);
bool Exists(const std::string& path);

// Readers for what the chain writes: a big-endian Sun .au (mu-law or 16-bit linear) and a
// 16-bit PCM WAV. Nothing when the file is not one.
std::optional<SoundData> ReadAu(const std::string& path);
std::optional<SoundData> ReadWav(const std::string& path);

// The frequency of a mono tone: the median period between rising crossings
// through a band around zero, so a dropped block does not lower it.
double Pitch(const std::vector<std::int16_t>& mono, int rate);
double Rms(const std::vector<std::int16_t>& samples);
// Frames of a ".au.gsm" that lack the GSM magic nibble 0xD.
int FramesWithoutMagic(const std::vector<std::uint8_t>& gsm);

// A fresh, empty directory for one test inside the working directory.
std::string ScratchDir(const std::string& name);
