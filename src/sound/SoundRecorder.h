#pragma once
// CSoundRecorder: the push-to-talk recorder and the player of the Record Sound
// window, on Qt Multimedia (the platform's sound server). A recording is held
// in memory as 16-bit PCM until StoreRecording writes it to "<path>.wav" and
// compresses it; playback decompresses "<path>.au.gsm" and plays the .wav.
// Every .wav and .au made is deleted when the recorder goes away. What it
// must tell the user it hands to its owner by signals.
#include <QAudioFormat>
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

class QAudioSink;
class QAudioSource;
class QIODevice;
class CPcmFeed;
struct WavPcm;

// Recordings stop capturing at this length (a received sound is refused above
// kMaxSoundBytes, which holds a little more than this once compressed).
inline constexpr int kMaxRecordingSeconds = 600;
// The largest ".au.gsm" played or accepted from the network: a little over ten
// minutes of GSM 06.10 at 1650 bytes a second.
inline constexpr std::int32_t kMaxSoundBytes = 1 << 20;
// Sounds that arrive during a recording wait for the release up to this total
// length; one that does not fit is not kept for it (it stays listed).
inline constexpr int kMaxQueuedSeconds = 60;

class CSoundRecorder : public QObject {
    Q_OBJECT
public:
    CSoundRecorder();
    ~CSoundRecorder() override;
    CSoundRecorder(const CSoundRecorder&) = delete;
    CSoundRecorder& operator=(const CSoundRecorder&) = delete;

    // Opens the input ahead of a recording, so the first words are not lost
    // to its start; nothing is kept until StartRecording. Quiet on failure.
    void Warm();
    // Stops what runs and starts capturing from the default input; false (after
    // its warnings) when no microphone could be opened.
    bool StartRecording();
    // Stops the playback and the capture, which takes everything said up to
    // `lateMs` ago (when the user let go). What was captured stays for
    // StoreRecording; sounds queued during the recording stay queued.
    void StopAll(qint64 lateMs = 0);
    // Ends a recording without keeping it and closes the input; a playback
    // goes on, and the sounds queued during the recording play (or are
    // dropped with `playQueued` false).
    void DropRecording(bool playQueued);
    // Writes the captured sound to path + ".wav" and compresses it; false when
    // there was nothing to store or a step failed.
    bool StoreRecording(const std::string& path);
    // Plays path + ".au.gsm". During a recording the sound is queued and plays
    // after it (PlayQueued), so the recording keeps everything the user says.
    void Play(const std::string& path);
    // Plays the sounds queued during the last recording, one after the other.
    void PlayQueued();

    bool Recording() const { return m_recording; }
    // Test seam: a playback runs.
    bool Playing() const { return m_playing; }
    // The full path is a .wav or .au this recorder made.
    bool Made(const std::string& path) const { return m_files.contains(path); }
    // Test seam: how many sounds wait for the end of the recording.
    int QueuedSounds() const { return m_queuedSounds; }
    // Seconds captured by the running or last recording.
    double RecordedSeconds() const;
    // The loudest sample of the latest input, 0 to 1 (0 when not recording).
    double InputLevel() const { return m_level; }
    // Called when the first sample of a playback is handed to the audio output
    // (for the benchmark and the tests).
    std::function<void()> onFirstSample;
    // Called when the capture reaches kMaxRecordingSeconds.
    std::function<void()> onLimitReached;

signals:
    // A message box to show now; the recorder goes on once it is closed.
    void warning(const QString& text);
    // Message boxes to show without waiting for them (the player's failures
    // come from the event loop, possibly in the middle of other boxes).
    void warningLater(const QString& text);
    void infoLater(const QString& text);

private:
    // "<path>.wav" to "<path>.au.gsm", and back.
    bool Compress(const std::string& path);
    bool Decompress(const std::string& path);
    bool OpenInput();
    void CloseInput();
    void TakeInput();
    qint64 LimitBytes() const;
    void MeasureLevel(const QByteArray& got);
    void FinishCapture(qint64 lateMs);
    void ClearQueue();
    void StopPlayback();
    // The PCM of path + ".au.gsm", after the warnings when it cannot be had.
    std::optional<WavPcm> Decode(const std::string& path);
    static QAudioFormat FormatOf(const WavPcm& pcm);
    // Starts the player on PCM data; false after a warning when it cannot.
    bool StartPlayer(const QAudioFormat& format, QByteArray pcm);
    void Remember(const std::string& path);

    bool m_recording = false;
    bool m_playing = false;
    std::unordered_set<std::string> m_files;
    std::unique_ptr<QAudioSource> m_source;
    QIODevice* m_input = nullptr; // owned by m_source
    QAudioFormat m_recordFormat;
    QByteArray m_captured;
    bool m_haveCapture = false; // a stopped recording waits for StoreRecording
    QElapsedTimer m_held;       // since the recording started
    double m_level = 0;
    // The feed outlives the sink that reads it.
    std::unique_ptr<CPcmFeed> m_feed;
    std::unique_ptr<QAudioSink> m_sink;
    // The sounds waiting for the end of a recording, decoded and joined.
    QByteArray m_queue;
    QAudioFormat m_queueFormat;
    int m_queuedSounds = 0;
    bool m_queueOverflow = false;
};
