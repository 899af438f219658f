// Test fixtures for the sound chain; see SoundFixtures.h.
#include "SoundFixtures.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>

namespace {

// Appends the low 16 bits of v, low byte first, as WAV headers and samples need; higher bits are
// dropped. 44100 (0xAC44) goes out as 44 AC.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
// Does no bounds check, so the caller must know that four bytes exist from `at`. Each byte is
// widened before its shift, because 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t Be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint32_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | std::uint32_t{b[at + 1]} << 8;
}
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return Le16(b, at) | Le16(b, at + 2) << 16;
}

// G.711 mu-law expansion, written out from the standard.
std::int16_t MuLawToLinear(std::uint8_t code) {
    // Mu-law codes are stored inverted. 0xFF becomes 0 and gives magnitude 0x84 - 0x84 = 0; 0x00
    // becomes 0xFF, with exponent 7 and mantissa 15, and gives (252 << 7) - 132 = 32124, negated
    // because the sign bit is set.
    code = static_cast<std::uint8_t>(~code);
    const int exponent = (code >> 4) & 7;
    const int mantissa = code & 0xF;
    const int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
    return static_cast<std::int16_t>((code & 0x80) ? -magnitude : magnitude);
}

} // namespace

std::vector<std::int16_t> Tone(int rate, int channels, double seconds, double frequency,
                               double amplitude, int rightSign) {
    // A fraction of a frame is cut off, not rounded. One frame holds one sample per channel.
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<std::int16_t> out;
    out.reserve(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        const double v =
            amplitude * 32767.0 *
            std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
        out.push_back(static_cast<std::int16_t>(std::lround(v)));
        // With rightSign -1 the two channels are exact opposites, so adding them gives silence.
        if (channels == 2)
            out.push_back(static_cast<std::int16_t>(std::lround(v * rightSign)));
    }
    return out;
}

bool WriteWav(const std::string& path, int rate, int channels,
              const std::vector<std::int16_t>& samples, std::uint16_t formatTag,
              std::optional<std::uint32_t> dataLength) {
    // Counts the samples of both channels, since they are interleaved in one vector.
    const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F'};
    // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk and
    // 8 of the data chunk's header, then the samples. It stays true even when dataLength is given.
    Put32(out, 36 + bytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(out, 16);
    Put16(out, formatTag);
    Put16(out, static_cast<std::uint32_t>(channels));
    Put32(out, static_cast<std::uint32_t>(rate));
    // Bytes per second, then bytes per frame: 44.1 kHz stereo gives 176400 and 4.
    Put32(out, static_cast<std::uint32_t>(rate * channels * 2));
    Put16(out, static_cast<std::uint32_t>(channels * 2));
    Put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Put32(out, dataLength.value_or(bytes));
    for (std::int16_t s : samples)
        Put16(out, static_cast<std::uint16_t>(s));
    return WriteBytes(path, out);
}

bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state, so the write does nothing and this
    // returns false.
    return static_cast<bool>(f);
}

// A file that cannot be opened gives an empty vector, just like an empty file; ReadAu and ReadWav
// reject both by their size checks.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

std::optional<SoundData> ReadAu(const std::string& path) {
    const std::vector<std::uint8_t> b = ReadBytes(path);
    if (b.size() < 24 || Be32(b, 0) != 0x2E736E64) // ".snd", big-endian
        return std::nullopt;
    const std::uint32_t offset = Be32(b, 4);
    std::uint32_t length = Be32(b, 8);
    SoundData d;
    d.encoding = static_cast<int>(Be32(b, 12));
    d.rate = static_cast<int>(Be32(b, 16));
    d.channels = static_cast<int>(Be32(b, 20));
    // An offset past the end must be refused here, or the unsigned subtraction below would wrap to
    // a huge length.
    if (offset < 24 || offset > b.size())
        return std::nullopt;
    if (length == 0xFFFFFFFF || length > b.size() - offset) // unknown length: to the end
        length = static_cast<std::uint32_t>(b.size() - offset);
    if (d.encoding == 1) {
        for (std::uint32_t i = 0; i < length; ++i)
            d.samples.push_back(MuLawToLinear(b[offset + i]));
    } else if (d.encoding == 3) {
        // Stops before an odd last byte. The cast restores the sign: FF FE reads as -2.
        for (std::uint32_t i = 0; i + 1 < length; i += 2)
            d.samples.push_back(static_cast<std::int16_t>(b[offset + i] << 8 | b[offset + i + 1]));
    } else {
        return std::nullopt;
    }
    return d;
}

