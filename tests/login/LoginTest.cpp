// The Login page against the fake server: the class list, the checks of
// "Login", the login frame and the logged-in snapshot, refusals, logout,
// quit and reload, and what becomes of the password.
#include "LoginFixture.h"

#include "app/WireCheck.h"
#include "collab/ContentPage.h"
#include "login/ClassList.h"
#include "login/UsersPage.h"
#include "messages/MessagesPage.h"

#include <QTabWidget>

namespace {
// The four newline-ended fields that LoginConnects() with its default item puts into OP_LOGIN:
// class, name, password and the subject placeholder. Tests that press "Login" for Physics compare
// the whole frame with this text, so an extra, missing or reordered field fails them.
const std::string kLogin = "Physics\npat\nsecret\n<no subject>\n";
}

// Pins how an item's text is split. Opening brackets at the start are skipped, then the name runs
// to the next "[", and one blank before that bracket is dropped. So "[[x[y]" loses both leading
// brackets and gives "x", while "[Intro]" has no further "[" and keeps its tail as "Intro]". Text
// without a name gives an empty string and no failure.
TEST(ClassNameOfItem, SplitsAtTheFirstBracket) {
    const struct {
        const char* item;
        const char* name;
    } cases[] = {
        {"Physics[Intro course]", "Physics"},
        {"Art[Drawing]", "Art"},
        {"Physics [Intro]", "Physics"},   // one trailing blank goes
        {"Physics  [Intro]", "Physics "}, // only one
        {"[Intro]", "Intro]"},            // a leading "[" is skipped
        {"[[x[y]", "x"},
        {"NoBracket", "NoBracket"},
        {"A[b[c]]", "A"},
        {"[", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassNameOfItem(c.item), c.name) << c.item;
}

// Entries arrive unsorted and partly malformed, and the announced count is too low. The test
// separates two orders: the widget shows the items sorted, while m_classTable keeps them as they
// arrived.
TEST_F(LoginTest, ClassListFillsSortedAndKeepsEveryEntry) {
    StartConnected();
    std::vector<std::string> entries = {Entry("Zoology", "Animals"), Entry("Art", "Drawing"),
                                        Entry("Physics", "Intro course"),
                                        "Lonely\n",                        // fields missing
                                        "Music\nScales\nhost\nport\n7\n"}; // port not a number
    // The count announces fewer entries than arrive: all are kept and usable.
    LoadClasses(entries, 2);
    EXPECT_EQ(ClassItems(), (QStringList{"Art[Drawing]", "Lonely[]", "Music[Scales]",
                                         "Physics[Intro course]", "Zoology[Animals]"}));
    ASSERT_EQ(Session().m_classTable.size(), 5u);
    // Index 4 is the last entry sent, although Music is third in the sorted widget. A row of the
    // widget is therefore no index into this table.
    const ClassEntry& music = Session().m_classTable[4];
    EXPECT_EQ(music.host, "host");
    // The text "port" is no number and reads as 0. The field after it is still parsed, so one bad
    // field does not shift or discard the rest.
    EXPECT_EQ(music.port, 0);
    EXPECT_EQ(music.fifth, 7);
    // "Lonely" came with a name only. Its missing description becomes an empty string, which is
    // why its item reads "Lonely[]".
    EXPECT_EQ(Session().m_classTable[3].description, "");
    EXPECT_EQ(Session().m_classTable[0].fifth, 5);
    EXPECT_EQ(Main()->StatusText(), "Not logged in");
    EXPECT_FALSE(Session().m_progressDlgOpen);
    EXPECT_EQ(m_app->ProgressDialog().Window(), nullptr);
    EXPECT_EQ(Main()->Tabs()->currentIndex(), TAB_LOGIN);
    EXPECT_TRUE(Page()->ClassList()->isEnabled());
    EXPECT_TRUE(findControlAs<QPushButton>(Main(), 1008)->isEnabled());
    EXPECT_TRUE(m_prompter.shown.isEmpty());

    // An entry beyond the announced count logs in like any other.
    LoginConnects("Zoology[Animals]");
    EXPECT_EQ(Frames()[0].text, "Zoology\npat\nsecret\n<no subject>\n");
}

// A class is logged into by the name the class list gave it, whatever its
// item's text makes of it.
TEST_F(LoginTest, EveryListedClassCanBeLoggedIntoByItsOwnName) {
    // The names are chosen so that cutting the item's text gives something else: "Lab[2][Optics]"
    // would yield "Lab", "[x[y]" would yield "x", and "Art [Drawing]" would yield "Art", which is
    // a different class in this same list. The login must therefore go from the item back to its
    // table entry.
    StartConnected();
    const struct {
        const char* name;
        const char* description;
        const char* item;
    } cases[] = {
        {"Art ", "Drawing", "Art [Drawing]"}, // a trailing blank
        {"Art", "Paint", "Art[Paint]"},
        {"Lab[2]", "Optics", "Lab[2][Optics]"}, // a "[" inside
        {"[x", "y", "[x[y]"},                   // a "[" first
        {"Two  ", "Blanks", "Two  [Blanks]"},
    };
    std::vector<std::string> entries;
    for (const auto& c : cases)
        entries.push_back(Entry(c.name, c.description));
    LoadClasses(entries);
    // One client logs in again and again without logging out. That works because sending OP_LOGIN
    // leaves the state at logged out until a snapshot begins, and the server here sends none. Each
    // round opens a new connection, so Frames()[0] is that round's login frame.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        // Prompts pile up in the recorder, so it is emptied each round to tie a warning to the
        // class that caused it.
        m_prompter.shown.clear();
        LoginConnects(c.item);
        EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
        EXPECT_EQ(Frames()[0].text, std::string(c.name) + "\npat\nsecret\n<no subject>\n");
        EXPECT_EQ(Session().m_className, c.name);
    }
}

