#pragma once
// 16-bit PCM WAV files: what the recorder saves and what the player reads back
// (the chain's soxAu2Wav writes them). Pure code: no Qt.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct WavPcm {
    int rate = 0;
    int channels = 0;
    std::string data; // the samples, 16-bit little-endian, interleaved
};

// Writes a canonical 44-byte-header WAV holding `bytes` of 16-bit samples.
bool WriteWavFile(const std::string& path, int rate, int channels, const char* bytes,
                  std::size_t count);
// Reads a 16-bit PCM WAV (chunks in any order, unknown chunks skipped). A data
// chunk that claims more than the file holds gives what is there; a last odd
// byte is dropped. At most `maxBytes` of samples are read. Nothing for a file
// that is not such a WAV.
std::optional<WavPcm> ReadWavFile(const std::string& path, std::size_t maxBytes);
