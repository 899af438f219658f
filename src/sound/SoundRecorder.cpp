// The recorder and player of the Record Sound window on Qt Multimedia.
#include "sound/SoundRecorder.h"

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
// about one buffer (longer when the input opened only at the press); an input
// that has stopped delivering gets this long before the clip is taken as it is.
constexpr int kDrainLimitMs = 2500;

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

CSoundRecorder::CSoundRecorder() = default;

CSoundRecorder::~CSoundRecorder() {
    StopPlayback();
    CloseInput();
    m_recording = false;
    for (const std::string& path : m_files)
        ::unlink(path.c_str());
    m_files.clear();
}

// The sound server takes a while to start a record stream (a tenth of a
// second here, seconds when it idles), and what is said meanwhile is lost.
// So the input opens with the window and stays open while it is there; its
// samples are thrown away except while the button is held.
bool CSoundRecorder::OpenInput() {
    if (m_source)
        return true;
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    QAudioFormat format = RecordingFormat();
    if (!device.isNull() && !device.isFormatSupported(format)) {
        format = device.preferredFormat();
        format.setSampleFormat(QAudioFormat::Int16);
    }
    if (device.isNull() || !device.isFormatSupported(format))
        return false;
    m_source = std::make_unique<QAudioSource>(device, format);
    m_source->setBufferSize(static_cast<qsizetype>(format.bytesForDuration(kRecordBufferUs)));
    m_input = m_source->start();
    if (m_input == nullptr || m_source->error() != QAudio::NoError) {
        m_source.reset();
        m_input = nullptr;
        return false;
    }
    m_recordFormat = format;
    QObject::connect(m_input, &QIODevice::readyRead, m_source.get(), [this] { TakeInput(); });
    return true;
}

void CSoundRecorder::CloseInput() {
    if (!m_source)
        return;
    m_source->stop();
    m_source.reset();
    m_input = nullptr;
    m_level = 0;
}

void CSoundRecorder::Warm() {
    OpenInput();
}

bool CSoundRecorder::StartRecording() {
    if (m_recording || m_playing)
        StopAll();
    m_captured.clear();
    m_haveCapture = false;
    // An input that has failed since it opened (a microphone unplugged) is
    // opened again.
    if (m_source &&
        (m_source->error() != QAudio::NoError || m_source->state() == QAudio::StoppedState))
        CloseInput();
    if (!OpenInput()) {
        emit warning(kNoMicrophone);
        emit warning(QStringLiteral("Mci Device opened failed!"));
        return false;
    }
    TakeInput(); // what came before the press is not part of the clip
    m_held.start();
    m_recording = true;
    return true;
}

qint64 CSoundRecorder::LimitBytes() const {
    return m_recordFormat.bytesForDuration(static_cast<qint64>(kMaxRecordingSeconds) * 1000000);
}