// A fresh OP_CLASS_LIST empties both the widget and the table before its entries arrive, and a
// count higher than the number of entries neither blocks the list nor leaves old classes in the
// gap.
TEST_F(LoginTest, NewListReplacesTheOldOneAndFewerEntriesThanAnnounced) {
    StartConnected();
    LoadClasses({Entry("Physics", "Intro course"), Entry("Art", "Drawing")});
    Session().ReloadClassList();
    // The old connection's frames would satisfy a plain frame count.
    ASSERT_TRUE(waitFor([&] { return m_server.Accepted() == 2 && !Frames().empty(); }));
    // Five announced, one arrives: the old classes are gone for good.
    LoadClasses({Entry("Chemistry", "Labs")}, 5);
    EXPECT_EQ(ClassItems(), QStringList{"Chemistry[Labs]"});
    ASSERT_EQ(Session().m_classTable.size(), 1u);
    // Login() is called directly with the text of a class that is gone. Going through PressLogin()
    // would find no such item, clear the selection and stop at the "choose a class" check, so the
    // failed lookup would not be reached.
    Session().Login("Physics[Intro course]", "pat", "secret");
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"Internal Login Error. Please Retry."});
    // A connection that must not happen cannot be waited for. The pause gives a wrong one time to
    // reach the server before the count is compared.
    settle(100);
    EXPECT_EQ(m_server.Accepted(), 2) << "no connection for an unknown class";
    EXPECT_EQ(Session().m_state, STATE_LOGGED_OUT);
}

// Covers a list without entries first, then a list with one class, so that the name and password
// checks behind the class check can be reached.
TEST_F(LoginTest, EmptyListAndTheChecksOfTheLoginButton) {
    StartConnected();
    LoadClasses({});
    EXPECT_TRUE(ClassItems().isEmpty());
    PressLogin("", "pat", "secret");
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"You must choose a class."});

    // 1015 is the reload button. It opens a second connection, on which the server can send a list
    // that has a class.
    Press(1015);
    ASSERT_TRUE(waitFor([&] { return m_server.Accepted() == 2 && !Frames().empty(); }));
    LoadClasses({Entry("Physics", "Intro course")});
    // Only the first failing check is reported.
    const struct {
        const char* item;
        const char* name;
        const char* password;
        const char* warning;
    } cases[] = {
        {"", "", "", "You must choose a class."},
        {"Physics[Intro course]", "", "", "You must enter a name."},
        {"Physics[Intro course]", "", "secret", "You must enter a name."},
        {"Physics[Intro course]", "pat", "", "You must enter a password."},
        {"Physics[Intro course]", "\n", "secret", "You must enter a name."},
    };
    // The rows follow the order of the checks: class, name, password. The first row fails all
    // three and still gives just the class warning. In the last row the name is a single newline,
    // which counts as empty.
    for (const auto& c : cases) {
        m_prompter.shown.clear();
        // An empty item stands for no selection and goes to the session as nullopt, without
        // touching the page.
        if (*c.item)
            PressLogin(c.item, c.name, c.password);
        else
            Session().OnLoginButton(std::nullopt, c.name, c.password);
        EXPECT_EQ(m_prompter.Warnings(), QStringList{c.warning}) << c.name << "/" << c.password;
    }
    settle(50);
    EXPECT_EQ(m_server.Accepted(), 2) << "no check may connect";
    // A login that fails a check must not leave a prepared frame behind, because that text would
    // hold the password.
    EXPECT_TRUE(Session().m_loginText.empty());
}

