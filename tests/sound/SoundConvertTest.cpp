// The conversion chain end to end on tones made in code, and its answers to damaged input.
#include "sound/SoundConvert.h"

#include "SoundFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr double kTone = 440.0;

// 3 per cent: the pitch a listener would still call the same.
void ExpectPitch(const std::vector<std::int16_t>& mono, int rate, const std::string& what) {
    EXPECT_NEAR(Pitch(mono, rate), kTone, kTone * 0.03) << what;
}

// One parameter set of the chain test: samples per second and interleaved channels of the WAV that
// starts the chain.
struct Format {
    int rate;
    int channels;
};

class SoundChain : public ::testing::TestWithParam<Format> {};

// The four converters run in order, each on the file the previous one wrote: .wav, .au, .au.gsm,
// .back.au, .back.wav. A step that fails ends the test through ASSERT_TRUE, since the later ones
// would have no input.
TEST_P(SoundChain, WavToGsmAndBackKeepsTheTone) {
    const Format f = GetParam();
    // The rate and channel count go into the directory name, such as chain_44100_2, so no
    // parameter set finds files left by another.
    const std::string dir =
        ScratchDir("chain_" + std::to_string(f.rate) + "_" + std::to_string(f.channels));
    const std::string p = dir + "/tutor_Sound0";
    const double seconds = 1.5;
    const auto tone = Tone(f.rate, f.channels, seconds, kTone, 0.5);
    ASSERT_TRUE(WriteWav(p + ".wav", f.rate, f.channels, tone));
    // Levels are compared as ratios to this input level, so the limits hold whatever amplitude the
    // tone has.
    const double inputRms = Rms(tone);

    ASSERT_TRUE(soxconv(p + ".wav", p + ".au"));
    const auto au = ReadAu(p + ".au");
    ASSERT_TRUE(au);
    EXPECT_EQ(au->encoding, 1); // mu-law
    EXPECT_EQ(au->rate, 8000);
    EXPECT_EQ(au->channels, 1);
    // 1.5 s at 8000 Hz is 12000 samples. Resampling may round the ends differently for each input
    // rate, hence the slack of 8 samples, which is one millisecond.
    EXPECT_NEAR(static_cast<double>(au->samples.size()), seconds * 8000, 8);
    ExpectPitch(au->samples, 8000, ".au");
    EXPECT_NEAR(Rms(au->samples) / inputRms, 1.0, 0.1) << "level of the .au";

    ASSERT_TRUE(toast2gsm(p + ".au"));
    const auto gsm = ReadBytes(p + ".au.gsm");
    // GSM 06.10 packs 160 samples into 33 bytes, and the division rounds up so that a part frame
    // counts as a whole one: 12000 samples give 75 frames or 2475 bytes, 12001 would give 76
    // frames.
    EXPECT_EQ(gsm.size(), (au->samples.size() + 159) / 160 * 33);
    EXPECT_EQ(FramesWithoutMagic(gsm), 0);

    ASSERT_TRUE(toast2au(p + ".au.gsm", p + ".back.au"));
    const auto back = ReadAu(p + ".back.au");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rate, 8000);
    EXPECT_EQ(back->channels, 1);
    // Decoding yields whole frames, so the count comes from the .gsm and not from the first .au:
    // if that had 11995 samples, 12000 would still come back.
    EXPECT_EQ(back->samples.size(), gsm.size() / 33 * 160);
    ExpectPitch(back->samples, 8000, "decoded .au");
    // GSM is lossy and does not keep the waveform, so the level may move by 30 per cent here,
    // against 10 per cent after the mu-law step.
    EXPECT_NEAR(Rms(back->samples) / inputRms, 1.0, 0.3) << "level after GSM";

    ASSERT_TRUE(soxAu2Wav(p + ".back.au", p + ".back.wav"));
    const auto wav = ReadWav(p + ".back.wav");
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->rate, 8000);
    EXPECT_EQ(wav->channels, 1);
    EXPECT_EQ(wav->samples.size(), back->samples.size());
    ExpectPitch(wav->samples, 8000, "final WAV");
}

