#pragma once
// The Chat tab: the input line, the transcript and the buttons that start
// the shared activities of a session. What the user does is told by its
// signals; what the chat shows comes in through its named methods.
#include "collab/Transcript.h"

#include <QString>
#include <QWidget>
#include <functional>

class QPlainTextEdit;
class QPushButton;
class QSoundEffect;

// The input holds at most this many characters; Enter sends at most as many.
inline constexpr int kChatInputLimit = 4096;

// Where the notification of an arriving line goes: when set, it is called
// with the path of "ding.wav" (empty when there is none, meaning the system
// beep) instead of playing anything. Tests set it.
extern std::function<void(const QString& soundPath)> g_notificationPlayer;

// "ding.wav" in the working directory or beside the executable; empty when
// neither has it.
QString FindNotificationSound();

class CChatPage : public QWidget {
    Q_OBJECT
public:
    explicit CChatPage(QWidget* parent);

    // Test seam: the input and the transcript themselves, for typing and reading.
    QPlainTextEdit* Input() const { return m_input; }
    CTranscript* Transcript() const { return m_transcript; }
    // A chat line that arrived at `time`; the arrival notification sounds
    // unless the user is on the page.
    void AppendChatLine(const QString& name, const QString& text, QTime time);
    // An event line (CTranscript::PutEvent).
    void PutEvent(int tag, const QList<CTranscript::Piece>& pieces, QTime time);
    bool ReplaceEvent(int tag, const QList<CTranscript::Piece>& pieces);
    // The chat as saved (CTranscript::SavedText).
    QString SavedChat(bool withTimes) const;
    // Empties the input and the transcript (the chat has ended).
    void ClearChat();
    void ClearInput();
    // The input and the six buttons.
    void SetChatControlsEnabled(bool on);
    QWidget* FocusControl() const;
    // True when the keyboard focus is on the page, its two fields or its buttons.
    bool OwnsFocus() const;
    // Plays "ding.wav" without waiting for it, or beeps when it is missing.
    void PlayNotification();

signals:
    // Enter in the input: the line (at most kChatInputLimit characters).
    // Whoever sends it empties the input (ClearInput) once it went.
    void lineEntered(const QString& text);
    // A link of an event line was followed.
    void linkClicked(const QString& href);
    void whiteboardClicked();
    void soundClicked();
    void urlClicked();
    void fileClicked();
    void textPadClicked();
    void disconnectClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LimitInput();

    QPlainTextEdit* m_input;
    CTranscript* m_transcript;
    QList<QPushButton*> m_buttons;
    QSoundEffect* m_ding = nullptr; // a child of the page, made on first use
};
