// The Course Content page, course-page frames, OP_SHOW_URL, the URL window
// and what may be handed to the browser.
#include "LoginFixture.h"

#include "app/WireCheck.h"
#include "collab/ContentPage.h"
#include "collab/UrlDlg.h"

#include <QApplication>
#include <QKeyEvent>

namespace {
// The same text is expected for an address the client refuses and for UrlOpenResult::Failed, so
// the warning alone does not tell the two cases apart.
const QString kOpenError = QStringLiteral("There was an error trying to open the URL.");
}

// The tests feed course-page frames from the fake server or drive the windows directly, then
// compare `opened`, the addresses handed on for opening, with the warnings shown. `openResult`
// chooses the outcome that the desktop reports.
class CourseContentTest : public LoginTest {
protected:
    QListWidget* PageList() { return Main()->ContentPage()->PageList(); }
    // Reaches the logged-in state without a login conversation. The session's field and the state
    // of the controls are set in two steps; the button test later changes the controls alone.
    void EnableView() {
        Session().m_state = STATE_LOGGED_IN;
        Session().ApplyUiState(STATE_LOGGED_IN);
    }
    // Searches the whole application rather than one parent, and counts only a visible window, so
    // a closed dialog that still exists is not found. It gives null when none is up, which lets
    // tests wait both for the window to open and for it to go.
    CUrlDlg* UrlWindow() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = dynamic_cast<CUrlDlg*>(w); dlg && dlg->isVisible())
                return dlg;
        return nullptr;
    }
};

TEST_F(CourseContentTest, UrlListFillsRecordsAndRowsInOrder) {
    StartConnected();
    // The list opens a login's snapshot: the connection is logging in.
    Session().Connection().SetState(CConnection::State::LoggingIn);
    // No name was typed and no class chosen here, so the two parts of the window title checked
    // below are set by hand.
    Session().m_userName = "pat";
    Session().m_className = "Physics";
    // Stale entries in both lists: they must be gone after the snapshot, which brings no members
    // of its own.
    Session().m_classMembers.PushFront("old");
    Session().m_groupRoster.PushFront("old\n1\n");
    m_server.SendFrame(OP_URL_LIST, "3\n");
    m_server.SendFrame(OP_URL_ENTRY, "One\nhttp://one.example/\n");
    m_server.SendFrame(OP_URL_ENTRY, "Two\n   http://two.example/  \n");
    m_server.SendFrame(OP_URL_ENTRY, "Three\n");
    m_server.SendFrame(OP_URL_LIST_END, "");
    Sync();
    // OP_LOGIN_DONE was not sent: the state is already logged in by the end of the address list.
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
    EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: pat Logged Into Physics");
    EXPECT_EQ(Main()->StatusText(), "Loading URL's");
    EXPECT_EQ(Main()->ProgressHigh(), 3);
    EXPECT_EQ(Main()->ProgressValue(), 3) << "the bar reaches its end";
    EXPECT_TRUE(Session().m_classMembers.Empty());
    EXPECT_TRUE(Session().m_groupRoster.Empty());
    ASSERT_EQ(Session().m_urlCount, 3);
    ASSERT_EQ(PageList()->count(), 3);
    const char* titles[] = {"One", "Two", "Three"};
    const char* addresses[] = {"http://one.example/", "http://two.example/  ", ""};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(PageList()->item(i)->text(), titles[i]);
        EXPECT_EQ(Session().m_urlTable[i].title, titles[i]);
        EXPECT_EQ(Session().m_urlTable[i].address, addresses[i]);
    }

    // A new list starts over, and more than fifty records are all kept.
    m_server.SendFrame(OP_URL_LIST, "60\n");
    // No OP_URL_LIST_END follows these entries, so the count and the rows checked below must be
    // filled as the entries arrive.
    for (int i = 0; i < 60; ++i)
        m_server.SendFrame(OP_URL_ENTRY, "Page " + std::to_string(i) + "\nhttp://p.example/" +
                                             std::to_string(i) + "\n");
    Sync();
    ASSERT_EQ(Session().m_urlCount, 60);
    ASSERT_EQ(PageList()->count(), 60);
    EXPECT_EQ(PageList()->item(0)->text(), "Page 0");
    EnableView();
    Session().ViewContent(57);
    EXPECT_EQ(opened, std::vector<QString>{"http://p.example/57"});
}

