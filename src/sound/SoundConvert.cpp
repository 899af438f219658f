// The sound conversion chain on libsox (WAV and .au files, resampling, mixing down) and libgsm
// (the GSM 06.10 frames). libsox keeps global state, so every use of it goes through one lock.
#include "sound/SoundConvert.h"

#include <gsm.h>
#include <sox.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace {

// --- libsox set-up ---

// libsox would print its warnings and failures on stderr; the chain reports by its results.
void DropSoxMessage(unsigned, const char*, const char*, va_list) {}

void QuietSox() {
    sox_globals.verbosity = 0;
    sox_globals.output_message_handler = DropSoxMessage;
}

// libsox is set up once, on first use, and never shut down: sox_quit while another thread
// converts would pull the format handlers from under it.
bool SoxReady() {
    static const bool ready = [] {
        QuietSox();
        const bool ok = sox_init() == SOX_SUCCESS && sox_format_init() == SOX_SUCCESS;
        QuietSox();
        return ok;
    }();
    return ready;
}

// libsox's message code writes sox_globals from every call, so calls must not overlap.
std::mutex& SoxLock() {
    static std::mutex lock;
    return lock;
}

void RemoveFile(const std::string& path) {
    ::unlink(path.c_str());
}

struct SoxCloser {
    void operator()(sox_format_t* f) const { sox_close(f); }
};
using SoxFile = std::unique_ptr<sox_format_t, SoxCloser>;

struct ChainDeleter {
    void operator()(sox_effects_chain_t* c) const { sox_delete_effects_chain(c); }
};
using SoxChain = std::unique_ptr<sox_effects_chain_t, ChainDeleter>;

sox_encodinginfo_t Encoding(sox_encoding_t encoding, unsigned bits) {
    // sox_init_encodinginfo leaves opposite_endian alone; left unset, it can turn a .au into
    // the little-endian DEC variant that toast does not read.
    sox_encodinginfo_t info{};
    sox_init_encodinginfo(&info);
    info.encoding = encoding;
    info.bits_per_sample = bits;
    return info;
}

// The intermediate .au: 8-bit mu-law, 8 kHz, mono, as toast reads it and untoast writes it.
SoxFile OpenAuForWriting(const std::string& path) {
    sox_signalinfo_t signal{};
    signal.rate = kSoundRate;
    signal.channels = 1;
    signal.precision = 16;
    const sox_encodinginfo_t encoding = Encoding(SOX_ENCODING_ULAW, 8);
    return SoxFile(sox_open_write(path.c_str(), &signal, &encoding, "au", nullptr, nullptr));
}

bool AddEffect(sox_effects_chain_t* chain, const sox_effect_handler_t* handler, int argc,
               char* argv[], sox_signalinfo_t* current, const sox_signalinfo_t* target) {
    sox_effect_t* effect = sox_create_effect(handler);
    if (effect == nullptr)
        return false;
    if (sox_effect_options(effect, argc, argv) != SOX_SUCCESS) {
        sox_delete_effect(effect);
        return false;
    }
    // The chain takes a copy of the effect (and its private data); only the shell is ours.
    const bool ok = sox_add_effect(chain, effect, current, target) == SOX_SUCCESS;
    if (ok)
        std::free(effect);
    else
        sox_delete_effect(effect);
    return ok;
}

bool AddEffect(sox_effects_chain_t* chain, const char* name, int argc, char* argv[],
               sox_signalinfo_t* current, const sox_signalinfo_t* target) {
    const sox_effect_handler_t* handler = sox_find_effect(name);
    if (handler == nullptr)
        return false;
    return AddEffect(chain, handler, argc, argv, current, target);
}

