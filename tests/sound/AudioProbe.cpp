// Tone feeder and recording probe on the private sound server.
#include "AudioProbe.h"

#include "support/TestHelpers.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QAudioSource>
#include <QMediaDevices>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
// The sink and the source both open with this format; the 8000s and the two bytes per sample used
// below depend on it.
QAudioFormat Mono8k() {
    QAudioFormat f;
    f.setSampleRate(8000);
    f.setChannelCount(1);
    f.setSampleFormat(QAudioFormat::Int16);
    return f;
}
} // namespace

bool AudioAvailable() {
    return !QMediaDevices::audioInputs().isEmpty() && !QMediaDevices::audioOutputs().isEmpty();
}

class ToneFeeder::Generator : public QIODevice {
public:
    // Phase advance per sample in radians: 440 Hz gives about 0.346, or some 18 samples per cycle.
    explicit Generator(double frequency) : m_step(2 * std::numbers::pi * frequency / 8000.0) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return 1 << 16; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // Whole samples only: an odd maxSize leaves its last byte unfilled and uncounted.
        const qint64 n = maxSize / 2;
        auto* out = reinterpret_cast<std::int16_t*>(data);
        // m_index runs on across reads, so the sine has no phase jump where one block meets the
        // next.
        for (qint64 i = 0; i < n; ++i)
            out[i] = static_cast<std::int16_t>(12000 * std::sin(m_step * double(m_index++)));
        return n * 2;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    double m_step;
    std::uint64_t m_index = 0;
};

ToneFeeder::ToneFeeder(double frequency) : m_generator(std::make_unique<Generator>(frequency)) {}

ToneFeeder::~ToneFeeder() {
    Stop();
}

bool ToneFeeder::Start() {
    m_generator->open(QIODevice::ReadOnly);
    m_sink = std::make_unique<QAudioSink>(QMediaDevices::defaultAudioOutput(), Mono8k());
    m_sink->start(m_generator.get());
    return m_sink->error() == QAudio::NoError;
}

// Does nothing without a sink, so the destructor can follow an explicit Stop().
void ToneFeeder::Stop() {
    if (m_sink)
        m_sink->stop();
    m_sink.reset();
}

AudioProbe::AudioProbe() = default;

AudioProbe::~AudioProbe() {
    Stop();
}

bool AudioProbe::Start() {
    m_source = std::make_unique<QAudioSource>(QMediaDevices::defaultAudioInput(), Mono8k());
    m_input = m_source->start();
    if (!m_input)
        return false;
    // With the source as context, the connection ends when Stop() destroys it, so the lambda
    // cannot run on a dead probe.
    QObject::connect(m_input, &QIODevice::readyRead, m_source.get(), [this] { Poll(); });
    return true;
}

void AudioProbe::Stop() {
    if (m_source)
        m_source->stop();
    m_source.reset();
    // The device belongs to the source just destroyed; null makes a later Poll() return early.
    m_input = nullptr;
}

void AudioProbe::Poll() {
    if (!m_input)
        return;
    const QByteArray got = m_input->readAll();
    const auto* s = reinterpret_cast<const std::int16_t*>(got.constData());
    m_samples.insert(m_samples.end(), s, s + got.size() / 2);
}

bool AudioProbe::WaitUntilFlowing() {
    // The null sink renders in two-second blocks until a client asks for less,
    // so the first samples may take that long.
    return waitFor(
        [this] {
            Poll();
            // 1600 samples are 0.2 s.
            return m_samples.size() >= 1600;
        },
        15000);
}

std::vector<std::int16_t> LoudPart(const std::vector<std::int16_t>& samples) {
    int peak = 0;
    for (std::int16_t s : samples)
        peak = std::max(peak, std::abs(int{s}));
    // The floor of 200 keeps faint noise from counting as loud: a peak of 12000 gives 3000, a peak
    // of 400 gives 200.
    const int threshold = std::max(peak / 4, 200);
    auto loud = [&](std::int16_t s) { return std::abs(int{s}) > threshold; };
    auto first = std::find_if(samples.begin(), samples.end(), loud);
    // base() points one past the last loud sample: loud at 3 and 7 yields [3, 8), quiet ones
    // between included. With none loud, first is end() and last is begin(), hence the empty
    // result.
    auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    if (first >= last)
        return {};
    return {first, last};
}

// The probe must already be started. Earlier samples count too, as nothing is cleared, and the
// feeder is left playing even after a timeout.
bool FeedUntilHeard(ToneFeeder& feeder, AudioProbe& probe, int timeoutMs) {
    return feeder.Start() && waitFor(
                                 [&] {
                                     probe.Poll();
                                     return LoudPart(probe.Samples()).size() > 2000;
                                 },
                                 timeoutMs);
}