TEST_F(LoginTest, LoginTextIsCutToTheFieldsAndCannotAddFields) {
    StartWithClasses();
    EXPECT_EQ(Page()->NameEdit()->maxLength(), 79);
    EXPECT_EQ(Page()->PasswordEdit()->maxLength(), 79);
    // Text that bypasses the edits' limit is still cut to 79 characters, and
    // a newline cannot smuggle a field into OP_LOGIN.
    Session().OnLoginButton(QStringLiteral("Physics[Intro course]"), QString(100, u'n'),
                            QStringLiteral("sec\nret"));
    ASSERT_TRUE(waitFor([&] { return m_server.Accepted() == 2 && !Frames().empty(); }));
    // 100 characters are cut to 79. In the password the newline is removed and the text after it
    // kept, so "sec\nret" travels as "secret" and the frame still has four fields.
    EXPECT_EQ(Frames()[0].text, "Physics\n" + std::string(79, 'n') + "\nsecret\n<no subject>\n");
    // The session keeps the name as it was sent, not as it was typed. Sync() relies on this, since
    // it pings with m_userName.
    EXPECT_EQ(Session().m_userName, std::string(79, 'n'));
}

// Follows one login from the frame to the filled pages. The order matters: OP_LOGIN goes out
// first, the snapshot then opens the logged-in state, and the directory comes last.
TEST_F(LoginTest, LoginAndSnapshot) {
    StartWithClasses();
    LoginConnects();
    ASSERT_EQ(Frames().size(), 1u);
    EXPECT_EQ(Frames()[0].opcode, OP_LOGIN);
    EXPECT_EQ(Frames()[0].text, kLogin);
    EXPECT_TRUE(Session().m_loginText.empty()) << "the password is not kept once sent";
    // Sending the login does not log in. The state changes when the server starts the snapshot, so
    // a refusal can still arrive while the client counts as logged out.
    EXPECT_EQ(Session().m_state, STATE_LOGGED_OUT);
    EXPECT_EQ(Session().m_userName, "pat");
    EXPECT_EQ(Session().m_className, "Physics");

    // Leftovers of an earlier login are emptied by OP_URL_LIST.
    Session().m_classMembers.PushFront("ghost");
    // Both ghosts have to be missing from the lists compared below. Without them, a login that
    // appends to old lists would pass unnoticed.
    Session().m_groupRoster.PushFront("ghost\n3\n");
    SendSnapshot();
    m_server.SendFrame(OP_DIRECTORY_RESET, "");
    m_server.SendFrame(OP_DIRECTORY_ADD, "kim\nx\ny\nLibrary\nsubj\nBusy\n0\nz\n");
    m_server.SendFrame(OP_DIRECTORY_ADD, "Group #7\nx\ny\nloc\nOptics\nst\n0\nz\n");
    // OP_LOGIN_DONE came before the directory frames, so waiting for "Ready" could end too early.
    // The answered ping shows that the directory was handled too.
    Sync();
    EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: pat Logged Into Physics");
    EXPECT_EQ(Main()->StatusText(), "Ready");
    EXPECT_EQ(Main()->ProgressLow(), 0);
    EXPECT_EQ(Main()->ProgressHigh(), 1);
    EXPECT_EQ(Main()->ProgressValue(), 0);
    EXPECT_EQ(Main()->Tabs()->currentIndex(), TAB_USERS);
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
    EXPECT_TRUE(Page()->NameEdit()->text().isEmpty());
    EXPECT_TRUE(Page()->PasswordEdit()->text().isEmpty());
    EXPECT_FALSE(Page()->ClassList()->isEnabled());
    // Members are put at the front as they arrive: kim came first and pat second, so pat leads.
    EXPECT_EQ(Texts(Session().m_classMembers), (std::vector<std::string>{"pat", "kim"}));
    EXPECT_EQ(Texts(Session().m_groupRoster), std::vector<std::string>{"kim\n0\n"});
    auto* individuals = Main()->UsersPage()->Individuals();
    // Row 0 is the column heading, so two rows mean one person. Pat, the user, has no directory
    // entry here and no row.
    ASSERT_EQ(individuals->count(), 2);
    // The row takes fields 1, 6 and 4 of the directory entry: "kim", "Busy" and "Library", in the
    // order of the headings Name, Status, Location.
    EXPECT_EQ(individuals->item(1)->text(), "kim\tBusy\tLibrary");
    // A directory name that starts with "Group" goes to the group list instead. "Group #7" is
    // reduced to the number 7, and the fifth field, "Optics", is the subject.
    EXPECT_EQ(Main()->UsersPage()->Groups()->item(1)->text(), "7\tOptics");
    auto* pages = Main()->ContentPage()->PageList();
    ASSERT_EQ(pages->count(), 2);
    EXPECT_EQ(pages->item(0)->text(), "Syllabus");
    // The address was sent with blanks on both sides. Those in front are removed and the one
    // behind stays, so the stored text still ends in a blank.
    EXPECT_EQ(Session().m_urlTable[1].address, "http://example.org/notes ");
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
}