// input -> (mix down) -> (resample) -> `last`: either libsox's output effect on `out`, or a
// handler of ours that takes the samples.
bool RunChain(sox_format_t* in, const sox_encodinginfo_t& outEncoding,
              const sox_signalinfo_t& target, const sox_effect_handler_t* last, void* lastArg) {
    SoxChain chain(sox_create_effects_chain(&in->encoding, &outEncoding));
    if (!chain)
        return false;
    sox_signalinfo_t current = in->signal;
    char* inputArg[] = {reinterpret_cast<char*>(in)};
    if (!AddEffect(chain.get(), "input", 1, inputArg, &current, &in->signal))
        return false;
    // Mixing down first leaves the resampler one channel to work on.
    if (current.channels != target.channels &&
        !AddEffect(chain.get(), "channels", 0, nullptr, &current, &target))
        return false;
    if (current.rate != target.rate &&
        !AddEffect(chain.get(), "rate", 0, nullptr, &current, &target))
        return false;
    char* lastArgs[] = {static_cast<char*>(lastArg)};
    if (!AddEffect(chain.get(), last, 1, lastArgs, &current, &target))
        return false;
    return sox_flow_effects(chain.get(), nullptr, nullptr) == SOX_SUCCESS;
}

// Closes the output and judges the conversion: the file must hold at least one sample and
// have been written and closed without error. Anything else leaves no file behind.
bool FinishOutput(SoxFile out, const std::string& path, bool ok) {
    ok = ok && out->olength > 0 && out->sox_errno == 0;
    ok = sox_close(out.release()) == SOX_SUCCESS && ok;
    if (!ok)
        RemoveFile(path);
    return ok;
}

// --- Header checks before libsox opens a file ---
// libsox believes the sizes in a header: the .au reader allocates the whole
// header size that the data offset declares (gigabytes from a file of a few
// bytes), and the WAV reader sizes its block buffers from the format chunk.
// A file whose header does not fit inside the file is refused before libsox
// sees it, with the same failure as a file libsox cannot read.

// The whole file, or nothing when it cannot be read or is larger than the
// header checks ever need to look at in one piece.
std::optional<std::uint64_t> FileSize(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0)
        return std::nullopt;
    const long size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

bool ReadAt(std::FILE* f, std::uint64_t at, void* out, std::size_t n) {
    return std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

std::uint32_t Get32(const unsigned char* p, bool bigEndian) {
    return bigEndian ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                           (std::uint32_t{p[2]} << 8) | p[3]
                     : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) |
                           (std::uint32_t{p[1]} << 8) | p[0];
}

std::uint16_t Get16(const unsigned char* p, bool bigEndian) {
    return static_cast<std::uint16_t>(bigEndian ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

bool SunAudioHeaderFits(const std::string& path) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f)
        return false;
    const auto size = FileSize(f.get());
    unsigned char h[kSunHeaderBytes];
    if (!size || *size < kSunHeaderBytes || !ReadAt(f.get(), 0, h, sizeof h))
        return false;
    // ".snd" big-endian as written here; "dns." is the little-endian variant.
    bool bigEndian;
    if (std::memcmp(h, ".snd", 4) == 0)
        bigEndian = true;
    else if (std::memcmp(h, "dns.", 4) == 0)
        bigEndian = false;
    else
        return false;
    const std::uint64_t offset = Get32(h + 4, bigEndian);
    const std::uint64_t dataSize = Get32(h + 8, bigEndian);
    const std::uint32_t rate = Get32(h + 16, bigEndian);
    const std::uint32_t channels = Get32(h + 20, bigEndian);
    if (offset < kSunHeaderBytes || offset > *size)
        return false;
    // All ones: the size was not known when the file was written.
    if (dataSize != kSunUnknownSize && dataSize > *size - offset)
        return false;
    return rate > 0 && channels > 0;
}

