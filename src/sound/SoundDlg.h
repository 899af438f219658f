#pragma once
// The Record Sound window (dialog 153): the sounds of the current chat or
// draft, and the push-to-talk button. The object lives for the whole run and
// owns the recorder and player; its window comes and goes. It knows nothing of
// the chat or the draft: it shows what it is given and tells, by its signals,
// what the user did.
#include "app/OwnedWindow.h"
#include "sound/SoundRecorder.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <functional>
#include <string>

class QDialog;
class QLabel;
class QListWidget;
class QProgressBar;
class QTimer;

// The push-to-talk button has no ID of its own in the window's template; this
// one lets tests and automation find it.
inline constexpr int kPushToTalkId = 1156;
inline constexpr int kPushToTalkSize = 48;
// The clip's length and the level meter shown while recording.
inline constexpr int kClipLengthId = 1157;
inline constexpr int kInputLevelId = 1158;

// Held down with the left mouse button, or with the space bar while it has the
// focus, it records; letting go (anywhere, whichever window has the focus by
// then) ends the recording.
class CTalkButton : public QAbstractButton {
public:
    explicit CTalkButton(QWidget* parent);
    // onPress returns false when nothing is being recorded.
    std::function<bool()> onPress;
    std::function<void()> onRelease;
    void SetImage(const QImage* image);
    // Test seam: the button is held down (a recording runs).
    bool IsHeld() const { return m_held != HeldBy::None; }
    // How long before the last release reached the button the key went up.
    qint64 LateMs() const { return m_lateMs; }
    QSize sizeHint() const override { return {kPushToTalkSize, kPushToTalkSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class HeldBy { None, Mouse, Key };
    void Press(HeldBy how);
    void Release();
    const QImage* m_image = nullptr;
    HeldBy m_held = HeldBy::None;
    qint64 m_lateMs = 0;
};

class CSoundDlg : public QObject {
    Q_OBJECT
public:
    CSoundDlg();
    ~CSoundDlg() override;
    CSoundDlg(const CSoundDlg&) = delete;
    CSoundDlg& operator=(const CSoundDlg&) = delete;

    void Open(QWidget* owner);
    // Destroys the window; a recording under way is dropped and the playback
    // stopped, so no device stays open.
    void Close();
    bool Exists() const { return m_window.get() != nullptr; }
    QDialog* Window() const { return m_window.get(); }
    void Focus();
    void ClearList();
    // Adds a sound name (file-system form) to the sorted list.
    void AddSound(const std::string& name);
    // Takes the first entry of that name off the list; false when none is there.
    bool RemoveSound(const std::string& name);
    CSoundRecorder& Recorder() { return m_recorder; }

signals:
    // Escape or the close box.
    void closeRequested();
    // The button was let go after a recording long enough to keep; the
    // recorder holds it for StoreRecording. The sounds that arrived meanwhile
    // play once the receivers return.
    void recorded();
    // The button was only clicked: nothing worth keeping was recorded.
    void heldTooShort();
    // A listed sound was double-clicked (its store name, file-system form).
    void playRequested(const std::string& name);

private:
    bool OnPress();
    void OnRelease();
    void OnDoubleClick();
    void ShowMeter();

    CSoundRecorder m_recorder;
    COwnedWindow m_window;
    QListWidget* m_list = nullptr;
    CTalkButton* m_button = nullptr;
    QLabel* m_clipLength = nullptr;
    QProgressBar* m_level = nullptr;
    QTimer* m_meterTimer = nullptr;
    QElapsedTimer m_holding;
    QImage m_releasedImage;
    QImage m_pressedImage;
    bool m_pressed = false;
    bool m_exiting = false;
};