std::optional<SoundData> ReadWav(const std::string& path) {
    const std::vector<std::uint8_t> b = ReadBytes(path);
    if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
        std::string(b.begin() + 8, b.begin() + 12) != "WAVE")
        return std::nullopt;
    SoundData d;
    bool haveFormat = false;
    // The loop condition guarantees a whole chunk header, which also keeps body within the file
    // and the subtraction below from wrapping.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id(b.begin() + static_cast<std::ptrdiff_t>(at),
                             b.begin() + static_cast<std::ptrdiff_t>(at) + 4);
        const std::size_t size = Le32(b, at + 4);
        const std::size_t body = at + 8;
        // A chunk claiming more bytes than the file holds fails the whole read, so a WAV written
        // with an oversized dataLength gives nothing here.
        if (size > b.size() - body)
            return std::nullopt;
        // The size test, with the one above, keeps the reads up to body + 15 in range.
        if (id == "fmt " && size >= 16) {
            // WAVE_FORMAT_EXTENSIBLE (0xFFFE) carries PCM too
            const std::uint32_t tag = Le16(b, body);
            if ((tag != 1 && tag != 0xFFFE) || Le16(b, body + 14) != 16)
                return std::nullopt;
            d.encoding = 1;
            d.channels = static_cast<int>(Le16(b, body + 2));
            d.rate = static_cast<int>(Le32(b, body + 4));
            haveFormat = true;
        } else if (id == "data" && haveFormat) {
            for (std::size_t i = 0; i + 1 < size; i += 2)
                d.samples.push_back(static_cast<std::int16_t>(Le16(b, body + i)));
            // The first data chunk after a format chunk ends the read; a data chunk before it is
            // skipped like an unknown one.
            return d;
        }
        // Chunks are padded to an even length, and the pad byte is not in the size: a 5-byte chunk
        // moves on by 8 + 5 + 1.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

double Pitch(const std::vector<std::int16_t>& mono, int rate) {
    if (mono.empty())
        return 0;
    // The median of the periods between rising crossings: a block the sound
    // server dropped on a loaded machine is one long period, and would lower
    // a count of crossings over the whole span, while a tone played at the
    // wrong rate moves every period.
    const double band = 0.2 * Rms(mono);
    std::vector<std::size_t> periods;
    // A crossing counts only when the signal has been under -band since the last one, so jitter
    // around zero adds no periods. A sine peaking at 10000 has an RMS near 7071 and a band near
    // 1414.
    bool below = false;
    std::size_t previous = 0;
    bool seen = false;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        if (mono[i] < -band)
            below = true;
        else if (mono[i] > band && below) {
            below = false;
            // The first crossing only sets the starting point; silence or a single crossing leaves
            // no periods, and the result is 0.
            if (seen)
                periods.push_back(i - previous);
            previous = i;
            seen = true;
        }
    }
    if (periods.empty())
        return 0;
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    // One period is a whole number of samples; the mean of the periods near
    // the median gives back the fraction.
    const double median = static_cast<double>(periods[periods.size() / 2]);
    // 440 Hz at 8000 is 18.18 samples, seen as periods of mostly 18 and some 19; their mean brings
    // back about 440, where the median alone would give 444. The median is itself in the range, so
    // count is at least 1.
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t p : periods)
        if (p >= median - 1 && p <= median + 1) {
            sum += static_cast<double>(p);
            ++count;
        }
    return static_cast<double>(rate) * static_cast<double>(count) / sum;
}

double Rms(const std::vector<std::int16_t>& samples) {
    if (samples.empty())
        return 0;
    // Summed as double because three full-scale squares already overflow a 32-bit int.
    double sum = 0;
    for (std::int16_t s : samples)
        sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

int FramesWithoutMagic(const std::vector<std::uint8_t>& gsm) {
    int bad = 0;
    // A GSM frame is 33 bytes; a shorter remainder at the end is not looked at, so input under 33
    // bytes gives 0.
    for (std::size_t at = 0; at + 33 <= gsm.size(); at += 33)
        bad += (gsm[at] >> 4) != 0xD;
    return bad;
}

std::string ScratchDir(const std::string& name) {
    namespace fs = std::filesystem;
    // Tests run in their own working directory; each test gets a fresh folder inside it.
    const fs::path dir = fs::current_path() / ("scratch_" + name);
    // Clears what an earlier run left. Two uses of one name share the folder, and the second call
    // deletes the first one's files.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}
