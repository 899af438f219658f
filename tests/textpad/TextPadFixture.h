#pragma once
// The TextPad tests' fixture: the real client in a chat with kim as "pat",
// its TextPad window found by control IDs, and key and mouse input sent to
// the text field as the user would give it.
#include "collab/ChatFixture.h"
#include "textpad/TextPad.h"
#include "textpad/TextPadDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

class TextPadTest : public ChatTest {
protected:
    CTextPadDlg& Pad() { return m_app->TextPadDialog(); }
    QDialog* Window() { return Pad().Window(); }
    QPlainTextEdit* Field() { return findControlAs<QPlainTextEdit>(Window(), 1041); }
    QString Holder() { return findControlAs<QLineEdit>(Window(), 1043)->text(); }
    QString Caption() { return Button(Window(), 1042)->text(); }
    QComboBox* Waiting() { return findControlAs<QComboBox>(Window(), 1044); }
    QStringList WaitingRows() {
        QStringList rows;
        for (int i = 0; i < Waiting()->count(); ++i)
            rows << Waiting()->itemText(i);
        return rows;
    }
    QString Text() { return Pad().Text(); }

    // The chat's TextPad opened by the Chat page's button.
    void StartWithTextPad() {
        StartInChat();
        Button(Chat(), 1039)->click();
        ASSERT_TRUE(Window());
    }
    // ... and this user holds the token.
    void StartHolding() {
        StartWithTextPad();
        Inbound(OP_TP_CONTROLLER, "pat\n");
        ASSERT_FALSE(Field()->isReadOnly());
        m_start = m_server.Frames().size();
    }
    // A frame from the server, handled before this returns.
    void Inbound(std::uint8_t op, std::string_view text) {
        m_server.SendFrame(op, text);
        Sync();
    }

    // A keepalive round trip that also works once raw bodies are among the
    // bytes the client sent.
    void SyncBytes() {
        ASSERT_TRUE(PingUntilAnswered(m_server, "pat", 0, PingAnswers(m_server, "pat") + 1));
    }

    static void Key(QWidget* to, int key, const QString& text = QString(),
                    Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(to, &press);
        QKeyEvent release(QEvent::KeyRelease, key, mods, text);
        QApplication::sendEvent(to, &release);
    }
    static int KeyOf(QChar c) {
        if (c == '\n')
            return Qt::Key_Return;
        if (c.unicode() < 0x80 && c.isLetterOrNumber())
            return int(c.toUpper().unicode());
        return c.unicode() == ' ' ? int(Qt::Key_Space) : int(Qt::Key_unknown);
    }
    // Types the text key by key; a line break is the Enter key.
    void Type(const QString& text) {
        for (QChar c : text)
            Key(Field(), KeyOf(c), c == '\n' ? QString("\r") : QString(c));
    }
    // A left click at the start of the text's first line.
    void Click() {
        QWidget* vp = Field()->viewport();
        const QPointF at(Field()->cursorRect(QTextCursor(Field()->document())).center());
        QMouseEvent press(QEvent::MouseButtonPress, at, vp->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, vp->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &release);
    }
    void SetCursor(int anchor, int position) {
        QTextCursor c = Field()->textCursor();
        c.setPosition(anchor);
        c.setPosition(position, QTextCursor::KeepAnchor);
        Field()->setTextCursor(c);
    }
};