// The snapshot stops halfway, without OP_LOGIN_DONE, to look at what the user sees while members
// are still coming in.
TEST_F(LoginTest, MemberProgressAndStatusWhileLoading) {
    StartWithClasses();
    LoginConnects();
    m_server.SendFrame(OP_URL_LIST, "0\n");
    m_server.SendFrame(OP_MEMBER_LIST, "3\n");
    m_server.SendFrame(OP_MEMBER_ENTRY, "1\nkim\n");
    m_server.SendFrame(OP_MEMBER_ENTRY, "only-one-field\n"); // no name: nothing listed
    Sync();
    EXPECT_EQ(Main()->StatusText(), "Loading class members");
    EXPECT_EQ(Main()->ProgressHigh(), 3);
    // Progress counts entries received, not names listed. The entry without a name moves the bar
    // as well, so a bad one cannot keep it from reaching the announced 3.
    EXPECT_EQ(Main()->ProgressValue(), 2);
    EXPECT_EQ(Texts(Session().m_classMembers), std::vector<std::string>{"kim"});
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN) << "OP_URL_LIST opens the logged-in state";
    EXPECT_EQ(Main()->Tabs()->currentIndex(), TAB_LOGIN) << "the tab changes at OP_LOGIN_DONE";
}

// Both items carry the name Physics, and the entry is looked up by that name. Choosing
// "Physics[Old]" therefore leads to the later entry's port; had port 1 been used, no OP_LOGIN
// would reach the server.
TEST_F(LoginTest, DuplicateClassNamesTheLaterEntryWins) {
    StartConnected();
    // The first Physics names a port nobody listens on.
    LoadClasses({Entry("Physics", "Old", "127.0.0.1", 1), Entry("Physics", "Intro course")});
    LoginConnects("Physics[Old]");
    EXPECT_EQ(Frames()[0].text, kLogin);
    EXPECT_EQ(Session().m_serverPort, m_server.Port());
    EXPECT_TRUE(m_prompter.shown.isEmpty());
}

TEST_F(LoginTest, RefusedLoginKeepsTheFieldsAndConnectsAgain) {
    StartWithClasses();
    LoginConnects();
    m_server.SendFrame(OP_LOGIN_FAILED, "Wrong password\n");
    ASSERT_TRUE(waitFor([&] { return !m_prompter.Warnings().isEmpty(); }));
    // The server's reason loses its newline and gets a full stop when it is put into the sentence.
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"Error logging in: Wrong password."});
    EXPECT_EQ(Main()->StatusText(), "Not logged in.");
    EXPECT_EQ(Main()->ProgressHigh(), 100);
    EXPECT_EQ(Main()->ProgressValue(), 0);
    // A refusal closes the connection, so trying again needs a new one. That makes three in all:
    // class list, refused login, second try.
    EXPECT_FALSE(m_app->Link().IsOpen());
    EXPECT_EQ(Session().m_state, STATE_LOGGED_OUT);
    EXPECT_EQ(Page()->NameEdit()->text(), "pat");
    EXPECT_EQ(Page()->PasswordEdit()->text(), "secret");

    // Nothing is typed again before this press. The frame can match just because name, password
    // and selection survived the refusal.
    Press(1008);
    ASSERT_TRUE(waitFor([&] { return m_server.Accepted() == 3 && !Frames().empty(); }));
    EXPECT_EQ(Frames()[0].text, kLogin);
    for (const QString& shown : m_prompter.shown)
        EXPECT_FALSE(shown.contains("secret")) << "the password is never shown";
}