TEST_F(CourseContentTest, ViewContentButtonEnterAndDoubleClick) {
    StartConnected();
    m_server.SendFrame(OP_URL_LIST, "2\n");
    m_server.SendFrame(OP_URL_ENTRY, "One\nhttp://one.example/\n");
    m_server.SendFrame(OP_URL_ENTRY, "Two\nhttps://two.example/b\n");
    Sync();
    EnableView();
    Main()->SelectPage(TAB_CONTENT);
    // No row has been chosen yet, so the button must warn and open nothing.
    Press(1, Main()->ContentPage());
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"You must choose some content to view."});
    EXPECT_TRUE(opened.empty());

    PageList()->setCurrentRow(1);
    Press(1, Main()->ContentPage());
    emit PageList()->itemDoubleClicked(PageList()->item(1));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so the result can be checked without waiting.
    // Button, double click and Enter each add one entry, which makes three equal addresses.
    QApplication::sendEvent(PageList(), &enter);
    EXPECT_EQ(opened, (std::vector<QString>{"https://two.example/b", "https://two.example/b",
                                            "https://two.example/b"}));

    // Disabled (logged out), the button does nothing.
    Session().ApplyUiState(STATE_LOGGED_OUT);
    Press(1, Main()->ContentPage());
    EXPECT_EQ(opened.size(), 3u);
}

