#pragma once
// The Chat tab: the input line, the transcript and the buttons that start
// the shared activities of a session. It only forwards to CSession.
#include "collab/Transcript.h"

#include <QString>
#include <QWidget>
#include <functional>

class CSession;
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
public:
    CChatPage(CSession& session, QWidget* parent);

    QPlainTextEdit* Input() const { return m_input; }
    CTranscript* Transcript() const { return m_transcript; }
    // The input and the six buttons.
    void SetChatControlsEnabled(bool on);
    QWidget* FocusControl() const;
    // True when the keyboard focus is on the page, its two fields or its buttons.
    bool OwnsFocus() const;
    // Plays "ding.wav" without waiting for it, or beeps when it is missing.
    void PlayNotification();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LimitInput();

    CSession& m_session;
    QPlainTextEdit* m_input;
    CTranscript* m_transcript;
    QList<QPushButton*> m_buttons;
    QSoundEffect* m_ding = nullptr; // a child of the page, made on first use
};