// Fills the users, messages and content pages first, so that an emptied list after the logout
// means something.
TEST_F(LoginTest, LogoutReturnsToTheLoginTabWithEmptyLists) {
    LogIn();
    m_server.SendFrame(OP_DIRECTORY_ADD, "kim\nx\ny\nLibrary\nsubj\nBusy\n0\nz\n");
    m_server.SendFrame(OP_DIRECTORY_ADD, "Group 7\nx\ny\nloc\nOptics\nst\n0\nz\n");
    Sync();
    Main()->MessagesPage()->MessageList()->addItem("a message");
    Press(1040, Main()->UsersPage());
    ASSERT_TRUE(waitFor([&] { return CountFrames(Frames(), OP_LOGOUT) == 1; }));
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << "no question on the users page";
    EXPECT_EQ(Session().m_state, STATE_LOGGED_OUT);
    EXPECT_FALSE(m_app->Link().IsOpen());
    EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: Not Logged In");
    EXPECT_EQ(Main()->Tabs()->currentIndex(), TAB_LOGIN);
    auto* users = Main()->UsersPage();
    // Clearing leaves the heading in row 0, so an empty users list has a count of 1, not 0. Code
    // that reads rows has to start at 1.
    ASSERT_EQ(users->Individuals()->count(), 1);
    EXPECT_EQ(users->Individuals()->item(0)->text(), "Name\tStatus\tLocation");
    ASSERT_EQ(users->Groups()->count(), 1);
    EXPECT_EQ(users->Groups()->item(0)->text(), "Group Number\tSubject of Group");
    EXPECT_EQ(Main()->MessagesPage()->MessageList()->count(), 0);
    EXPECT_EQ(Main()->ContentPage()->PageList()->count(), 0);
    // The lists of the session are left for the next login to empty.
    EXPECT_FALSE(Session().m_classMembers.Empty());
    EXPECT_FALSE(Session().m_groupRoster.Empty());
    EXPECT_EQ(Session().m_urlTable.size(), 2u);

    // A second logout does nothing.
    Session().Logout();
    settle(50);
    // Frames(1) is the second connection, counted from 0: the login one, after the class-list
    // connection. The count staying at 1 shows that the repeated call sent nothing.
    EXPECT_EQ(CountFrames(m_server.Frames(1), OP_LOGOUT), 1);
}

TEST_F(LoginTest, QuitAsksOnlyWhenLoggedIn) {
    StartWithClasses();
    Press(1009);
    // Quitting is recorded as a request and the client object lives on, so the test can go on
    // asking it questions.
    EXPECT_TRUE(Session().QuitRequested());
    EXPECT_TRUE(m_prompter.shown.isEmpty());
    settle(50);
    EXPECT_TRUE(m_server.Frames(0).size() == 1) << "nothing sent after the class-list request";
}

TEST_F(LoginTest, QuitWhenLoggedInAsksAndLogsOut) {
    LogIn();
    // The answers are used up in order: No for the first Quit(), Yes for the second. After No, the
    // session must be exactly as before; after Yes, OP_LOGOUT has to reach the server.
    m_prompter.yesNo = {false, true};
    Session().Quit();
    EXPECT_EQ(m_prompter.shown, QStringList{"yesno: This will end your Vestrel session. Continue?"});
    EXPECT_FALSE(Session().QuitRequested());
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
    Session().Quit();
    EXPECT_TRUE(Session().QuitRequested());
    ASSERT_TRUE(waitFor([&] { return CountFrames(m_server.Frames(1), OP_LOGOUT) == 1; }));
}

// The client scripts/run starts beside the demo server it started (told by
// VESTREL_STOPS_CLASS_SERVER=1): quitting it stops that server, so the
// question says the class ends for everyone, logged in or not; No keeps it.
TEST_F(LoginTest, QuittingTheClientThatStopsTheClassServerSaysTheClassEnds) {
    struct Case {
        const char* what;
        bool loggedIn;
        const char* asked;
    };
    const Case cases[] = {
        {"not logged in", false,
         "yesno: This will stop the class server that was started with this client: the class "
         "ends for everyone in it. Continue?"},
        {"logged in", true,
         "yesno: This will end your Vestrel session and stop the class server that was started "
         "with this client: the class ends for everyone in it. Continue?"},
    };
    // Set before the client starts, so it is in place whenever the client reads it.
    qputenv("VESTREL_STOPS_CLASS_SERVER", "1");
    StartWithClasses();
    // Both cases share one client, and the logged-out one has to come first. Answering No keeps
    // the client running, which lets the second case log in from the same class list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.loggedIn) {
            LoginConnects();
            SendSnapshot();
            ASSERT_TRUE(waitFor([&] { return LoggedIn(Session()); }));
        }
        m_prompter.shown.clear();
        m_prompter.yesNo = {false};
        Session().Quit();
        EXPECT_EQ(m_prompter.shown, QStringList{c.asked});
        EXPECT_FALSE(Session().QuitRequested());
    }
    // The environment belongs to the whole process, and a value left behind would change the quit
    // question in tests that run later.
    qunsetenv("VESTREL_STOPS_CLASS_SERVER");
}