// The last argument names each case, for example 44100Hz_2ch. GoogleTest accepts letters, digits
// and underscores there and needs every name to be unique.
INSTANTIATE_TEST_SUITE_P(Recordings, SoundChain,
                         ::testing::Values(Format{8000, 1}, Format{8000, 2}, Format{16000, 1},
                                           Format{16000, 2}, Format{44100, 1}, Format{44100, 2},
                                           Format{48000, 1}, Format{48000, 2}),
                         [](const ::testing::TestParamInfo<Format>& param) {
                             return std::to_string(param.param.rate) + "Hz_" +
                                    std::to_string(param.param.channels) + "ch";
                         });

TEST(SoundChain, StereoIsMixedNotOneChannelPicked) {
    const std::string dir = ScratchDir("mix");
    // The right channel is the left one inverted: a mix is silence, either channel is not.
    ASSERT_TRUE(WriteWav(dir + "/s.wav", 44100, 2, Tone(44100, 2, 1, kTone, 0.5, -1)));
    ASSERT_TRUE(soxconv(dir + "/s.wav", dir + "/s.au"));
    const auto au = ReadAu(dir + "/s.au");
    ASSERT_TRUE(au);
    EXPECT_LT(Rms(au->samples), 100);
}

// Each bad WAV is refused, and a .au left from an earlier recording does not survive to be
// compressed in its place.
TEST(SoundChain, RefusesWavFilesItCannotRead) {
    const std::string dir = ScratchDir("badwav");
    const auto tone = Tone(8000, 1, 0.1, kTone, 0.5);
    // `make` writes the damaged file at the path it is given and returns whether the writing
    // worked, so a failure to set up is not taken for a refusal.
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make;
    };
    const Case cases[] = {
        {"empty file", [](const std::string& p) { return WriteBytes(p, {}); }},
        {"RIFF header only",
         [](const std::string& p) {
             // The tag is followed by a little-endian length of 4, but the file ends where those
             // four bytes would begin.
             return WriteBytes(p, {'R', 'I', 'F', 'F', 4, 0, 0, 0});
         }},
        {"not a RIFF file",
         [](const std::string& p) { return WriteBytes(p, std::vector<std::uint8_t>(300, 0x5A)); }},
        {"unknown codec", [&](const std::string& p) { return WriteWav(p, 8000, 1, tone, 0x7777); }},
        {"no samples", [](const std::string& p) { return WriteWav(p, 8000, 1, {}); }},
        {"missing file", [](const std::string&) { return true; }},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string wav = dir + "/bad" + std::to_string(n) + ".wav";
        // The counter moves on here and not in the line above, so the .wav and the .au of one case
        // share a number.
        const std::string au = dir + "/bad" + std::to_string(n++) + ".au";
        // In this case nothing is written, so soxconv gets a path with no file behind it.
        if (std::string(c.name) != "missing file") {
            ASSERT_TRUE(c.make(wav));
        }
        // The planted file makes the check below mean something: without it, a soxconv that
        // returned early and never touched the output would pass too.
        ASSERT_TRUE(WriteBytes(au, {'s', 't', 'a', 'l', 'e'}));
        EXPECT_FALSE(soxconv(wav, au)) << c.name;
        EXPECT_FALSE(Exists(au)) << c.name << ": a stale .au is left";
        // The .au is gone by now, so this also covers a caller that ignores soxconv's result and
        // goes on: the next step has to fail and leave no .gsm.
        EXPECT_FALSE(toast2gsm(au)) << c.name;
        EXPECT_FALSE(Exists(au + ".gsm")) << c.name;
    }
    EXPECT_FALSE(soxconv("", dir + "/x.au"));
    EXPECT_FALSE(toast2gsm(""));
    EXPECT_FALSE(toast2au("", dir + "/x.au"));
    EXPECT_FALSE(soxAu2Wav(dir + "/missing.au", dir + "/x.wav"));
}

