// Every control of the pages and of the main window reaches the operation it
// asks for. The windows only signal what the user did and the application
// connects each signal, so a connection missed is a button that does
// nothing: each press is seen by what the operation shows or sends.
#include "app/Controls.h"
#include "collab/ChatFixture.h"
#include "collab/UrlDlg.h"
#include "login/UsersPage.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

namespace {
QAction* MenuItem(QWidget* main, int id) {
    for (QAction* a : main->findChildren<QAction*>())
        if (a->property(kControlIdProperty).toInt() == id)
            return a;
    return nullptr;
}

CUrlDlg* OpenUrlWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dlg = qobject_cast<CUrlDlg*>(w); dlg && dlg->isVisible())
            return dlg;
    return nullptr;
}

void PressEnter(QWidget* control) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(control, &press);
}
} // namespace

class WindowWiring : public ChatTest {
protected:
    // The prompter's record of one press: what the operation asked or said.
    QStringList Shown(const std::function<void()>& press) {
        m_prompter.shown.clear();
        press();
        return m_prompter.shown;
    }
};

TEST_F(WindowWiring, PagesAndMenusOfALoggedInUserReachTheirOperations) {
    StartLoggedIn();
    m_prompter.defaultYesNo = false; // every question is answered No: nothing is left
    const QString endSession = "yesno: This will end your Vestrel session. Continue?";
    struct Press {
        int page, id;
        QString shown;
    } presses[] = {
        {TAB_USERS, 1020, "warning: You must choose a user to chat with."},
        {TAB_USERS, 1022, "warning: You must choose a group to join."},
        {TAB_USERS, 1039, "text: What is the subject or topic of the group you wish to create?"},
        {TAB_CONTENT, 1, "warning: You must choose some content to view."},
        {TAB_LOGIN, 1015,
         "yesno: This will log you out of your current class. Do you want to proceed?"},
        {TAB_LOGIN, 1009, endSession},
    };
    for (const Press& p : presses)
        EXPECT_EQ(Shown([&] { Button(Main()->Tabs()->widget(p.page), p.id)->click(); }),
                  QStringList{p.shown})
            << "control " << p.id;
    // Quit in the menu and the close box ask the same, and the window stays.
    EXPECT_EQ(Shown([&] { MenuItem(Main(), 32774)->trigger(); }), QStringList{endSession});
    EXPECT_EQ(Shown([&] { Main()->close(); }), QStringList{endSession});
    EXPECT_FALSE(Session().QuitRequested());
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
    // Logout of Class logs out.
    Button(Main()->UsersPage(), 1040)->click();
    EXPECT_EQ(Session().m_state, STATE_LOGGED_OUT);
    ASSERT_TRUE(waitFor([&] { return !SentTexts(OP_LOGOUT).empty(); }));
}

TEST_F(WindowWiring, ChatPageAndSaveChatReachTheirOperations) {
    StartInChat();
    // Enter sends the line and empties the input; a line that cannot travel
    // stays there with the warning.
    Chat()->Input()->setPlainText("hello");
    PressEnter(Chat()->Input());
    EXPECT_TRUE(Chat()->Input()->toPlainText().isEmpty());
    Chat()->Input()->setPlainText(QString::fromUtf8("\xe4\xb8\xad"));
    EXPECT_EQ(Shown([&] { PressEnter(Chat()->Input()); }).size(), 1);
    EXPECT_EQ(Chat()->Input()->toPlainText(), QString::fromUtf8("\xe4\xb8\xad"));
    // File and Whiteboard ask what to share (answered Cancel); Save Chat where to save.
    EXPECT_EQ(Shown([&] { Button(Chat(), 1038)->click(); }), QStringList{"open: All Files (*)"});
    EXPECT_EQ(Shown([&] { Button(Chat(), 1029)->click(); }),
              QStringList{"select: WhiteBoard Selection"});
    const QStringList save = Shown([&] { MenuItem(Main(), 32773)->trigger(); });
    ASSERT_EQ(save.size(), 1);
    EXPECT_TRUE(save.front().startsWith("save: ")) << save.front().toStdString();
    // URL opens the URL window; its OK shares the address.
    Button(Chat(), 1037)->click();
    CUrlDlg* url = OpenUrlWindow();
    ASSERT_NE(url, nullptr);
    url->AddressEdit()->setText("http://example.org/");
    url->accept();
    EXPECT_EQ(OpenUrlWindow(), nullptr);
    // Disconnect asks the server to end the chat.
    Button(Chat(), 1040)->click();
    Sync();
    EXPECT_EQ(SentTexts(OP_CHAT_TEXT), std::vector<std::string>{"pat\nhello\n"});
    EXPECT_EQ(SentTexts(OP_SHOW_URL), std::vector<std::string>{"http://example.org/\n"});
    EXPECT_EQ(SentTexts(OP_DISCONNECT).size(), 1u);
}
