// The client as a desktop program: attention when something arrives in the
// background (through the attention and notification seams), the Chat tab's
// mark, the status line and messages as assistive tools see them, names and
// descriptions, the keyboard (Enter on directory rows, Tab order) and the
// menus' standard shortcuts.
#include "app/Attention.h"
#include "app/StatusLine.h"
#include "collab/ChatFixture.h"
#include "login/LoginPage.h"
#include "login/UsersPage.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QTabBar>

namespace {
// One call of the notification seam. The defaulted equality lets a test compare whole vectors, so
// an extra, missing or reordered notification fails as surely as a wrong text.
struct Notification {
    QString summary;
    QString body;
    bool operator==(const Notification&) const = default;
};
// GoogleTest finds this operator through the type's own namespace and prints both sides of a
// failed comparison with it; without it the values would appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const Notification& n) {
    return os << "{" << n.summary.toStdString() << " | " << n.body.toStdString() << "}";
}

// Both events are delivered directly, not queued, so the widget's handler for the press has run
// before the release is sent. The release goes to the same target even if the press moved the
// focus, as Tab does, so the target must survive the press.
void PressKey(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// Null gives -1, while a widget without the property gives 0, because an invalid QVariant converts
// to 0. The two failures therefore look different in the output.
int IdOf(const QObject* w) {
    return w ? w->property(kControlIdProperty).toInt() : -1;
}
} // namespace

// Swaps the two global hooks for recorders while a test runs. GoogleTest builds a new fixture for
// each test, so the records start empty and a test clears them only when it wants to look at a
// single step.
class Desktop : public ChatTest {
protected:
    Desktop() {
        g_requestAttention = [this](QWidget* w) { m_attention.push_back(w); };
        g_desktopNotifier = [this](const QString& s, const QString& b) {
            m_notified.push_back({s, b});
        };
    }
    // The recorders hold this, so they must go before the vectors do. This body runs before the
    // members and the base class are destroyed, so a hook called during the rest of the teardown
    // reaches the real functions.
    ~Desktop() override {
        g_requestAttention = RequestAttentionFromDesktop;
        g_desktopNotifier = NotifyDesktop;
    }

    // Another window of the desktop takes the focus from the main window.
    void PutInBackground() {
        // Made on the first call and kept until the fixture ends, so a test can go back and forth
        // between the two windows.
        if (!m_other) {
            m_other = std::make_unique<QWidget>();
            m_other->resize(200, 100);
        }
        m_other->show();
        m_other->activateWindow();
        // Activation is only a request to the window system, so nothing may be sent before it has
        // taken effect. A failed ASSERT here leaves this helper alone; the test itself goes on
        // with the failure recorded.
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == m_other.get(); }));
    }
    void BringToFront() {
        // The other window stays shown; only the active window changes.
        Main()->activateWindow();
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == Main(); }));
    }

    // The widgets passed to the attention hook, in call order. They are compared by address and
    // not owned.
    std::vector<QWidget*> m_attention;
    std::vector<Notification> m_notified;
    std::unique_ptr<QWidget> m_other;
};