TEST_F(CourseContentTest, OnlyWebAddressesAreOpened) {
    StartConnected();
    const struct {
        const char* address;
        const char* opened; // nullptr: refused with the open error
    } cases[] = {
        {"http://example.org/x", "http://example.org/x"},
        {"HTTPS://Example.org/a?b=c", "https://example.org/a?b=c"},
        {"Http://example.org", "http://example.org"},
        {"/usr/bin/xterm", nullptr},
        {"file:///etc/passwd", nullptr},
        {"FILE:/bin/sh", nullptr},
        {"xterm -e sh", nullptr},
        {" http://example.org", nullptr}, // leading blank: not a web address
        {"javascript:alert(1)", nullptr},
        {"httpx://example.org", nullptr},
        {"ftp://example.org", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // Both records are emptied for each case, or an address or warning left by the case before
        // could satisfy the check.
        opened.clear();
        m_prompter.shown.clear();
        m_server.SendFrame(OP_SHOW_URL, std::string(c.address) + "\n");
        Sync();
        if (c.opened) {
            EXPECT_EQ(opened, std::vector<QString>{c.opened}) << c.address;
            EXPECT_TRUE(m_prompter.shown.isEmpty()) << c.address;
        } else {
            EXPECT_TRUE(opened.empty()) << c.address;
            EXPECT_EQ(m_prompter.Warnings(), QStringList{kOpenError}) << c.address;
        }
    }
    EXPECT_EQ(CountFrames(Frames(), OP_SHOW_URL), 0) << "nothing goes back to the sender";
}

TEST_F(CourseContentTest, FailuresOfTheDesktopAreReported) {
    StartConnected();
    const struct {
        UrlOpenResult result;
        const char* warning;
    } cases[] = {
        {UrlOpenResult::OutOfMemory, "The system is out of memory."},
        {UrlOpenResult::NoBrowser,
         "Vestrel could not open the URL because URL's are not associated with a browser."},
        {UrlOpenResult::Failed, "There was an error trying to open the URL."},
    };
    for (const auto& c : cases) {
        m_prompter.shown.clear();
        // The address is one that would be opened, so the warning can come only from the result
        // set here.
        openResult = c.result;
        Session().OpenUrl("http://example.org/");
        EXPECT_EQ(m_prompter.Warnings(), QStringList{c.warning});
    }
}

// Typing into the window continues after the prefilled "http://".
TEST_F(CourseContentTest, WhatIsTypedIntoTheUrlWindowFollowsTheScheme) {
    StartConnected();
    Session().ShareUrl();
    ASSERT_TRUE(waitFor([&] { return UrlWindow() != nullptr; }));
    QLineEdit* edit = UrlWindow()->AddressEdit();
    EXPECT_FALSE(edit->hasSelectedText()) << edit->selectedText().toStdString();
    EXPECT_EQ(edit->cursorPosition(), 7);
    for (QChar c : QStringLiteral("example.org")) {
        // The key code is 0 because the line edit inserts the event's text, not its key.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &press);
    }
    findControlAs<QPushButton>(UrlWindow(), 1)->click();
    ASSERT_TRUE(waitFor([&] { return CountFrames(Frames(), OP_SHOW_URL) == 1; }));
    EXPECT_EQ(Frames().back().text, "http://example.org\n");
    EXPECT_EQ(opened, std::vector<QString>{"http://example.org"});
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join("|").toStdString();
}

TEST_F(CourseContentTest, AnAddressThatCannotTravelKeepsTheWindowOpen) {
    StartConnected();
    Session().ShareUrl();
    ASSERT_TRUE(waitFor([&] { return UrlWindow() != nullptr; }));
    UrlWindow()->AddressEdit()->setText(QString::fromUtf8("http://\u0436.example"));
    findControlAs<QPushButton>(UrlWindow(), 1)->click();
    EXPECT_EQ(m_prompter.Warnings(),
              QStringList{
                  QString::fromUtf8(
                      "The address contains characters that cannot be sent: \u0436 (U+0436).\n\n") +
                  kWhyUnsendable});
    ASSERT_NE(UrlWindow(), nullptr) << "the window stays to be corrected";
    // Lets a frame sent by mistake reach the server before the count of 0 is taken.
    Sync();
    EXPECT_EQ(CountFrames(Frames(), OP_SHOW_URL), 0);
    // Cancel closes the window, since UrlWindow() would otherwise find it again in a later test of
    // the same process.
    findControlAs<QPushButton>(UrlWindow(), 2)->click();
}

TEST_F(CourseContentTest, UrlWindowSharesTheAddress) {
    StartConnected();
    Session().ShareUrl();
    ASSERT_TRUE(waitFor([&] { return UrlWindow() != nullptr; }));
    CUrlDlg* dlg = UrlWindow();
    EXPECT_EQ(dlg->windowTitle(), "URL");
    QLineEdit* edit = findControlAs<QLineEdit>(dlg, 1059);
    ASSERT_EQ(edit, dlg->AddressEdit());
    EXPECT_EQ(edit->text(), "http://");
    EXPECT_EQ(edit->cursorPosition(), 7);
    EXPECT_EQ(edit->maxLength(), 78);
    edit->setText("http://example.org/board");
    findControlAs<QPushButton>(dlg, 1)->click();
    ASSERT_TRUE(waitFor([&] { return CountFrames(Frames(), OP_SHOW_URL) == 1; }));
    EXPECT_EQ(Frames().back().text, "http://example.org/board\n");
    EXPECT_EQ(opened, std::vector<QString>{"http://example.org/board"})
        << "the sender opens it too";
    // The old window must be gone before the next ShareUrl, or the wait that follows could pick it
    // up instead of the new one.
    EXPECT_TRUE(waitFor([&] { return UrlWindow() == nullptr; }));

    // Unchanged "http://" is shared as it is; the local failure is reported.
    openResult = UrlOpenResult::Failed;
    Session().ShareUrl();
    ASSERT_TRUE(waitFor([&] { return UrlWindow() != nullptr; }));
    findControlAs<QPushButton>(UrlWindow(), 1)->click();
    // The count runs on from the first share, so 2 means one new frame: the address goes out even
    // though opening it locally fails.
    ASSERT_TRUE(waitFor([&] { return CountFrames(Frames(), OP_SHOW_URL) == 2; }));
    EXPECT_EQ(Frames().back().text, "http://\n");
    EXPECT_EQ(m_prompter.Warnings(), QStringList{kOpenError});

    // Cancel sends nothing.
    Session().ShareUrl();
    ASSERT_TRUE(waitFor([&] { return UrlWindow() != nullptr; }));
    findControlAs<QPushButton>(UrlWindow(), 2)->click();
    EXPECT_TRUE(waitFor([&] { return UrlWindow() == nullptr; }));
    Sync();
    // Still the two frames of the earlier shares.
    EXPECT_EQ(CountFrames(Frames(), OP_SHOW_URL), 2);
}
