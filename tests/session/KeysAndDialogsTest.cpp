// The main window's keys and small dialogs as a user meets them: Escape in
// the controls of the pages, the progress dialog's frame, and the port check
// of the Options dialog.
#include "app/Dialogs.h"
#include "collab/ChatPage.h"
#include "login/LoginPage.h"
#include "support/ClientFixture.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {
// A key pressed with the focus in `w`, delivered as the keyboard would: a
// key the control does not take travels on to its parents.
void PressKey(QWidget* w, int key) {
    w->setFocus();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}
} // namespace

class KeysAndDialogs : public ClientTest {};

TEST_F(KeysAndDialogs, EscapeInsideAPageDoesNothing) {
    StartConnected();
    Session().m_state = STATE_LOGGED_OUT;
    Session().ApplyUiState(STATE_LOGGED_OUT);
    CLoginPage* login = Main()->LoginPage();
    struct Case {
        const char* where;
        std::int32_t state;
        QWidget* control;
    } cases[] = {
        {"name", STATE_LOGGED_OUT, login->NameEdit()},
        {"password", STATE_LOGGED_OUT, login->PasswordEdit()},
        {"class list", STATE_LOGGED_OUT, login->ClassList()},
        {"chat input", STATE_IN_CHAT, Main()->ChatPage()->Input()},
        {"chat transcript", STATE_IN_CHAT, Main()->ChatPage()->Transcript()},
    };
    for (const Case& c : cases) {
        Session().m_state = c.state;
        Session().ApplyUiState(c.state, "kim");
        ASSERT_TRUE(c.control->isEnabled()) << c.where;
        PressKey(c.control, Qt::Key_Escape);
        EXPECT_FALSE(Session().QuitRequested()) << c.where;
        EXPECT_TRUE(m_prompter.shown.isEmpty()) << c.where;
        EXPECT_TRUE(Main()->isVisible()) << c.where;
    }
    // The window's own Escape, with no control holding the focus, quits.
    Session().m_state = STATE_LOGGED_OUT;
    Session().ApplyUiState(STATE_LOGGED_OUT);
    Main()->setFocus();
    PressKey(Main(), Qt::Key_Escape);
    EXPECT_TRUE(Session().QuitRequested());
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << "logged out: no question";
}

TEST_F(KeysAndDialogs, TheProgressDialogHasABorderAndNoCaption) {
    StartConnected();
    QDialog* dlg = m_app->ProgressDialog().Window();
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->windowFlags() & Qt::FramelessWindowHint) << "no caption";
    dlg->layout()->activate();
    QFrame* border = nullptr;
    for (QFrame* f : dlg->findChildren<QFrame*>()) {
        if (f->frameShape() == QFrame::Box && f->lineWidth() >= 1 && f->geometry() == dlg->rect())
            border = f;
    }
    ASSERT_NE(border, nullptr) << "a line around the whole window";
    // Everything the dialog shows lies inside it.
    for (int id : {1000, 1001, 2}) {
        auto* w = qobject_cast<QWidget*>(findControl(dlg, id));
        ASSERT_NE(w, nullptr) << id;
        EXPECT_TRUE(border->isAncestorOf(w)) << id;
    }
}

TEST_F(KeysAndDialogs, OptionsRefuseAPortAboveTheRange) {
    StartConnected();
    const std::string before = ReadFileBytes("qln.ini");
    Main()->ShowOptions();
    auto* dlg = Main()->findChild<COptionsDlg*>();
    ASSERT_NE(dlg, nullptr);
    const QString tooHigh = "You must put a number between 1 and 65535 for the port number.";
    struct Case {
        const char* port;
        QString warning; // empty: accepted
    } cases[] = {
        {"99999", tooHigh},
        {"65536", tooHigh},
        {"2147483648", tooHigh},
        {"0", "You must put a number, greater than zero, for the port number."},
    };
    for (const Case& c : cases) {
        m_prompter.shown.clear();
        findControlAs<QLineEdit>(dlg, 1083)->setText(c.port);
        findControlAs<QPushButton>(dlg, 1)->click();
        EXPECT_TRUE(dlg->isVisible()) << c.port;
        EXPECT_EQ(m_prompter.Warnings(), QStringList{c.warning}) << c.port;
        EXPECT_EQ(ReadFileBytes("qln.ini"), before) << c.port;
    }
    findControlAs<QLineEdit>(dlg, 1083)->setText("65535");
    findControlAs<QPushButton>(dlg, 1)->click();
    EXPECT_EQ(ReadFileBytes("qln.ini"), "127.0.0.1:65535");
    EXPECT_EQ(Session().m_serverPort, 65535);
}