TEST_F(LoginTest, LogoutAndQuitDuringAChatWaitForItsEnd) {
    LogIn();
    // The chat is set up by hand, without the frames that would open one: the state for the
    // session's decisions, then the matching look of the window.
    Session().m_state = STATE_IN_CHAT;
    Session().ApplyUiState(STATE_IN_CHAT, "kim");
    Press(1040, Main()->UsersPage());
    // During a chat, logging out is noted and not carried out. The session asks to leave the chat
    // and stays in the chat state until that has ended.
    EXPECT_EQ(Session().m_logoutPending, 1);
    EXPECT_EQ(Session().m_state, STATE_IN_CHAT);
    Session().Quit();
    EXPECT_EQ(m_prompter.shown, QStringList{"yesno: This will end your Vestrel session. Continue?"});
    // The question is answered Yes, and quitting is then held back in the same way. Both wishes
    // can be pending together.
    EXPECT_EQ(Session().m_quitPending, 1);
    EXPECT_FALSE(Session().QuitRequested());
    // The client's frames arrive in the order they were sent. Once the ping is answered, an
    // OP_LOGOUT sent earlier would be here too, so a count of 0 is reliable.
    Sync();
    EXPECT_EQ(CountFrames(Frames(), OP_LOGOUT), 0);
    EXPECT_EQ(CountFrames(Frames(), OP_DISCONNECT), 2) << "each asks to leave the chat";
    EXPECT_TRUE(m_app->Link().IsOpen());
}

TEST_F(LoginTest, ReloadAsksOnlyWhenLoggedIn) {
    StartWithClasses();
    Press(1015);
    EXPECT_TRUE(m_prompter.shown.isEmpty());
    EXPECT_TRUE(Session().m_progressDlgOpen);
    // Checked right after the click, before the server has sent anything: reloading itself changes
    // the state, not the reply.
    EXPECT_EQ(Session().m_state, STATE_CLASS_LIST);
    ASSERT_TRUE(waitFor([&] { return m_server.Accepted() == 2 && !Frames().empty(); }));
    EXPECT_EQ(Frames()[0].opcode, OP_CLASS_LIST);
    EXPECT_EQ(ClassItems().size(), 2) << "the list is emptied by OP_CLASS_LIST, not by reloading";
}

TEST_F(LoginTest, ReloadWhenLoggedInAsksLogsOutAndReconnects) {
    LogIn();
    // Just one answer is queued. The second press below finds the queue empty and gets the default
    // answer, which lets the reload go ahead.
    m_prompter.yesNo = {false};
    Press(1015);
    EXPECT_EQ(
        m_prompter.shown,
        QStringList{"yesno: This will log you out of your current class. Do you want to proceed?"});
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
    Sync();
    EXPECT_EQ(CountFrames(Frames(), OP_LOGOUT), 0);

    Press(1015);
    ASSERT_TRUE(waitFor([&] { return m_server.Accepted() == 3 && !Frames().empty(); }));
    // The logout belongs on the old login connection, and the class-list request on the new third
    // one. Dropping the old connection without OP_LOGOUT would fail here.
    EXPECT_EQ(CountFrames(m_server.Frames(1), OP_LOGOUT), 1);
    EXPECT_EQ(Frames()[0].opcode, OP_CLASS_LIST);
    EXPECT_EQ(Session().m_state, STATE_CLASS_LIST);
    LoadClasses({Entry("Physics", "Intro course")});
    EXPECT_EQ(ClassItems(), QStringList{"Physics[Intro course]"});
}

