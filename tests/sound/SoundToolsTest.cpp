// The chain's ".au.gsm" files against the real tools: untoast and sox decode what the chain
// writes, the chain decodes what toast writes, and the frames are toast's own, bit for bit.
#include "sound/SoundConvert.h"

#include "SoundFixtures.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr double kTone = 440.0;

void EnsureApp() {
    static int argc = 1;
    static char name[] = "sound_tools_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    static_cast<void>(app);
}

// Runs a tool directly (no shell), its standard output going to `stdoutFile` when given.
bool RunTool(const QString& program, const QStringList& args, const std::string& stdoutFile = {}) {
    EnsureApp();
    QProcess p;
    if (!stdoutFile.empty())
        p.setStandardOutputFile(QString::fromStdString(stdoutFile));
    p.start(program, args);
    const bool ok = p.waitForStarted() && p.waitForFinished(120000) &&
                    p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << ": "
                      << p.readAllStandardError().toStdString();
    return ok;
}

#define REQUIRE_TOOL(name)                                                                         \
    do {                                                                                           \
        if (QStandardPaths::findExecutable(name).isEmpty())                                        \
            GTEST_SKIP() << name << " is not installed (packages sox, libgsm-tools)";              \
    } while (0)

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Two decodings of the same frames that differ only in their mu-law rounding: every sample
// within one mu-law step (a sixteenth of its size, plus the smallest steps near zero).
::testing::AssertionResult WithinOneMuLawStep(const std::vector<std::int16_t>& a,
                                              const std::vector<std::int16_t>& b) {
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << a.size() << " vs " << b.size() << " samples";
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int limit = 64 + std::abs(a[i]) / 16;
        if (std::abs(a[i] - b[i]) > limit)
            return ::testing::AssertionFailure()
                   << "sample " << i << ": " << a[i] << " vs " << b[i];
    }
    return ::testing::AssertionSuccess();
}

// A recording as it would arrive: 44.1 kHz stereo, compressed by the chain.
std::string CompressedTone(const std::string& dir) {
    const std::string p = dir + "/rec";
    if (!WriteWav(p + ".wav", 44100, 2, Tone(44100, 2, 1.3, kTone, 0.5)) ||
        !soxconv(p + ".wav", p + ".au") || !toast2gsm(p + ".au"))
        return {};
    return p + ".au.gsm";
}

TEST(GsmWithTools, UntoastDecodesTheChainsFiles) {
    REQUIRE_TOOL("untoast");
    const std::string dir = ScratchDir("untoast");
    const std::string gsm = CompressedTone(dir);
    ASSERT_FALSE(gsm.empty());
    const std::size_t frames = ReadBytes(gsm).size() / 33;
    // untoast names its output after the input minus ".gsm": a .au, so it writes Sun audio.
    ASSERT_TRUE(RunTool("untoast", {"-c", Q(gsm)}, dir + "/untoast.au"));
    const auto theirs = ReadAu(dir + "/untoast.au");
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->rate, 8000);
    EXPECT_EQ(theirs->samples.size(), frames * 160);
    EXPECT_NEAR(Pitch(theirs->samples, 8000), kTone, kTone * 0.03);

    ASSERT_TRUE(toast2au(gsm, dir + "/ours.au"));
    const auto ours = ReadAu(dir + "/ours.au");
    ASSERT_TRUE(ours);
    EXPECT_TRUE(WithinOneMuLawStep(ours->samples, theirs->samples));
}

TEST(GsmWithTools, SoxDecodesTheChainsFiles) {
    REQUIRE_TOOL("sox");
    const std::string dir = ScratchDir("soxgsm");
    const std::string gsm = CompressedTone(dir);
    ASSERT_FALSE(gsm.empty());
    ASSERT_TRUE(RunTool(
        "sox", {"-t", "gsm", "-r", "8000", "-c", "1", Q(gsm), "-b", "16", Q(dir + "/sox.wav")}));
    const auto wav = ReadWav(dir + "/sox.wav");
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->samples.size(), ReadBytes(gsm).size() / 33 * 160);
    EXPECT_NEAR(Pitch(wav->samples, 8000), kTone, kTone * 0.03);
}

TEST(GsmWithTools, ChainDecodesWhatToastWrites) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("toast");
    const std::string dir = ScratchDir("toast");
    ASSERT_TRUE(RunTool("sox", {"-n", "-r", "8000", "-c", "1", "-e", "mu-law", Q(dir + "/tone.au"),
                                "synth", "1", "sine", "440", "vol", "0.5"}));
    ASSERT_TRUE(RunTool("toast", {"-c", Q(dir + "/tone.au")}, dir + "/tone.au.gsm"));
    ASSERT_EQ(ReadBytes(dir + "/tone.au.gsm").size(), 50u * 33);

    ASSERT_TRUE(toast2au(dir + "/tone.au.gsm", dir + "/back.au"));
    ASSERT_TRUE(soxAu2Wav(dir + "/back.au", dir + "/back.wav"));
    const auto wav = ReadWav(dir + "/back.wav");
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->samples.size(), 8000u);
    EXPECT_NEAR(Pitch(wav->samples, 8000), kTone, kTone * 0.03);
    EXPECT_NEAR(Rms(wav->samples), 0.5 * 32767 / std::sqrt(2.0),
                0.25 * 0.5 * 32767 / std::sqrt(2.0));

    // The chain's .au goes back through toast as well: toast reads it as Sun audio.
    ASSERT_TRUE(RunTool("toast", {"-c", Q(dir + "/back.au")}, dir + "/again.au.gsm"));
    EXPECT_EQ(ReadBytes(dir + "/again.au.gsm").size(), 50u * 33);
}

// Given the same 16-bit samples, the chain's frames are toast's frames, the silence that
// fills the last one included.
TEST(GsmWithTools, FramesAreToastsBitForBit) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("toast");
    const std::string dir = ScratchDir("bitexact");
    const auto tone = Tone(8000, 1, 1, kTone, 0.5);
    std::vector<std::int16_t> samples(tone.begin(), tone.begin() + 8000 - 83);
    std::vector<std::uint8_t> raw(samples.size() * 2);
    std::memcpy(raw.data(), samples.data(), raw.size()); // host order, as toast -l reads
    ASSERT_TRUE(WriteBytes(dir + "/tone.l", raw));
    ASSERT_TRUE(RunTool("toast", {"-l", "-c", Q(dir + "/tone.l")}, dir + "/toast.gsm"));

    ASSERT_TRUE(WriteWav(dir + "/tone.wav", 8000, 1, samples));
    // A 16-bit linear .au carries the samples unchanged into toast2gsm.
    ASSERT_TRUE(
        RunTool("sox", {Q(dir + "/tone.wav"), "-e", "signed", "-b", "16", Q(dir + "/lin.au")}));
    ASSERT_TRUE(toast2gsm(dir + "/lin.au"));
    const auto theirs = ReadBytes(dir + "/toast.gsm");
    EXPECT_EQ(theirs.size(), 50u * 33);
    EXPECT_TRUE(ReadBytes(dir + "/lin.au.gsm") == theirs);

    std::vector<std::uint8_t> ours;
    GsmEncode(samples.data(), samples.size(), ours);
    EXPECT_TRUE(ours == theirs);
}

} // namespace