TEST(SoundChain, ConvertsTheWavItCanEvenWhenTheHeaderLies) {
    const std::string dir = ScratchDir("lyingwav");
    const auto tone = Tone(16000, 1, 0.5, kTone, 0.5);
    // The data chunk claims ten times the bytes that follow, or the "unknown" length.
    for (std::uint32_t claimed : {static_cast<std::uint32_t>(tone.size() * 20), 0xFFFFFFFFu}) {
        // The tone is 8000 samples of two bytes, 16000 bytes in all. Twenty times the sample count
        // claims 160000.
        ASSERT_TRUE(WriteWav(dir + "/l.wav", 16000, 1, tone, 1, claimed));
        ASSERT_TRUE(soxconv(dir + "/l.wav", dir + "/l.au")) << claimed;
        const auto au = ReadAu(dir + "/l.au");
        ASSERT_TRUE(au);
        // What counts is the audio present, not the claim: 8000 samples at 16000 Hz become about
        // 4000 at 8000 Hz.
        EXPECT_NEAR(static_cast<double>(au->samples.size()), 4000, 8) << claimed;
        ExpectPitch(au->samples, 8000, "lying WAV");
    }
    // Not PCM but a WAV encoding libsox knows (32-bit float): converted, not refused.
    std::vector<std::int16_t> asFloat;
    // WriteWav takes 16-bit samples, so the four bytes of each float are passed as two of them.
    // The 8000 samples become 16000 halves, and the length of the data chunk comes out right for
    // 32000 bytes.
    for (std::int16_t s : tone) {
        float v = s / 32768.0f;
        std::int16_t halves[2];
        std::memcpy(halves, &v, 4);
        asFloat.insert(asFloat.end(), halves, halves + 2);
    }
    // Format tag 3 is IEEE float in WAV.
    ASSERT_TRUE(WriteWav(dir + "/f.wav", 16000, 1, asFloat, 3));
    // A float WAV's header says 16 bits per sample here; fix it to 32 and the block sizes.
    auto bytes = ReadBytes(dir + "/f.wav");
    // Offset 34 holds the bits per sample and offset 32 the bytes per block. Writing the low byte
    // is enough, because the old values 16 and 2 leave the high bytes at zero.
    bytes[34] = 32;
    bytes[32] = 4;
    const std::uint32_t byteRate = 16000 * 4;
    // Offset 28 is the byte rate, 64000 here. The copy uses the byte order of the machine, which
    // matches the file on a little-endian one.
    std::memcpy(bytes.data() + 28, &byteRate, 4);
    ASSERT_TRUE(WriteBytes(dir + "/f.wav", bytes));
    ASSERT_TRUE(soxconv(dir + "/f.wav", dir + "/f.au"));
    const auto au = ReadAu(dir + "/f.au");
    ASSERT_TRUE(au);
    ExpectPitch(au->samples, 8000, "float WAV");
}

// Damaged ".au.gsm" files: what can be decoded is, nothing is read past the end, and the
// result says the file was not whole.
TEST(SoundChain, DamagedGsmFilesDecodeWhatTheyHold) {
    const std::string dir = ScratchDir("badgsm");
    std::vector<std::uint8_t> good;
    const auto tone = Tone(8000, 1, 0.06, kTone, 0.5); // 480 samples: 3 frames
    GsmEncode(tone.data(), tone.size(), good);
    ASSERT_EQ(good.size(), 99u);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool written; // a .au comes out
        // What GsmDecode puts out, also where no .au is written: three frames without the magic
        // still count as 480 samples.
        std::size_t samples;
        std::size_t bad;
        // Bytes left over after the last whole frame of 33.
        std::size_t trailing;
    };
    std::vector<std::uint8_t> brokenMiddle = good;
    // Byte 33 opens the second frame. Its high four bits carry the GSM magic 0xD; they become 3
    // while the low four, which belong to the sound data, stay.
    brokenMiddle[33] = static_cast<std::uint8_t>((brokenMiddle[33] & 0x0F) | 0x30);
    // One whole frame and 17 bytes of the next, so 160 samples and 17 trailing.
    std::vector<std::uint8_t> fifty(good.begin(), good.begin() + 50);
    const Case cases[] = {
        {"empty", {}, false, 0, 0, 0},
        {"50 bytes", fifty, true, 160, 0, 17},
        {"a frame without the magic", brokenMiddle, true, 480, 1, 0},
        {"no frame has the magic", std::vector<std::uint8_t>(99, 0), false, 480, 3, 0},
        {"shorter than a frame", std::vector<std::uint8_t>(good.begin(), good.begin() + 32), false,
         0, 0, 32},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The decoder on memory, given exactly the file's bytes.
        std::vector<std::int16_t> samples;
        const auto heap = std::make_unique<std::uint8_t[]>(c.bytes.size() + 1);
        std::copy(c.bytes.begin(), c.bytes.end(), heap.get());
        const GsmDecodeStats stats = GsmDecode(heap.get(), c.bytes.size(), samples);
        EXPECT_EQ(samples.size(), c.samples) << c.name;
        EXPECT_EQ(stats.badFrames, c.bad) << c.name;
        EXPECT_EQ(stats.trailing, c.trailing) << c.name;

        const std::string gsm = dir + "/d" + std::to_string(n) + ".au.gsm";
        const std::string au = dir + "/d" + std::to_string(n++) + ".au";
        ASSERT_TRUE(WriteBytes(gsm, c.bytes));
        ASSERT_TRUE(WriteBytes(au, {'s', 't', 'a', 'l', 'e'}));
        // False in every case, even where a .au is written: the result tells whether the input was
        // whole, not whether there is output.
        EXPECT_FALSE(toast2au(gsm, au)) << c.name;
        const auto decoded = ReadAu(au);
        // Five stale bytes are no Sun audio file, so a value here means a new .au was written. The
        // next check adds that the stale file is removed when nothing could be decoded.
        EXPECT_EQ(decoded.has_value(), c.written) << c.name;
        EXPECT_EQ(Exists(au), c.written) << c.name;
        if (decoded && c.written) {
            EXPECT_EQ(decoded->samples.size(), c.samples) << c.name;
        }
    }

    // The frame without the magic is 20 ms of silence; its neighbours are sound.
    std::vector<std::int16_t> samples;
    GsmDecode(brokenMiddle.data(), brokenMiddle.size(), samples);
    ASSERT_EQ(samples.size(), 480u);
    // Samples 160 to 319 are the second frame, and the silence must be exact. The check after it
    // shows that the decoder picks the tone up again in the third frame.
    EXPECT_EQ(Rms({samples.begin() + 160, samples.begin() + 320}), 0);
    EXPECT_GT(Rms({samples.begin() + 320, samples.end()}), 1000);
    EXPECT_FALSE(toast2au(dir + "/missing.au.gsm", dir + "/m.au"));
}

