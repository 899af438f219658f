#pragma once
// The Chat tab: the input line, the transcript and the buttons that start
// the shared activities of a session. It only forwards to CSession.
#include <QWidget>

class CSession;
class QPlainTextEdit;
class QPushButton;

class CChatPage : public QWidget {
public:
    CChatPage(CSession& session, QWidget* parent);

    QPlainTextEdit* Input() const { return m_input; }
    QPlainTextEdit* Transcript() const { return m_transcript; }
    // The input and the six buttons.
    void SetChatControlsEnabled(bool on);
    QWidget* FocusControl() const;

private:
    CSession& m_session;
    QPlainTextEdit* m_input;
    QPlainTextEdit* m_transcript;
    QList<QPushButton*> m_buttons;
};