bool WavHeaderFits(const std::string& path) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f)
        return false;
    const auto size = FileSize(f.get());
    unsigned char riff[12];
    if (!size || *size < sizeof riff || !ReadAt(f.get(), 0, riff, sizeof riff))
        return false;
    bool bigEndian;
    if (std::memcmp(riff, "RIFF", 4) == 0)
        bigEndian = false;
    else if (std::memcmp(riff, "RIFX", 4) == 0)
        bigEndian = true;
    else
        return false;
    if (std::memcmp(riff + 8, "WAVE", 4) != 0)
        return false;
    // The chunks up to the data: each must lie inside the file, and the
    // format chunk must come first and describe blocks of a sane size.
    bool haveFormat = false;
    for (std::uint64_t at = sizeof riff; at + 8 <= *size;) {
        unsigned char head[8];
        if (!ReadAt(f.get(), at, head, sizeof head))
            return false;
        const std::uint64_t length = Get32(head + 4, bigEndian);
        const std::uint64_t body = at + 8;
        if (std::memcmp(head, "data", 4) == 0)
            return haveFormat; // the samples: libsox reads them as far as they go
        if (length > *size - body)
            return false;
        if (std::memcmp(head, "fmt ", 4) == 0) {
            unsigned char fmt[kWavFormatMax] = {};
            if (length < 16)
                return false;
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof fmt));
            if (!ReadAt(f.get(), body, fmt, n))
                return false;
            const std::uint16_t tag = Get16(fmt, bigEndian);
            const std::uint16_t channels = Get16(fmt + 2, bigEndian);
            const std::uint32_t rate = Get32(fmt + 4, bigEndian);
            const std::uint16_t blockAlign = Get16(fmt + 12, bigEndian);
            if (channels == 0 || rate == 0)
                return false;
            // The ADPCM readers allocate a block of samples per channel from
            // the samples-per-block field: it must fit the block's bytes (at
            // most two samples a byte, plus the header samples).
            if (tag == kWavMsAdpcm || tag == kWavImaAdpcm) {
                if (length < 20 || blockAlign < channels)
                    return false;
                const std::uint32_t perBlock = Get16(fmt + 18, bigEndian);
                if (std::uint64_t{perBlock} * channels > 2u * blockAlign + 2u * channels)
                    return false;
                // MS ADPCM then lists its coefficient pairs, 4 bytes each.
                if (tag == kWavMsAdpcm &&
                    (length < 22 || 22 + 4u * Get16(fmt + 20, bigEndian) > length))
                    return false;
            }
            haveFormat = true;
        }
        at = body + length + (length & 1); // chunks are padded to an even size
    }
    return false; // no data chunk
}

namespace {

// --- GSM 06.10 ---

struct GsmDeleter {
    void operator()(gsm g) const { gsm_destroy(g); }
};
using GsmHandle = std::unique_ptr<std::remove_pointer_t<gsm>, GsmDeleter>;

bool HasGsmMagic(const std::uint8_t* frame) {
    return (frame[0] >> 4) == GSM_MAGIC;
}

// Decodes whole frames, appending 160 samples for each; returns the bytes used.
std::size_t DecodeFrames(gsm g, const std::uint8_t* bytes, std::size_t size,
                         std::vector<std::int16_t>& out, GsmDecodeStats& stats) {
    std::size_t used = 0;
    for (; size - used >= kGsmFrameBytes; used += kGsmFrameBytes) {
        std::array<gsm_byte, kGsmFrameBytes> frame;
        std::copy_n(bytes + used, kGsmFrameBytes, frame.begin());
        const std::size_t at = out.size();
        out.resize(at + kGsmFrameSamples, 0);
        ++stats.frames;
        if (!HasGsmMagic(frame.data()) || gsm_decode(g, frame.data(), out.data() + at) != 0) {
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), 0);
            ++stats.badFrames;
        }
    }
    return used;
}

// Collects the chain's samples into frames and writes each to the .gsm file.
struct GsmSink {
    gsm encoder = nullptr;
    std::FILE* file = nullptr;
    std::array<gsm_signal, kGsmFrameSamples> block{};
    std::size_t filled = 0;
    std::uint64_t samples = 0;
    bool failed = false;

    void WriteBlock() {
        std::array<gsm_byte, kGsmFrameBytes> frame;
        gsm_encode(encoder, block.data(), frame.data());
        if (std::fwrite(frame.data(), 1, frame.size(), file) != frame.size())
            failed = true;
        filled = 0;
    }
};

// libsox's own rounding and clipping from its 32-bit samples to 16 bits.
std::int16_t To16(sox_sample_t s) {
    if (s > SOX_SAMPLE_MAX - (1 << 15))
        return 32767;
    return static_cast<std::int16_t>((s + (1 << 15)) >> 16);
}