TEST_F(LoginTest, PasswordOfAFailedConnectIsNotKept) {
    StartConnected();
    LoadClasses({Entry("Physics", "Intro course", "127.0.0.1", 1)});
    // PressLogin() is used because LoginConnects() would wait for a connection to the fake server,
    // and this class names port 1 instead.
    PressLogin("Physics[Intro course]", "pat", "secret");
    ASSERT_TRUE(waitFor([&] { return !m_prompter.Warnings().isEmpty(); }));
    // The connection failed before the frame went out; the next action that
    // starts over forgets the login text.
    Press(1015);
    EXPECT_TRUE(Session().m_loginText.empty());
    EXPECT_TRUE(Session().m_rememberedPassword.empty());
}

// The Login page offers the name last used with this class-list server
// (never the password), from a file of its own: "qln.ini" keeps its one line.
TEST_F(LoginTest, TheLastNameIsOfferedAtTheNextStartAndTheOnlyClassIsSelected) {
    StartConnected();
    // Read before the login, so that the comparison further down shows that storing the name left
    // this file untouched.
    const std::string ini = ReadFileBytes("qln.ini");
    LoadClasses({Entry("Physics", "Intro course")});
    EXPECT_TRUE(Page()->NameEdit()->text().isEmpty());
    // The only class is selected: Login goes ahead without choosing it.
    Page()->NameEdit()->setText("pat");
    Page()->PasswordEdit()->setText("secret");
    Press(1008);
    ASSERT_TRUE(waitFor([&] { return m_server.Accepted() == 2 && !Frames().empty(); }));
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_EQ(Frames()[0].text, "Physics\npat\nsecret\n<no subject>\n");
    SendSnapshot();
    ASSERT_TRUE(waitFor([&] { return LoggedIn(Session()); }));
    const std::string names = ReadFileBytes("qln-names.txt");
    // One line holds the server's host and port, a tab and the name. The address is the key that
    // decides whether the name is offered at the next start.
    EXPECT_EQ(names, "127.0.0.1:" + std::to_string(m_server.Port()) + "\tpat\n");
    EXPECT_EQ(ReadFileBytes("qln.ini"), ini);

    // The next run offers the name; the password is typed again.
    Session().Logout();
    // The fake server outlives the client, so its connection count runs on: 1 and 2 belong to the
    // first run, and the restarted client is number 3.
    m_app.reset();
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(waitFor([&] { return m_server.Accepted() == 3 && !Frames().empty(); }));
    LoadClasses({Entry("Physics", "Intro course"), Entry("Art", "Drawing")});
    EXPECT_EQ(Page()->NameEdit()->text(), "pat");
    EXPECT_TRUE(Page()->PasswordEdit()->text().isEmpty());
    EXPECT_EQ(Page()->ClassList()->selectedItems().size(), 0) << "two classes: the user chooses";
    // Another class-list server has no name to offer.
    m_app.reset();
    // Written while no client exists, so the next start reads this content and no running client
    // can replace it.
    WriteFileBytes("qln-names.txt", "otherhost:2240\tkim\n");
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(waitFor([&] { return m_server.Accepted() == 4 && !Frames().empty(); }));
    LoadClasses({Entry("Physics", "Intro course")});
    EXPECT_TRUE(Page()->NameEdit()->text().isEmpty());
}

