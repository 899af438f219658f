// The recorder and player of the Record Sound window on Qt Multimedia.
#include "sound/SoundRecorder.h"

#include "session/CSession.h"
#include "sound/SoundConvert.h"
#include "sound/WavFile.h"

#include <QApplication>
#include <QAudioDevice>
#include <QAudioSink>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>

#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {
// Recording straight at the rate of the compressed sound leaves the chain no
// resampling to do; the sound server converts from whatever the microphone gives.
QAudioFormat RecordingFormat() {
    QAudioFormat format;
    format.setSampleRate(kSoundRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

// The most PCM a playback holds: kMaxSoundBytes of GSM frames, decoded.
constexpr std::size_t kMaxPlayBytes =
    static_cast<std::size_t>(kMaxSoundBytes) / kGsmFrameBytes * kGsmFrameSamples * 2;

// A small record buffer: a record stream that asks for none is delivered by
// the sound server in blocks of about two seconds, and a release would find
// most of the last block still held there.
constexpr qint64 kRecordBufferUs = 20000;
// At the release the samples up to that moment are still on their way for
// about one buffer; a sound server that has stopped delivering gets this long
// before the recording is taken as it is.
constexpr int kDrainLimitMs = 1000;

const QString kNoMicrophone = QStringLiteral("No microphone could be opened.");
const QString kNotPlayed = QStringLiteral("The sound could not be played.");
} // namespace

// The samples of one playback, handed to the audio output as it asks for them.
class CPcmFeed : public QIODevice {
public:
    CPcmFeed(QByteArray pcm, std::function<void()> onFirst)
        : m_pcm(std::move(pcm)), m_onFirst(std::move(onFirst)) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return m_pcm.size() - m_offset + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = std::min<qint64>(maxSize, m_pcm.size() - m_offset);
        if (n <= 0)
            return 0;
        std::memcpy(data, m_pcm.constData() + m_offset, static_cast<std::size_t>(n));
        m_offset += n;
        if (m_onFirst) {
            auto first = std::move(m_onFirst);
            m_onFirst = nullptr;
            first();
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_pcm;
    qint64 m_offset = 0;
    std::function<void()> m_onFirst;
};

CSoundRecorder::CSoundRecorder(CSession& session) : m_session(session) {}

CSoundRecorder::~CSoundRecorder() {
    StopPlayback();
    StopCapture();
    m_recording = false;
    for (const std::string& path : m_files)
        ::unlink(path.c_str());
    m_files.Clear();
}

bool CSoundRecorder::StartRecording() {
    if (m_recording || m_playing)
        StopAll();
    m_captured.clear();
    m_haveCapture = false;

    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    QAudioFormat format = RecordingFormat();
    if (!device.isNull() && !device.isFormatSupported(format)) {
        format = device.preferredFormat();
        format.setSampleFormat(QAudioFormat::Int16);
    }
    if (!device.isNull() && device.isFormatSupported(format)) {
        m_source = std::make_unique<QAudioSource>(device, format);
        m_source->setBufferSize(static_cast<qsizetype>(format.bytesForDuration(kRecordBufferUs)));
        m_input = m_source->start();
        m_held.start();
        if (m_input == nullptr || m_source->error() != QAudio::NoError) {
            m_source.reset();
            m_input = nullptr;
        }
    }
    if (!m_source) {
        m_session.ShowWarning(kNoMicrophone);
        m_session.ShowWarning(QStringLiteral("Mci Device opened failed!"));
        return false;
    }
    m_recordFormat = format;
    QObject::connect(m_input, &QIODevice::readyRead, m_source.get(), [this] { TakeInput(); });
    m_recording = true;
    return true;
}

qint64 CSoundRecorder::LimitBytes() const {
    return m_recordFormat.bytesForDuration(static_cast<qint64>(kMaxRecordingSeconds) * 1000000);
}

void CSoundRecorder::TakeInput() {
    if (!m_input)
        return;
    const qint64 limit = LimitBytes();
    const QByteArray got = m_input->readAll();
    const qint64 room = limit - m_captured.size();
    const qint64 kept = std::max<qint64>(0, std::min<qint64>(room, got.size()));
    m_captured.append(got.constData(), kept);
    MeasureLevel(got);
    if (m_captured.size() >= limit && m_recording) {
        // Not from inside the input's own signal: the handler may close the input.
        QMetaObject::invokeMethod(
            m_source.get(),
            [this] {
                if (onLimitReached)
                    onLimitReached();
            },
            Qt::QueuedConnection);
    }
}

// The level meter shows the loudest sample of what came last (the capture is
// 16-bit, one or more channels).
void CSoundRecorder::MeasureLevel(const QByteArray& got) {
    if (got.isEmpty())
        return;
    int peak = 0;
    const auto* samples = reinterpret_cast<const std::int16_t*>(got.constData());
    for (qsizetype i = 0; i < got.size() / 2; ++i)
        peak = std::max(peak, std::abs(int{samples[i]}));
    m_level = static_cast<double>(peak) / 32768.0;
}

// Everything said up to this moment belongs to the clip, though the last of
// it is still in the sound server's buffer: read on until the clip is as long
// as the time since the start, then cut it there.
void CSoundRecorder::StopCapture() {
    if (!m_source)
        return;
    const qint64 wanted =
        std::min<qint64>(LimitBytes(), m_recordFormat.bytesForDuration(m_held.nsecsElapsed() / 1000));
    QElapsedTimer waited;
    waited.start();
    TakeInput();
    while (m_captured.size() < wanted && waited.elapsed() < kDrainLimitMs &&
           m_source->error() == QAudio::NoError) {
        QThread::msleep(2);
        TakeInput();
    }
    if (m_captured.size() > wanted)
        m_captured.truncate(static_cast<qsizetype>(wanted));
    m_level = 0;
    m_source->stop();
    m_source.reset();
    m_input = nullptr;
    m_haveCapture = true;
}

void CSoundRecorder::StopPlayback() {
    if (m_sink) {
        m_sink->stop();
        m_sink.reset();
    }
    m_feed.reset();
    m_playing = false;
}

void CSoundRecorder::StopAll() {
    if (m_playing)
        StopPlayback();
    if (m_recording) {
        m_recording = false;
        StopCapture();
    }
}

void CSoundRecorder::Discard() {
    StopAll();
    m_queue.clear();
    m_captured.clear();
    m_haveCapture = false;
}

double CSoundRecorder::RecordedSeconds() const {
    const qint64 perSecond = m_recordFormat.bytesForDuration(1000000);
    return perSecond > 0 ? static_cast<double>(m_captured.size()) / static_cast<double>(perSecond)
                         : 0.0;
}

void CSoundRecorder::Remember(const std::string& path) {
    if (!m_files.Contains(path))
        m_files.PushFront(path);
}

bool CSoundRecorder::StoreRecording(const std::string& path) {
    if (path.empty() || !m_haveCapture)
        return false;
    m_haveCapture = false;
    const bool saved =
        WriteWavFile(path + ".wav", m_recordFormat.sampleRate(), m_recordFormat.channelCount(),
                     m_captured.constData(), static_cast<std::size_t>(m_captured.size()));
    m_captured.clear();
    // Compressing even after a failed save removes an older ".au.gsm" of this
    // name, so it cannot pass for this recording.
    const bool compressed = Compress(path);
    return saved && compressed;
}

bool CSoundRecorder::Compress(const std::string& path) {
    bool ok = soxconv(path + ".wav", path + ".au");
    ok = toast2gsm(path + ".au") && ok;
    Remember(path + ".wav");
    Remember(path + ".au");
    return ok;
}

bool CSoundRecorder::Decompress(const std::string& path) {
    if (path.empty())
        return false;
    // A damaged file still gives the frames that decode; the .wav tells.
    toast2au(path + ".au.gsm", path + ".au");
    const bool ok = soxAu2Wav(path + ".au", path + ".wav");
    Remember(path + ".wav");
    Remember(path + ".au");
    return ok;
}

void CSoundRecorder::Play(const std::string& path) {
    if (path.empty())
        return;
    // Nothing is played into a running recording; a sound that comes while the
    // user speaks waits for the release.
    if (m_recording || !m_queue.empty()) {
        m_queue.push_back(path);
        return;
    }
    if (m_playing)
        StopAll();
    std::error_code error;
    const auto size = std::filesystem::file_size(path + ".au.gsm", error);
    if (!error && size > static_cast<std::uintmax_t>(kMaxSoundBytes)) {
        m_session.ShowWarning(QStringLiteral("The sound is too long to be played."));
        return;
    }
    if (!Decompress(path)) {
        m_session.ShowWarning(QStringLiteral("file decompression failure"));
        return;
    }
    std::optional<WavPcm> pcm = ReadWavFile(path + ".wav", kMaxPlayBytes);
    QAudioFormat format;
    if (pcm) {
        format.setSampleRate(pcm->rate);
        format.setChannelCount(pcm->channels);
        format.setSampleFormat(QAudioFormat::Int16);
    }
    if (!pcm || !StartPlayer(format, QByteArray::fromStdString(pcm->data))) {
        QApplication::beep();
        m_session.ShowWarning(kNotPlayed);
    }
}

void CSoundRecorder::PlayQueued() {
    if (m_recording || m_queue.empty())
        return;
    StopPlayback();
    // The waiting sounds become one playback, in the order they came.
    QAudioFormat format;
    QByteArray all;
    bool failed = false;
    for (const std::string& path : m_queue) {
        std::error_code error;
        const auto size = std::filesystem::file_size(path + ".au.gsm", error);
        if (error || size > static_cast<std::uintmax_t>(kMaxSoundBytes) || !Decompress(path)) {
            failed = true;
            continue;
        }
        std::optional<WavPcm> pcm = ReadWavFile(path + ".wav", kMaxPlayBytes);
        if (!pcm || (format.isValid() && (format.sampleRate() != pcm->rate ||
                                          format.channelCount() != pcm->channels))) {
            failed = true;
            continue;
        }
        if (!format.isValid()) {
            format.setSampleRate(pcm->rate);
            format.setChannelCount(pcm->channels);
            format.setSampleFormat(QAudioFormat::Int16);
        }
        all.append(pcm->data.data(), static_cast<qsizetype>(pcm->data.size()));
    }
    m_queue.clear();
    if (!all.isEmpty() && !StartPlayer(format, std::move(all)))
        failed = true;
    if (failed) {
        QApplication::beep();
        m_session.ShowWarning(kNotPlayed);
    }
}

bool CSoundRecorder::StartPlayer(const QAudioFormat& format, QByteArray pcm) {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull() || !format.isValid())
        return false;
    m_feed = std::make_unique<CPcmFeed>(std::move(pcm), onFirstSample);
    m_feed->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    m_sink = std::make_unique<QAudioSink>(device, format);
    m_sink->start(m_feed.get());
    if (m_sink->error() != QAudio::NoError || m_sink->state() == QAudio::StoppedState) {
        StopPlayback();
        return false;
    }
    m_playing = true;
    return true;
}