// Each case starts from the same state: another window active, the mark off, the records empty.
// Then a single frame arrives and everything it should cause is checked together.
TEST_F(Desktop, EachArrivalInTheBackgroundAsksForAttentionAndMarksTheChatTab) {
    StartInChat();
    m_prompter.defaultYesNo = false; // requests are refused, so the chat goes on
    m_prompter.saveFiles = {std::nullopt};
    struct Case {
        const char* what;
        std::string frame;
        // The complete list expected from the notification hook. Empty means the arrival asks for
        // attention and marks the tab, but sends no notification.
        std::vector<Notification> notified;
    };
    // For a chat line the first line of the payload becomes the summary and the second the body;
    // for a request the body is a sentence built around the name. The file's four bytes follow the
    // frame instead of lying inside it, and the frame announces their number.
    const Case cases[] = {
        {"chat line",
         EncodeFrame(OP_CHAT_TEXT, "kim\nare you there?\n"),
         {{"kim", "are you there?"}}},
        {"chat request",
         EncodeFrame(OP_CHAT_REQUEST, "lee\npat\n"),
         {{"lee", "lee wishes to connect to you. Do you want to allow him or her?"}}},
        {"group request",
         EncodeFrame(OP_GROUP_REQUEST, "lee\n3\n"),
         {{"lee", "lee wishes to connect to this group. Do you want to allow him or her?"}}},
        {"shared URL", EncodeFrame(OP_SHOW_URL, "http://example.org/\n"), {}},
        {"file", EncodeFrame(OP_FILE, "4\n") + "data", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutInBackground();
        // Nothing the user does between the cases clears the mark, so without this reset the mark
        // of the chat line would also satisfy the checks for the four cases after it.
        Main()->SetChatTabMark(false);
        m_attention.clear();
        m_notified.clear();
        // Holds how many attention requests had been made when each question appeared. The order
        // cannot be told afterwards: had the question come first, this would hold 0, though
        // m_attention would still end with one entry.
        std::vector<std::size_t> attentionAtQuestion;
        m_prompter.onShow = [&](const QString&) {
            attentionAtQuestion.push_back(m_attention.size());
        };
        m_server.SendBytes(c.frame);
        Sync();
        // Exactly one request, and for the main window: asking twice for one arrival fails as
        // well.
        EXPECT_EQ(m_attention, std::vector<QWidget*>{Main()});
        EXPECT_TRUE(Main()->ChatTabMarked());
        EXPECT_FALSE(Main()->Tabs()->tabIcon(TAB_CHAT).isNull());
        EXPECT_FALSE(Main()->Tabs()->tabToolTip(TAB_CHAT).isEmpty()) << "told to screen readers";
        EXPECT_EQ(ChatTabText(), "Chatting with kim") << "the caption never changes for the mark";
        EXPECT_EQ(m_notified, c.notified);
        // A case that shows no question leaves the vector empty, and this loop then checks
        // nothing.
        for (std::size_t n : attentionAtQuestion)
            EXPECT_EQ(n, 1u) << "the desktop is told before a question waits for the user";
    }
    // The last hook refers to a vector that ended with the loop, so a question shown later would
    // write to a dead object.
    m_prompter.onShow = {};
}

// Three quiet situations run one after another and the records are never cleared, so the checks at
// the end cover them all: the main window active, a window it owns active, and an own line sent
// from the background.
TEST_F(Desktop, NothingIsRaisedWhileTheMainWindowIsActiveOrForOwnLines) {
    StartInChat();
    BringToFront();
    // With another page in front, an unmarked Chat tab can only be due to the active window, not
    // to the Chat page being in view.
    Main()->SelectPage(TAB_USERS);
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nhello\n");
    Sync();
    // A window the main window owns counts as the program being in front.
    m_app->WaitDialog().Open(Main(), "Waiting to connect to lee");
    m_app->WaitDialog().Window()->activateWindow();
    ASSERT_TRUE(
        waitFor([&] { return QApplication::activeWindow() == m_app->WaitDialog().Window(); }));
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nstill there?\n");
    Sync();
    m_app->WaitDialog().Close();
    PutInBackground();
    // Sent while the other window is active, so only the line's origin can keep it quiet.
    Session().SendChatLine("my own line");
    EXPECT_TRUE(m_attention.empty());
    EXPECT_TRUE(m_notified.empty());
    EXPECT_FALSE(Main()->ChatTabMarked());
    EXPECT_TRUE(Main()->Tabs()->tabIcon(TAB_CHAT).isNull());
    // Shows that the silence is not due to lost lines: the last received line and the own one both
    // reached the transcript, in order.
    EXPECT_TRUE(TranscriptText().endsWith("kim: still there?\npat: my own line\n"));
}

// Clearing the mark takes both an active window and the Chat page in front. The first half
// supplies the window and then the page, the second half the page and then the window.
TEST_F(Desktop, TheChatTabMarkLastsUntilTheChatPageIsSeen) {
    StartInChat();
    Main()->SelectPage(TAB_USERS);
    PutInBackground();
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nhello\n");
    Sync();
    ASSERT_TRUE(Main()->ChatTabMarked());
    BringToFront();
    EXPECT_TRUE(Main()->ChatTabMarked()) << "the user has not looked at the Chat page yet";
    Main()->Tabs()->setCurrentIndex(TAB_CHAT); // the user picks the tab
    EXPECT_FALSE(Main()->ChatTabMarked());
    EXPECT_TRUE(Main()->Tabs()->tabIcon(TAB_CHAT).isNull());
    EXPECT_TRUE(Main()->Tabs()->tabToolTip(TAB_CHAT).isEmpty());

    // With the Chat page showing behind another window, the mark goes when
    // the user comes back to the window.
    PutInBackground();
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nagain\n");
    Sync();
    EXPECT_TRUE(Main()->ChatTabMarked());
    BringToFront();
    // BringToFront returns as soon as the window counts as active, and the mark may be cleared a
    // little later, so this one is waited for.
    EXPECT_TRUE(waitFor([&] { return !Main()->ChatTabMarked(); }));
    EXPECT_EQ(ChatTabText(), "Chatting with kim");
}

TEST_F(Desktop, TheStatusLineIsAReadOnlyStatusTextThatFollowsSetStatus) {
    StartConnected();
    auto* status = Main()->findChild<CStatusLine*>(); // 1009 is also the Login page's Quit
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(IdOf(status), 1009);
    // Qt keeps the interface in its own cache, so the test must not delete it.
    QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(status);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->role(), QAccessible::StatusBar);
    EXPECT_TRUE(acc->state().readOnly);
    EXPECT_FALSE(acc->state().editable);
    EXPECT_EQ(acc->text(QAccessible::Name), "Status");
    ASSERT_NE(acc->textInterface(), nullptr);

    // Change events reach assistive tools only when a bridge is listening,
    // which the offscreen platform has not; the text must follow each change.
    QAccessibleTextInterface* text = acc->textInterface();
    // The same interface is read after each change, so it has to give the widget's present text
    // and not a copy. The shorter text comes second: a count left at 21 from the first message
    // would show against the 5 characters of "Ready".
    for (const char* shown : {"Loading class members", "Ready"}) {
        Session().SetStatus(shown);
        EXPECT_EQ(text->text(0, text->characterCount()), shown);
    }
    EXPECT_EQ(text->text(0, text->characterCount()), "Ready");
    EXPECT_EQ(acc->text(QAccessible::Value), "Ready");
    EXPECT_EQ(Main()->StatusText(), "Ready");
}

