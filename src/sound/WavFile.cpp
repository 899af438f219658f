// Reading and writing 16-bit PCM WAV files.
#include "sound/WavFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {
// Deleter for the File handle, so each early return below closes its file. unique_ptr skips the
// deleter for a null pointer, so a failed fopen needs no special care.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Appends the low `bytes` bytes of v, lowest first as RIFF wants them, whatever the byte order of
// the machine: 16 in four bytes becomes 10 00 00 00 in hex.
void Put(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The reverse of Put: starting at the last byte puts the highest one on top, so 44 AC in hex reads
// as 0xAC44, which is 44100.
std::uint32_t Get(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
} // namespace

bool WriteWavFile(const std::string& path, int rate, int channels, const char* bytes,
                  std::size_t count) {
    // The header is 44 bytes, and the RIFF size leaves out its first 8, hence 36 plus the samples.
    // The limit on count keeps that sum within 32 bits.
    if (rate <= 0 || channels <= 0 || count > 0xFFFFFFFFu - 36)
        return false;
    const auto length = static_cast<std::uint32_t>(count);
    std::string header;
    header.append("RIFF");
    Put(header, 36 + length, 4);
    header.append("WAVEfmt ");
    Put(header, 16, 4);
    Put(header, 1, 2); // PCM
    Put(header, static_cast<std::uint32_t>(channels), 2);
    Put(header, static_cast<std::uint32_t>(rate), 4);
    // Bytes per second, at two bytes a sample: 8000 Hz mono gives 16000.
    Put(header, static_cast<std::uint32_t>(rate * channels * 2), 4);
    Put(header, static_cast<std::uint32_t>(channels * 2), 2);
    Put(header, 16, 2);
    header.append("data");
    Put(header, length, 4);
    File f(std::fopen(path.c_str(), "wb"));
    if (!f)
        return false;
    bool ok = std::fwrite(header.data(), 1, header.size(), f.get()) == header.size();
    ok = ok && (count == 0 || std::fwrite(bytes, 1, count, f.get()) == count);
    // Buffered bytes may fail to reach the disk only at the close, so its result counts too. It
    // stands left of && to run even after a failed write.
    return std::fclose(f.release()) == 0 && ok;
}

std::optional<WavPcm> ReadWavFile(const std::string& path, std::size_t maxBytes) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f)
        return std::nullopt;
    unsigned char riff[12];
    if (std::fread(riff, 1, 12, f.get()) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return std::nullopt;
    WavPcm pcm;
    bool haveFormat = false;
    for (;;) {
        unsigned char head[8];
        if (std::fread(head, 1, 8, f.get()) != 8)
            return std::nullopt; // no data chunk
        const std::uint32_t size = Get(head + 4, 4);
        if (std::memcmp(head, "fmt ", 4) == 0) {
            unsigned char fmt[16];
            if (size < 16 || std::fread(fmt, 1, 16, f.get()) != 16)
                return std::nullopt;
            const std::uint32_t tag = Get(fmt, 2);
            pcm.channels = static_cast<int>(Get(fmt + 2, 2));
            pcm.rate = static_cast<int>(Get(fmt + 4, 4));
            const std::uint32_t bits = Get(fmt + 14, 2);
            // 0xFFFE (extensible) is what libsox writes for some layouts.
            if ((tag != 1 && tag != 0xFFFE) || bits != 16 || pcm.channels < 1 || pcm.channels > 8 ||
                pcm.rate < 1 || pcm.rate > 384000)
                return std::nullopt;
            haveFormat = true;
            // Skips what follows the 16 bytes read, plus the pad byte after an odd size: 18 skips
            // 2, and so does 17.
            if (std::fseek(f.get(), static_cast<long>(size - 16 + (size & 1)), SEEK_CUR) != 0)
                return std::nullopt;
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!haveFormat)
                return std::nullopt;
            // Samples beyond maxBytes are dropped without an error. A file shorter than its stated
            // size yields what it holds.
            std::size_t want = std::min<std::size_t>(size, maxBytes);
            std::vector<char> buf(64 * 1024);
            while (pcm.data.size() < want) {
                const std::size_t n = std::fread(
                    buf.data(), 1, std::min(buf.size(), want - pcm.data.size()), f.get());
                if (n == 0)
                    break;
                pcm.data.append(buf.data(), n);
            }
            // Drops half a sample at the end: 7 bytes become 6.
            pcm.data.resize(pcm.data.size() & ~std::size_t{1});
            return pcm;
        } else if (std::fseek(f.get(), static_cast<long>(size + (size & 1)), SEEK_CUR) != 0) {
            return std::nullopt;
        }
    }
}