TEST(SoundChain, GsmEncodeFillsTheLastFrameWithSilence) {
    const auto tone = Tone(8000, 1, 0.1, kTone, 0.5); // 800 samples: 5 whole frames
    std::vector<std::uint8_t> whole, longer;
    GsmEncode(tone.data(), tone.size(), whole);
    auto padded = tone;
    // One extra zero sample makes 801, which forces a sixth frame of which 159 samples are the
    // encoder's own filling.
    padded.resize(tone.size() + 1, 0);
    GsmEncode(padded.data(), padded.size(), longer);
    ASSERT_EQ(whole.size(), 5u * 33);
    ASSERT_EQ(longer.size(), 6u * 33);
    // The first five frames must be the same bytes. That holds only if each GsmEncode call starts
    // with a fresh encoder state and the extra sample does not reach back into earlier frames.
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), longer.begin()));
    std::vector<std::int16_t> back;
    GsmDecode(longer.data(), longer.size(), back);
    // The filling comes back as samples: six frames give 960, and the original length of 801 is
    // not recorded anywhere in the frames.
    EXPECT_EQ(back.size(), 960u);
}

// Captures what is written to file descriptor 2 while `run` runs.
std::string Stderr(const std::function<void()>& run) {
    // Text still buffered from before would otherwise land in the capture file and be blamed on
    // `run`.
    std::fflush(stderr);
    char name[] = "/tmp/vestrel_stderr_XXXXXX";
    // mkstemp writes the final name into the array, which is why it is not a pointer to a literal.
    const int file = ::mkstemp(name);
    // Keeps the real stderr open under another number so that it can be put back. Redirecting the
    // descriptor itself also catches output from C libraries that bypass C++ streams.
    const int saved = ::dup(2);
    ::dup2(file, 2);
    run();
    // Has to come before descriptor 2 is restored, or text buffered during `run` would go to the
    // real stderr and be missed.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string text;
    char buf[256];
    ::lseek(file, 0, SEEK_SET);
    // Descriptor 2 was a duplicate and shared this file's offset, so reading works only after the
    // seek back to the start. The loop ends on 0 at the end of the file or on a negative error
    // result.
    for (ssize_t n; (n = ::read(file, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(file);
    ::unlink(name);
    return text;
}

TEST(SoundChain, FailuresAndWarningsStayOffStderr) {
    const std::string dir = ScratchDir("quiet");
    const auto tone = Tone(8000, 1, 0.2, kTone, 0.5);
    // 0.2 s is 1600 samples or 3200 bytes, far short of the million claimed.
    ASSERT_TRUE(WriteWav(dir + "/lie.wav", 8000, 1, tone, 1, 1000000)); // "premature EOF"
    ASSERT_TRUE(WriteWav(dir + "/codec.wav", 8000, 1, tone, 0x7777));
    ASSERT_TRUE(WriteBytes(dir + "/junk.wav", std::vector<std::uint8_t>(100, 1)));
    ASSERT_TRUE(WriteBytes(dir + "/junk.au", std::vector<std::uint8_t>(100, 1)));
    // The results are ignored on purpose, as other tests check them; here only the silence counts.
    const std::string text = Stderr([&] {
        soxconv(dir + "/lie.wav", dir + "/1.au");
        soxconv(dir + "/codec.wav", dir + "/2.au");
        soxconv(dir + "/junk.wav", dir + "/3.au");
        soxconv(dir + "/missing.wav", dir + "/4.au");
        toast2gsm(dir + "/junk.au");
        soxAu2Wav(dir + "/junk.au", dir + "/5.wav");
        // Uses the 1.au made by the first call, so the order matters: the input is good and the
        // missing output directory is what fails.
        soxAu2Wav(dir + "/1.au", dir + "/no/such/dir.wav");
    });
    EXPECT_EQ(text, "");
}

// libsox is set up on first use from whichever thread comes first; the chain's answers do not
// depend on how threads meet in it.
TEST(SoundChain, ConcurrentConversionsGiveTheSerialResult) {
    const std::string dir = ScratchDir("threads");
    constexpr int kThreads = 6;
    // Each thread gets its own pitch, 300 to 550 Hz in steps of 50, so data mixed up between
    // threads would change the bytes compared below.
    for (int t = 0; t < kThreads; ++t)
        ASSERT_TRUE(WriteWav(dir + "/t" + std::to_string(t) + ".wav", 44100, 2,
                             Tone(44100, 2, 0.5, 300.0 + 50 * t, 0.4)));
    // The tag keeps the two runs apart: t0.wav becomes t0p.au in the threads and t0s.au in the
    // serial run. The chain stops at the first step that fails.
    auto chain = [&](int t, const std::string& tag) {
        const std::string p = dir + "/t" + std::to_string(t);
        return soxconv(p + ".wav", p + tag + ".au") && toast2gsm(p + tag + ".au") &&
               toast2au(p + tag + ".au.gsm", p + tag + ".back.au") &&
               soxAu2Wav(p + tag + ".back.au", p + tag + ".back.wav");
    };
    // Each thread writes its own element and the array is read after the joins, so no lock is
    // needed.
    bool ok[kThreads] = {};
    {
        std::vector<std::thread> threads;
        // `t` is captured by value because the loop goes on changing it while the threads run.
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] { ok[t] = chain(t, "p"); });
        for (auto& th : threads)
            th.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_TRUE(ok[t]) << t;
        // The serial run comes second. Done first, it would set libsox up before the threads could
        // meet in that step.
        ASSERT_TRUE(chain(t, "s")) << t;
        const std::string p = dir + "/t" + std::to_string(t);
        // Whole files are compared rather than pitch or length, so a single differing byte fails.
        EXPECT_EQ(ReadBytes(p + "p.au.gsm"), ReadBytes(p + "s.au.gsm")) << t;
        EXPECT_EQ(ReadBytes(p + "p.back.wav"), ReadBytes(p + "s.back.wav")) << t;
    }
}

} // namespace