// Typing starts where it is needed: at the password when the name is known,
// over the whole password after a refusal, and the name stays after Logout.
TEST_F(LoginTest, TheFocusIsWhereTheNextThingIsTyped) {
    const std::string server = "127.0.0.1:" + std::to_string(m_server.Port());
    struct Case {
        const char* what;
        const char* names; // qln-names.txt at the start
        int classes;
        int focus; // the control with the focus once the list is in
    };
    const Case cases[] = {
        {"a remembered name and the only class", "\tpat\n", 1, 1007},
        {"no name yet", "", 1, 1006},
        {"a remembered name, a class to choose", "\tpat\n", 2, 1005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_app.reset();
        // The line is built from the server's real address, because a name stored for another
        // address would not be offered. An empty text leaves a file without names.
        WriteFileBytes("qln-names.txt", *c.names ? server + c.names : std::string());
        WriteFileBytes("qln.ini", server);
        // Connections add up over the cases, so each start is measured against the count just
        // before it.
        const int accepted = m_server.Accepted();
        ASSERT_TRUE(StartClient());
        ASSERT_TRUE(
            waitFor([&] { return m_server.Accepted() == accepted + 1 && !Frames().empty(); }));
        std::vector<std::string> entries{Entry("Physics", "Intro course")};
        if (c.classes == 2)
            entries.push_back(Entry("Art", "Drawing"));
        LoadClasses(entries);
        ASSERT_NE(Main()->focusWidget(), nullptr);
        // The three cases expect the password edit (1007), the name edit (1006) and the class list
        // (1005). A class still to be chosen comes before the password, even when the name is
        // known.
        EXPECT_EQ(Main()->focusWidget(), findControl(Page(), c.focus));
    }

    // A refusal: the password is selected, so what is typed replaces it.
    Page()->ClassList()->setCurrentRow(Page()->ClassList()->row(
        Page()->ClassList()->findItems("Physics[Intro course]", Qt::MatchExactly).front()));
    LoginConnects();
    m_server.SendFrame(OP_LOGIN_FAILED, "Wrong password\n");
    ASSERT_TRUE(waitFor([&] { return !m_prompter.Warnings().isEmpty(); }));
    EXPECT_EQ(Main()->focusWidget(), Page()->PasswordEdit());
    EXPECT_EQ(Page()->PasswordEdit()->selectionStart(), 0);
    // 6 is the length of "secret", so together with the start at 0 the whole password is selected.
    EXPECT_EQ(Page()->PasswordEdit()->selectionLength(), 6);

    // Logged in and out again: the name is still there, the password is next.
    LoginConnects();
    SendSnapshot();
    // Logged in from the snapshot's start; done (the fields emptied) at its end.
    ASSERT_TRUE(waitFor(
        [&] { return Session().m_state == STATE_LOGGED_IN && Main()->StatusText() == "Ready"; }));
    EXPECT_TRUE(Page()->NameEdit()->text().isEmpty());
    Press(1040, Main()->UsersPage());
    EXPECT_EQ(Session().m_state, STATE_LOGGED_OUT);
    // The name edit was emptied when the login finished, so logging out has to put the name back.
    // The password is not restored.
    EXPECT_EQ(Page()->NameEdit()->text(), "pat");
    EXPECT_TRUE(Page()->PasswordEdit()->text().isEmpty());
    EXPECT_EQ(Main()->focusWidget(), Page()->PasswordEdit());
}

// Characters that cannot travel are marked as they are typed and refused
// before anything is sent; the fields keep what the user wrote.
TEST_F(LoginTest, CharactersThatCannotTravelAreFlaggedBeforeSending) {
    StartConnected();
    LoadClasses({Entry("Physics", "Intro course")});
    const QString name = QString::fromUtf8("\u0436anna"); // "жanna"
    Page()->NameEdit()->setText(name);
    // The tooltip appears on setText() alone, before "Login" is pressed. It gives the character
    // and its code point, which helps when a letter looks like an ordinary one.
    EXPECT_EQ(Page()->NameEdit()->toolTip(),
              QString::fromUtf8("These characters cannot be sent: \u0436 (U+0436)"));
    EXPECT_EQ(Page()->NameEdit()->palette().color(QPalette::Text), QColor(Qt::red));
    Page()->PasswordEdit()->setText(QString::fromUtf8("pa\u0436"));
    // Unlike the name's tooltip, this one does not say which character is at fault, so no part of
    // the hidden password becomes readable. The warning below keeps to the same rule.
    EXPECT_EQ(Page()->PasswordEdit()->toolTip(),
              "The password has characters that cannot be sent.");
    Press(1008);
    EXPECT_EQ(
        m_prompter.Warnings(),
        QStringList{QString::fromUtf8(
                        "The name contains characters that cannot be sent: \u0436 (U+0436).\n\n") +
                    kWhyUnsendable});
    EXPECT_EQ(Page()->NameEdit()->text(), name) << "never changed silently";
    // Correcting the name removes its mark at once. It also clears the way to the password check,
    // which the first press did not report although the password was already bad.
    Page()->NameEdit()->setText("anna");
    EXPECT_TRUE(Page()->NameEdit()->toolTip().isEmpty());
    m_prompter.shown.clear();
    Press(1008);
    EXPECT_EQ(
        m_prompter.Warnings(),
        QStringList{"The password contains characters that cannot be sent.\n\n" + kWhyUnsendable});
    settle(50);
    // The one connection is the class-list request; neither refused login opened another.
    EXPECT_EQ(m_server.Accepted(), 1) << "nothing was sent";
    // Characters Windows-1252 has (é, €) are fine.
    Page()->NameEdit()->setText(QString::fromUtf8("ren\u00e9\u20ac"));
    EXPECT_TRUE(Page()->NameEdit()->toolTip().isEmpty());
}