TEST_F(Desktop, WaitingAndProgressMessagesAreLabelsNamedByTheirText) {
    StartLoggedIn();
    Session().RequestChat("kim");
    auto* wait = findControlAs<QLabel>(m_app->WaitDialog().Window(), 1038);
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(wait->text(), "Waiting to connect to kim");
    QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(wait);
    EXPECT_EQ(acc->role(), QAccessible::StaticText);
    EXPECT_EQ(acc->text(QAccessible::Name), "Waiting to connect to kim");
    Session().CloseWaitWindow();

    Session().OpenProgressDialog();
    Session().SetProgressDialogText("Downloading class list...");
    auto* progress = findControlAs<QLabel>(m_app->ProgressDialog().Window(), 1001);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->text(), "Downloading class list...");
    // Fetched anew, because the earlier interface belonged to the waiting label, whose window has
    // been closed.
    acc = QAccessible::queryAccessibleInterface(progress);
    EXPECT_EQ(acc->role(), QAccessible::StaticText);
    EXPECT_EQ(acc->text(QAccessible::Name), "Downloading class list...");
    Session().CloseProgressDialog();
}

TEST_F(Desktop, EveryPushButtonAndListHasANameAndAOneLineDescription) {
    StartLoggedIn();
    Session().RequestChat("kim");
    Session().OpenProgressDialog();
    Session().OpenLeadershipWindow();
    // Filled only after the three windows have been opened, since the pointers are taken here and
    // each must be non-null.
    const QWidget* windows[] = {Main(), m_app->WaitDialog().Window(),
                                m_app->ProgressDialog().Window(), m_app->LeaderDialog().Window()};
    int checked = 0;
    for (const QWidget* window : windows) {
        ASSERT_NE(window, nullptr);
        QList<QWidget*> controls;
        // The search goes through all descendants, so controls on pages that are not in front are
        // checked too.
        for (QPushButton* b : window->findChildren<QPushButton*>())
            controls << b;
        for (QAbstractItemView* v : window->findChildren<QAbstractItemView*>())
            controls << v;
        for (QWidget* w : controls) {
            SCOPED_TRACE(w->metaObject()->className() + std::string(" ") +
                         w->accessibleName().toStdString());
            // Asks for validity, not a value, since a missing property would read as 0 and pass
            // for an ID.
            EXPECT_TRUE(w->property(kControlIdProperty).isValid());
            EXPECT_FALSE(w->accessibleName().isEmpty());
            EXPECT_FALSE(w->accessibleDescription().isEmpty());
            EXPECT_FALSE(w->accessibleDescription().contains('\n'));
            EXPECT_NE(w->accessibleDescription(), w->accessibleName());
            ++checked;
        }
    }
    // Keeps the test from passing on nothing, should the searches above find few controls or none.
    EXPECT_GE(checked, 25);
    Session().CloseLeadershipWindow();
    Session().CloseProgressDialog();
    Session().CloseWaitWindow();
}