// Headers whose sizes do not fit the file are refused before libsox reads them: its readers
// allocate what a header declares.
namespace {
// Most significant byte first, as Sun audio headers want it: 0x80000000 is stored as 80 00 00 00.
// The vector must already reach `at` + 4 bytes, as nothing here makes it grow.
void Put32Be(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A 44-byte Sun audio file: the 24-byte header, then 20 mu-law samples.
std::vector<std::uint8_t> SunFile(std::uint32_t offset, std::uint32_t size,
                                  std::uint32_t channels = 1, std::uint32_t rate = 8000) {
    // 0x7F is a zero sample in mu-law, so the sound part is silence. The file stays 44 bytes long
    // whatever `offset` and `size` claim, and the cases below rest on that.
    std::vector<std::uint8_t> b(44, 0x7F);
    std::memcpy(b.data(), ".snd", 4);
    Put32Be(b, 4, offset);
    Put32Be(b, 8, size);
    Put32Be(b, 12, 1); // mu-law
    Put32Be(b, 16, rate);
    Put32Be(b, 20, channels);
    return b;
}

void Put16Le(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The mirror of Put32Be, for WAV fields: 256 is stored as 00 01 00 00.
void Put32Le(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An IMA ADPCM WAV with the given block layout and 256 bytes of data.
std::vector<std::uint8_t> AdpcmWav(std::uint16_t channels, std::uint16_t blockAlign,
                                   std::uint16_t perBlock) {
    // RIFF header, format chunk header, format body, data chunk header and data: 304 bytes.
    std::vector<std::uint8_t> b(12 + 8 + 20 + 8 + 256, 0);
    std::memcpy(b.data(), "RIFF", 4);
    // The RIFF length leaves out the tag and itself, so it is 296.
    Put32Le(b, 4, static_cast<std::uint32_t>(b.size() - 8));
    std::memcpy(b.data() + 8, "WAVEfmt ", 8);
    // The format body is 20 bytes: the usual 16, a two-byte extension size and the two-byte
    // extension.
    Put32Le(b, 16, 20);
    Put16Le(b, 20, kWavImaAdpcm);
    Put16Le(b, 22, channels);
    Put32Le(b, 24, 8000);
    Put32Le(b, 28, 4000);
    Put16Le(b, 32, blockAlign);
    Put16Le(b, 34, 4);
    // The extension is two bytes long and holds the samples per block that follow.
    Put16Le(b, 36, 2);
    Put16Le(b, 38, perBlock);
    std::memcpy(b.data() + 40, "data", 4);
    Put32Le(b, 44, 256);
    return b;
}
} // namespace

TEST(SoundChain, RefusesSunAudioHeadersThatDoNotFitTheFile) {
    const std::string dir = ScratchDir("badau");
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool fits;
    };
    // The limits are tried from both sides: 24 + 20 reaches byte 44 and fits, 24 + 21 does not; an
    // offset of 44 fits, 45 does not. An unknown size excuses the size alone, so the offset is
    // still checked.
    const Case cases[] = {
        {"whole and sound", SunFile(24, 20), true},
        {"size not known", SunFile(24, kSunUnknownSize), true},
        {"offset at the end of the file", SunFile(44, 0), true},
        {"2 GiB data offset", SunFile(0x80000000u, 20), false},
        {"4 GiB data offset", SunFile(0xFFFFFFF0u, kSunUnknownSize), false},
        {"offset past the end by one", SunFile(45, kSunUnknownSize), false},
        {"offset inside the header", SunFile(8, 20), false},
        {"data larger than the file", SunFile(24, 21), false},
        {"no channels", SunFile(24, 20, 0), false},
        {"no rate", SunFile(24, 20, 1, 0), false},
        {"header cut short",
         [] {
             auto b = SunFile(24, 20);
             // Twenty bytes end just before the channel count at offset 20.
             b.resize(20);
             return b;
         }(),
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string au = dir + "/s" + std::to_string(n++) + ".au";
        ASSERT_TRUE(WriteBytes(au, c.bytes));
        EXPECT_EQ(SunAudioHeaderFits(au), c.fits) << c.name;
        // Headers that fit need no refusal check. For the others, both readers of .au files must
        // refuse, not only the header check.
        if (c.fits)
            continue;
        ASSERT_TRUE(WriteBytes(au + ".wav", {'s', 't', 'a', 'l', 'e'}));
        EXPECT_FALSE(soxAu2Wav(au, au + ".wav")) << c.name;
        EXPECT_FALSE(Exists(au + ".wav")) << c.name << ": a stale .wav is left";
        EXPECT_FALSE(toast2gsm(au)) << c.name;
        EXPECT_FALSE(Exists(au + ".gsm")) << c.name;
    }
    // A sound file with an "unknown" size still converts.
    ASSERT_TRUE(WriteBytes(dir + "/ok.au", SunFile(24, kSunUnknownSize)));
    EXPECT_TRUE(soxAu2Wav(dir + "/ok.au", dir + "/ok.wav"));
}

TEST(SoundChain, RefusesWavHeadersThatDoNotFitTheFile) {
    const std::string dir = ScratchDir("badwavheader");
    const auto tone = Tone(8000, 1, 0.1, kTone, 0.5);
    ASSERT_TRUE(WriteWav(dir + "/pcm.wav", 8000, 1, tone));
    const auto pcm = ReadBytes(dir + "/pcm.wav");
    // `length` is what the extra chunk claims, while two bytes of content are really there. The
    // RIFF length keeps its old value, ten too small, and the case with length 2 must be accepted
    // all the same.
    auto withChunkFirst = [&](std::uint32_t length) {
        // An extra chunk between the RIFF header and the format chunk.
        std::vector<std::uint8_t> b(pcm.size() + 10, 0);
        std::copy_n(pcm.begin(), 12, b.begin());
        std::memcpy(b.data() + 12, "JUNK", 4);
        Put32Le(b, 16, length);
        // The rest of the file moves from offset 12 to 22: eight bytes of chunk header and two of
        // content. With length 2 a reader that skips the chunk lands exactly on the format chunk.
        std::copy(pcm.begin() + 12, pcm.end(), b.begin() + 22);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool fits;
    };
    // A mono block of 256 bytes holds 505 samples: a four-byte header with the first one, then 252
    // bytes of two samples each. 65535 cannot fit, nor can 600 channels share 256 bytes.
    const Case cases[] = {
        {"plain PCM", pcm, true},
        {"a small chunk before the format", withChunkFirst(2), true},
        {"a chunk running past the end", withChunkFirst(0x7FFFFFF0u), false},
        {"consistent ADPCM blocks", AdpcmWav(1, 256, 505), true},
        {"ADPCM blocks of 65535 samples", AdpcmWav(1, 256, 65535), false},
        {"ADPCM with more channels than block bytes", AdpcmWav(600, 256, 2), false},
        {"data before the format",
         [&] {
             auto b = AdpcmWav(1, 256, 505);
             // Renames the format chunk, so a data chunk of 20 bytes is met before any format is
             // known.
             std::memcpy(b.data() + 12, "data", 4);
             return b;
         }(),
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string wav = dir + "/w" + std::to_string(n++) + ".wav";
        ASSERT_TRUE(WriteBytes(wav, c.bytes));
        EXPECT_EQ(WavHeaderFits(wav), c.fits) << c.name;
        if (c.fits)
            continue;
        ASSERT_TRUE(WriteBytes(wav + ".au", {'s', 't', 'a', 'l', 'e'}));
        EXPECT_FALSE(soxconv(wav, wav + ".au")) << c.name;
        EXPECT_FALSE(Exists(wav + ".au")) << c.name << ": a stale .au is left";
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// The 44-byte file with a 2 GiB data offset, in a child whose address space is capped a little
// above what it uses already: libsox reading that header would need 2 GiB and end the process.
TEST(SoundChain, HugeSunOffsetIsRefusedWithoutAllocating) {
    const std::string dir = ScratchDir("hugeau");
    const std::string au = dir + "/huge.au";
    // The size is marked unknown, which leaves the offset as the reason to refuse.
    ASSERT_TRUE(WriteBytes(au, SunFile(0x80000000u, kSunUnknownSize)));
    // The limit, and a possible exit from inside libsox, then affect the child and not the test
    // run.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first number in statm is the size of the address space in pages.
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1)
            ::_exit(3);
        std::fclose(statm);
        // Present use, counted in pages of 4096 bytes, plus 256 MiB: room for ordinary work but
        // not for an allocation of 2 GiB.
        const rlim_t cap = static_cast<rlim_t>(pages) * 4096 + (256u << 20);
        const rlimit limit{cap, cap};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(3);
        // toast2gsm runs only if soxAu2Wav refused, so exit code 0 means that both did. `_exit`
        // leaves without running the exit handlers and buffer flushes copied from the parent.
        const bool converted = soxAu2Wav(au, dir + "/huge.wav") || toast2gsm(au);
        ::_exit(converted ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False if a signal ended the child, in which case there is no exit code to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: converted, 2: ended by libsox, 3: no cap";
}
#endif
