// The recorder's WAV writer and the player's reader.
#include "sound/WavFile.h"

#include "SoundFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
// Checks the WAV writer and reader against each other, against the fixtures' own reader and
// against files assembled here byte by byte. Le turns numbers into little-endian fields, Wav joins
// them into a whole file image, and Write puts that image on disk. The first test sends samples
// through WriteWavFile and back. The second feeds hand-made images, intact and damaged, to
// ReadWavFile and compares how much sample data comes out.
std::string Le(std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

// dataLength goes into the data chunk's header as given and need not match `data`, so a file can
// claim 4000 bytes and hold 8. The RIFF size counts from "WAVE" on and leaves out the 8 bytes
// before it.
std::string Wav(std::uint16_t tag, std::uint16_t bits, const std::string& extraChunk,
                const std::string& data, std::uint32_t dataLength) {
    std::string fmt = Le(tag, 2) + Le(1, 2) + Le(8000, 4) + Le(16000, 4) + Le(2, 2) + Le(bits, 2);
    std::string body = "WAVE" + std::string("fmt ") + Le(16, 4) + fmt + extraChunk + "data" +
                       Le(dataLength, 4) + data;
    return "RIFF" + Le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

void Write(const std::string& path, const std::string& bytes) {
    WriteBytes(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}
} // namespace

TEST(WavFile, WrittenFilesReadBackAndOtherReadersAgree) {
    const std::string dir = ScratchDir("wav_roundtrip");
    const std::vector<std::int16_t> tone = Tone(8000, 1, 0.5, 440, 0.5);
    const std::string path = dir + "/tone.wav";
    ASSERT_TRUE(
        WriteWavFile(path, 8000, 1, reinterpret_cast<const char*>(tone.data()), tone.size() * 2));
    auto pcm = ReadWavFile(path, 1 << 20);
    ASSERT_TRUE(pcm);
    EXPECT_EQ(pcm->rate, 8000);
    EXPECT_EQ(pcm->channels, 1);
    ASSERT_EQ(pcm->data.size(), tone.size() * 2);
    EXPECT_EQ(std::memcmp(pcm->data.data(), tone.data(), pcm->data.size()), 0);
    auto theirs = ReadWav(path); // the fixtures' own reader
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->samples, tone);
    // The limit cuts what is read.
    EXPECT_EQ(ReadWavFile(path, 101)->data.size(), 100u);
}

TEST(WavFile, ReadsWhatIsThereAndRefusesWhatIsNotPcm16) {
    const std::string dir = ScratchDir("wav_cases");
    // The explicit length keeps the zero bytes; without it the string would end after its first
    // byte.
    const std::string four = std::string("\x01\x00\x02\x00\x03\x00\x04\x00", 8);
    struct Case {
        const char* what;
        std::string bytes;
        // Empty when the reader must refuse the file. The odd case offers 9 bytes and expects 8,
        // since half a 16-bit sample is dropped. The case without data keeps 36 bytes, which ends
        // just before the "data" tag.
        std::optional<std::size_t> dataBytes;
    } cases[] = {
        {"plain", Wav(1, 16, "", four, 8), 8},
        {"unknown chunk first",
         Wav(1, 16, "LIST" + Le(3, 4) + "abc" + std::string(1, '\0'), four, 8), 8},
        {"data longer than the file", Wav(1, 16, "", four, 4000), 8},
        {"odd last byte", Wav(1, 16, "", four + "x", 9), 8},
        {"8-bit", Wav(1, 8, "", four, 8), std::nullopt},
        {"float", Wav(3, 32, "", four, 8), std::nullopt},
        {"no data chunk", Wav(1, 16, "", "", 0).substr(0, 36), std::nullopt},
        {"not RIFF", "RIFX" + Wav(1, 16, "", four, 8).substr(4), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/case.wav";
        Write(path, c.bytes);
        auto pcm = ReadWavFile(path, 1 << 20);
        ASSERT_EQ(pcm.has_value(), c.dataBytes.has_value());
        if (pcm) {
            EXPECT_EQ(pcm->data.size(), *c.dataBytes);
        }
    }
    EXPECT_FALSE(ReadWavFile(dir + "/missing.wav", 100));
}
