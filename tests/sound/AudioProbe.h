#pragma once
// The tests' side of the private sound server: a feeder that plays a tone into
// the null sink (which the "mic" source records) and a probe that records what
// is played there. Both run in the test process on Qt Multimedia.
#include <QAudioFormat>
#include <QIODevice>
#include <cstdint>
#include <memory>
#include <vector>

class QAudioSink;
class QAudioSource;

// True when the sound server offers an input and an output.
bool AudioAvailable();

// Plays a sine tone without end until stopped.
class ToneFeeder {
public:
    explicit ToneFeeder(double frequency);
    ~ToneFeeder();
    bool Start();
    void Stop();

private:
    class Generator;
    std::unique_ptr<Generator> m_generator;
    std::unique_ptr<QAudioSink> m_sink;
};

// Records the default input at 8 kHz mono.
class AudioProbe {
public:
    AudioProbe();
    ~AudioProbe();
    bool Start();
    void Stop();
    // Takes what has arrived so far.
    void Poll();
    // The samples recorded since the last Clear.
    const std::vector<std::int16_t>& Samples() const { return m_samples; }
    double Seconds() const { return static_cast<double>(m_samples.size()) / 8000.0; }
    void Clear() { m_samples.clear(); }
    // Waits until the source delivers (the null sink starts slowly).
    bool WaitUntilFlowing();

private:
    std::unique_ptr<QAudioSource> m_source;
    QIODevice* m_input = nullptr;
    std::vector<std::int16_t> m_samples;
};

// Plays `feeder`'s tone into the sink until `probe` hears it at the
// microphone (a loud part of more than a quarter of a second).
bool FeedUntilHeard(ToneFeeder& feeder, AudioProbe& probe, int timeoutMs = 15000);

// The loud part of a recording: the samples from the first to the last one
// above a quarter of the peak.
std::vector<std::int16_t> LoudPart(const std::vector<std::int16_t>& samples);