// libsox passes the effect's name as argv[0] and our sink as argv[1].
int GsmSinkGetopts(sox_effect_t* effect, int argc, char** argv) {
    if (argc != 2)
        return SOX_EOF;
    *static_cast<GsmSink**>(effect->priv) = reinterpret_cast<GsmSink*>(argv[1]);
    return SOX_SUCCESS;
}

int GsmSinkFlow(sox_effect_t* effect, const sox_sample_t* in, sox_sample_t*, size_t* inCount,
                size_t* outCount) {
    GsmSink& sink = **static_cast<GsmSink**>(effect->priv);
    for (size_t i = 0; i < *inCount; ++i) {
        sink.block[sink.filled++] = To16(in[i]);
        if (sink.filled == kGsmFrameSamples)
            sink.WriteBlock();
    }
    sink.samples += *inCount;
    *outCount = 0;
    return sink.failed ? SOX_EOF : SOX_SUCCESS;
}

const sox_effect_handler_t* GsmSinkHandler() {
    static const sox_effect_handler_t handler = {
        "vestrel_gsm", nullptr, SOX_EFF_MCHAN, GsmSinkGetopts, nullptr,
        GsmSinkFlow,   nullptr, nullptr,       nullptr,        sizeof(GsmSink*)};
    return &handler;
}

} // namespace

bool soxconv(const std::string& wavPath, const std::string& auPath) {
    if (wavPath.empty() || auPath.empty())
        return false;
    std::lock_guard lock(SoxLock());
    SoxFile in(SoxReady() && WavHeaderFits(wavPath)
                   ? sox_open_read(wavPath.c_str(), nullptr, nullptr, "wav")
                   : nullptr);
    if (!in) {
        RemoveFile(auPath);
        return false;
    }
    SoxFile out = OpenAuForWriting(auPath);
    if (!out) {
        RemoveFile(auPath);
        return false;
    }
    char* outputArg = reinterpret_cast<char*>(out.get());
    const bool ok =
        RunChain(in.get(), out->encoding, out->signal, sox_find_effect("output"), outputArg) &&
        in->sox_errno == 0;
    return FinishOutput(std::move(out), auPath, ok);
}

bool toast2gsm(const std::string& auPath) {
    if (auPath.empty())
        return false;
    const std::string gsmPath = auPath + ".gsm";
    std::lock_guard lock(SoxLock());
    SoxFile in(SoxReady() && SunAudioHeaderFits(auPath)
                   ? sox_open_read(auPath.c_str(), nullptr, nullptr, "au")
                   : nullptr);
    GsmHandle encoder(gsm_create());
    std::FILE* file = in && encoder ? std::fopen(gsmPath.c_str(), "wb") : nullptr;
    if (file == nullptr) {
        RemoveFile(gsmPath);
        return false;
    }
    GsmSink sink;
    sink.encoder = encoder.get();
    sink.file = file;
    sox_signalinfo_t target = in->signal;
    target.rate = kSoundRate;
    target.channels = 1;
    target.precision = 16;
    bool ok = RunChain(in.get(), Encoding(SOX_ENCODING_SIGN2, 16), target, GsmSinkHandler(), &sink);
    if (sink.filled > 0) {
        // As toast does, the last frame is completed with silence.
        std::fill(sink.block.begin() + static_cast<std::ptrdiff_t>(sink.filled), sink.block.end(),
                  0);
        sink.WriteBlock();
    }
    ok = ok && !sink.failed && sink.samples > 0 && in->sox_errno == 0;
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        RemoveFile(gsmPath);
    return ok;
}