TEST_F(Desktop, EnterOnADirectoryRowActsLikeADoubleClick) {
    StartLoggedIn();
    // The name decides the list: "kim" goes to the individuals and "Group #3" to the groups, whose
    // number comes back in the expected request as "pat\n3\n". Each list then counts 2, as row 0
    // is its header.
    m_server.SendFrame(OP_DIRECTORY_ADD, "kim\nx\nx\nLab\nx\nOnline\n0\nx\n");
    m_server.SendFrame(OP_DIRECTORY_ADD, "Group #3\nx\nx\nx\nOptics\nx\n0\nx\n");
    Sync();
    CUsersPage* users = Main()->UsersPage();
    ASSERT_EQ(users->Individuals()->count(), 2);
    ASSERT_EQ(users->Groups()->count(), 2);
    struct Case {
        const char* what;
        QListWidget* list;
        int row;
        int key;
        // 0 means that no frame may be sent, and text is then not looked at.
        std::uint8_t op;
        std::string text;
        QStringList warnings;
    };
    // Return and the keypad's Enter are different key codes in Qt, so each is tried once on a row
    // that can be chosen.
    const Case cases[] = {
        {"member, Return",
         users->Individuals(),
         1,
         Qt::Key_Return,
         OP_CHAT_REQUEST,
         "pat\nkim\n",
         {}},
        {"group, keypad Enter",
         users->Groups(),
         1,
         Qt::Key_Enter,
         OP_GROUP_REQUEST,
         "pat\n3\n",
         {}},
        {"member header",
         users->Individuals(),
         0,
         Qt::Key_Return,
         0,
         "",
         {"You must choose a user to chat with."}},
        {"group header",
         users->Groups(),
         0,
         Qt::Key_Return,
         0,
         "",
         {"You must choose a group to join."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_prompter.shown.clear();
        // Logging in has already sent frames, so only the growth from here counts.
        const std::size_t before = Sent().size();
        // The key acts on the current row, and it is sent straight to the list, which therefore
        // needs no focus.
        c.list->setCurrentRow(c.row);
        PressKey(c.list, c.key);
        Sync();
        EXPECT_EQ(m_prompter.Warnings(), c.warnings);
        const auto sent = Sent();
        if (c.op) {
            ASSERT_EQ(sent.size(), before + 1);
            EXPECT_EQ(sent.back().opcode, c.op);
            EXPECT_EQ(sent.back().text, c.text);
        } else {
            EXPECT_EQ(sent.size(), before);
        }
        Session().CloseWaitWindow();
    }
}

TEST_F(Desktop, TabVisitsThePagesControlsInAReadingOrder) {
    StartLoggedIn();
    // Qt reports a focus widget only while one of the program's windows is active.
    BringToFront();
    struct Case {
        const char* what;
        std::int32_t state;
        int tab;
        // The first ID is where the focus must land by itself after the change of state; every
        // further one is a single Tab away. IDs repeat between pages, 1039 for example, so the
        // page is checked before the walk.
        std::vector<int> order;
    };
    const Case cases[] = {
        {"Login", STATE_LOGGED_OUT, TAB_LOGIN, {1005, 1006, 1007, 1008, 1015, 1009}},
        {"Users and Groups", STATE_LOGGED_IN, TAB_USERS, {1019, 1020, 1021, 1022, 1039, 1040}},
        {"Chat", STATE_IN_CHAT, TAB_CHAT, {1032, 1029, 1036, 1037, 1038, 1039, 1040}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session().ApplyUiState(c.state, "kim");
        ASSERT_EQ(Main()->Tabs()->currentIndex(), c.tab);
        // Waiting here also ensures that the first Tab has a widget to go to, as PressKey needs
        // one.
        ASSERT_TRUE(waitFor([&] { return IdOf(QApplication::focusWidget()) == c.order.front(); }));
        std::vector<int> seen{IdOf(QApplication::focusWidget())};
        for (std::size_t i = 1; i < c.order.size(); ++i) {
            PressKey(QApplication::focusWidget(), Qt::Key_Tab);
            seen.push_back(IdOf(QApplication::focusWidget()));
        }
        EXPECT_EQ(seen, c.order);
    }
}

TEST_F(Desktop, MenusCarryStandardShortcutsAndKeepTheirCaptions) {
    StartConnected();
    struct Case {
        int id;
        const char* caption;
        QKeySequence key; // empty: any, as long as there is one
    };
    // The captions are compared with their ampersands, so a lost or moved menu mnemonic fails too.
    const Case cases[] = {
        {32773, "Save &Chat", QKeySequence(QStringLiteral("Ctrl+S"))},
        {32772, "&Options", QKeySequence()},
        {32774, "&Quit", QKeySequence(QStringLiteral("Ctrl+Q"))},
        {16, "&About Vestrel 3...", QKeySequence(Qt::Key_F1)},
    };
    QList<QKeySequence> all;
    for (const Case& c : cases) {
        auto* action = findControlAs<QAction>(Main(), c.id);
        ASSERT_NE(action, nullptr) << c.id;
        EXPECT_EQ(action->text(), c.caption);
        EXPECT_FALSE(action->shortcut().isEmpty()) << c.caption;
        if (!c.key.isEmpty()) {
            EXPECT_EQ(action->shortcut(), c.key) << c.caption;
        }
        // Looked up before the action's own key is added, or each would clash with itself. When
        // two active items share a shortcut, Qt treats the key as ambiguous and triggers neither.
        EXPECT_FALSE(all.contains(action->shortcut())) << "two items share " << c.caption;
        all << action->shortcut();
    }
}