void CSoundRecorder::TakeInput() {
    if (!m_input)
        return;
    const QByteArray got = m_input->readAll();
    if (!m_recording)
        return;
    const qint64 limit = LimitBytes();
    const qint64 room = limit - m_captured.size();
    m_captured.append(got.constData(), std::max<qint64>(0, std::min<qint64>(room, got.size())));
    MeasureLevel(got);
    if (m_captured.size() >= limit) {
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

// Everything said up to the release belongs to the clip, though the last of
// it is still in the sound server's buffer: read on until the clip is as long
// as the hold, then cut it there.
void CSoundRecorder::FinishCapture(qint64 lateMs) {
    const qint64 heldUs = std::max<qint64>(0, m_held.nsecsElapsed() / 1000 - lateMs * 1000);
    const qint64 wanted = std::min<qint64>(LimitBytes(), m_recordFormat.bytesForDuration(heldUs));
    QElapsedTimer waited;
    waited.start();
    TakeInput();
    while (m_source && m_captured.size() < wanted && waited.elapsed() < kDrainLimitMs &&
           m_source->error() == QAudio::NoError) {
        QThread::msleep(2);
        TakeInput();
    }
    if (m_captured.size() > wanted)
        m_captured.truncate(static_cast<qsizetype>(wanted));
    m_recording = false;
    m_level = 0;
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

void CSoundRecorder::StopAll(qint64 lateMs) {
    if (m_playing)
        StopPlayback();
    if (m_recording)
        FinishCapture(lateMs);
}

void CSoundRecorder::DropRecording(bool playQueued) {
    m_recording = false;
    CloseInput();
    m_captured.clear();
    m_haveCapture = false;
    if (playQueued)
        PlayQueued();
    else
        ClearQueue();
}

void CSoundRecorder::ClearQueue() {
    m_queue.clear();
    m_queueFormat = QAudioFormat();
    m_queuedSounds = 0;
    m_queueOverflow = false;
}

double CSoundRecorder::RecordedSeconds() const {
    const qint64 perSecond = m_recordFormat.bytesForDuration(1000000);
    return perSecond > 0 ? static_cast<double>(m_captured.size()) / static_cast<double>(perSecond)
                         : 0.0;
}

void CSoundRecorder::Remember(const std::string& path) {
    m_files.insert(path);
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

// Refused only for an empty path. A conversion that fails leaves no .wav
// (the chain removes its output), which the player then reports.
bool CSoundRecorder::Decompress(const std::string& path) {
    if (path.empty())
        return false;
    // A damaged file still gives the frames that decode.
    toast2au(path + ".au.gsm", path + ".au");
    soxAu2Wav(path + ".au", path + ".wav");
    Remember(path + ".wav");
    Remember(path + ".au");
    return true;
}

std::optional<WavPcm> CSoundRecorder::Decode(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path + ".au.gsm", error);
    if (!error && size > static_cast<std::uintmax_t>(kMaxSoundBytes)) {
        emit warningLater(QStringLiteral("The sound is too long to be played."));
        return std::nullopt;
    }
    if (!Decompress(path)) {
        emit warningLater(QStringLiteral("file decompression failure"));
        return std::nullopt;
    }
    std::optional<WavPcm> pcm = ReadWavFile(path + ".wav", kMaxPlayBytes);
    if (!pcm || pcm->rate <= 0 || pcm->channels <= 0) {
        QApplication::beep();
        emit warningLater(kNotPlayed);
        return std::nullopt;
    }
    return pcm;
}

QAudioFormat CSoundRecorder::FormatOf(const WavPcm& pcm) {
    QAudioFormat format;
    format.setSampleRate(pcm.rate);
    format.setChannelCount(pcm.channels);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

void CSoundRecorder::Play(const std::string& path) {
    if (path.empty())
        return;
    // Nothing is played into a running recording; a sound that comes while
    // the user speaks waits for the release, decoded now (its files may be
    // gone by then), as long as the waiting sounds stay within
    // kMaxQueuedSeconds. One beyond that is not kept: it stays listed in the
    // window, and the release says so.
    if (m_recording) {
        std::optional<WavPcm> pcm = Decode(path);
        if (!pcm)
            return;
        const QAudioFormat format = FormatOf(*pcm);
        const qint64 queued =
            m_queueFormat.isValid()
                ? m_queueFormat.durationForBytes(static_cast<qint32>(m_queue.size()))
                : 0;
        const qint64 more = format.durationForBytes(static_cast<qint32>(pcm->data.size()));
        if ((m_queueFormat.isValid() && m_queueFormat != format) ||
            queued + more > static_cast<qint64>(kMaxQueuedSeconds) * 1000000) {
            m_queueOverflow = true;
            return;
        }
        m_queueFormat = format;
        m_queue.append(pcm->data.data(), static_cast<qsizetype>(pcm->data.size()));
        ++m_queuedSounds;
        return;
    }
    if (m_playing)
        StopAll();
    std::optional<WavPcm> pcm = Decode(path);
    if (pcm && !StartPlayer(FormatOf(*pcm), QByteArray::fromStdString(pcm->data))) {
        QApplication::beep();
        emit warningLater(kNotPlayed);
    }
}

void CSoundRecorder::PlayQueued() {
    if (m_recording)
        return;
    const bool overflow = m_queueOverflow;
    QByteArray all = std::move(m_queue);
    const QAudioFormat format = m_queueFormat;
    ClearQueue();
    if (!all.isEmpty()) {
        // The waiting sounds are one playback, in the order they came.
        StopPlayback();
        if (!StartPlayer(format, std::move(all))) {
            QApplication::beep();
            emit warningLater(kNotPlayed);
        }
    }
    if (overflow)
        emit infoLater(QStringLiteral("Some sounds that arrived while you were recording were "
                                      "not played. Double-click them in the list to hear "
                                      "them."));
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