bool toast2au(const std::string& gsmPath, const std::string& auPath) {
    if (gsmPath.empty() || auPath.empty())
        return false;
    std::FILE* file = std::fopen(gsmPath.c_str(), "rb");
    GsmHandle decoder(gsm_create());
    if (file == nullptr || !decoder) {
        if (file != nullptr)
            std::fclose(file);
        RemoveFile(auPath);
        return false;
    }
    std::lock_guard lock(SoxLock());
    SoxFile out(SoxReady() ? OpenAuForWriting(auPath) : nullptr);
    if (!out) {
        std::fclose(file);
        RemoveFile(auPath);
        return false;
    }

    // Frames are read in blocks; a frame split across two reads is carried over.
    constexpr std::size_t kBlockFrames = 512;
    std::vector<std::uint8_t> bytes(kBlockFrames * kGsmFrameBytes);
    std::vector<std::int16_t> samples;
    std::vector<sox_sample_t> wide;
    GsmDecodeStats stats;
    std::size_t held = 0;
    bool ok = true;
    for (;;) {
        const std::size_t got = std::fread(bytes.data() + held, 1, bytes.size() - held, file);
        held += got;
        samples.clear();
        const std::size_t used = DecodeFrames(decoder.get(), bytes.data(), held, samples, stats);
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(used),
                  bytes.begin() + static_cast<std::ptrdiff_t>(held), bytes.begin());
        held -= used;
        wide.resize(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            wide[i] = sox_sample_t{samples[i]} * 65536;
        if (!wide.empty() && sox_write(out.get(), wide.data(), wide.size()) != wide.size())
            ok = false;
        if (got == 0)
            break;
    }
    if (std::ferror(file))
        ok = false;
    std::fclose(file);
    stats.trailing = held;

    const bool decodedSome = stats.frames > stats.badFrames;
    if (!decodedSome) {
        sox_close(out.release());
        RemoveFile(auPath);
        return false;
    }
    // A damaged file keeps what could be decoded, but the damage is reported.
    const bool written = FinishOutput(std::move(out), auPath, ok);
    return written && stats.badFrames == 0 && stats.trailing == 0;
}

bool soxAu2Wav(const std::string& auPath, const std::string& wavPath) {
    if (auPath.empty() || wavPath.empty())
        return false;
    std::lock_guard lock(SoxLock());
    SoxFile in(SoxReady() && SunAudioHeaderFits(auPath)
                   ? sox_open_read(auPath.c_str(), nullptr, nullptr, "au")
                   : nullptr);
    if (!in) {
        RemoveFile(wavPath);
        return false;
    }
    sox_signalinfo_t signal = in->signal;
    signal.precision = 16;
    signal.length = 0;
    const sox_encodinginfo_t encoding = Encoding(SOX_ENCODING_SIGN2, 16);
    SoxFile out(sox_open_write(wavPath.c_str(), &signal, &encoding, "wav", nullptr, nullptr));
    if (!out) {
        RemoveFile(wavPath);
        return false;
    }
    // Same rate and channels on both sides: the samples go across as they are read.
    std::vector<sox_sample_t> block(8192 * in->signal.channels);
    bool ok = true;
    for (;;) {
        const std::size_t got = sox_read(in.get(), block.data(), block.size());
        if (got == 0)
            break;
        if (sox_write(out.get(), block.data(), got) != got) {
            ok = false;
            break;
        }
    }
    return FinishOutput(std::move(out), wavPath, ok && in->sox_errno == 0);
}

void GsmEncode(const std::int16_t* samples, std::size_t count, std::vector<std::uint8_t>& out) {
    GsmHandle encoder(gsm_create());
    if (!encoder)
        return;
    std::array<gsm_signal, kGsmFrameSamples> block;
    std::array<gsm_byte, kGsmFrameBytes> frame;
    for (std::size_t at = 0; at < count; at += kGsmFrameSamples) {
        const std::size_t n = std::min(kGsmFrameSamples, count - at);
        std::copy_n(samples + at, n, block.begin());
        std::fill(block.begin() + static_cast<std::ptrdiff_t>(n), block.end(), 0);
        gsm_encode(encoder.get(), block.data(), frame.data());
        out.insert(out.end(), frame.begin(), frame.end());
    }
}

GsmDecodeStats GsmDecode(const std::uint8_t* bytes, std::size_t size,
                         std::vector<std::int16_t>& out) {
    GsmDecodeStats stats;
    GsmHandle decoder(gsm_create());
    if (!decoder || bytes == nullptr)
        return stats;
    const std::size_t used = DecodeFrames(decoder.get(), bytes, size, out, stats);
    stats.trailing = size - used;
    return stats;
}
