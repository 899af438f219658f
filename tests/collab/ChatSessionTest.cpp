// Chat and group requests, the waiting window, the end of a session and the
// leadership transfer, against the fake server.
#include "collab/ChatFixture.h"

#include "messages/TempStore.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <filesystem>

namespace {
// Drives the client from two sides: calls and button clicks act for the user, frames from the fake
// server act for the peer. The checks then read the session fields, the widgets, the prompter's
// log and the frames sent back. Sync() stands between a server frame and the checks on its effect,
// because the client handles frames asynchronously and an early check would see the old state. The
// prompter's log and the sent frames both accumulate, so tests that loop over cases clear the
// first and count the second from a baseline.
QStringList Rows(QListWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows << list->item(i)->text();
    return rows;
}
} // namespace

class ChatSession : public ChatTest {
protected:
    // The chat page's input, its six buttons and Save Chat, enabled or not.
    void ExpectChatControls(bool on) {
        EXPECT_EQ(Chat()->Input()->isEnabled(), on);
        for (int id : {1029, 1036, 1037, 1038, 1039, 1040})
            EXPECT_EQ(Button(Chat(), id)->isEnabled(), on) << "button " << id;
        EXPECT_EQ(Main()->SaveChatAction()->isEnabled(), on);
    }
    // Fetched from the app on each call, because a cancel, an answer or a second request does away
    // with the window and a stored pointer would go stale.
    QDialog* WaitWindow() { return m_app->WaitDialog().Window(); }
    QString WaitText() { return findControlAs<QLabel>(WaitWindow(), 1038)->text(); }
};

TEST_F(ChatSession, ConnectWaitsAndAnAcceptEntersTheChat) {
    StartLoggedIn();
    ExpectChatControls(false);
    Session().RequestChat("kim");
    ASSERT_NE(WaitWindow(), nullptr);
    EXPECT_EQ(WaitWindow()->windowTitle(), "Waiting ...");
    EXPECT_EQ(WaitText(), "Waiting to connect to kim");
    EXPECT_TRUE(WaitWindow()->isVisible());
    // Not modal, so the main window stays usable while the request is open.
    EXPECT_FALSE(WaitWindow()->isModal());
    // The request crosses a socket, so its arrival is polled for rather than checked at once.
    ASSERT_TRUE(waitFor([&] { return SentTexts(OP_CHAT_REQUEST).size() == 1; }));
    EXPECT_EQ(SentTexts(OP_CHAT_REQUEST)[0], "pat\nkim\n");
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN) << "waiting is not a state";

    // Answers carry the receiver's own name first and the other side second; the tab title
    // "Chatting with kim" comes out right in spite of "pat" leading.
    m_server.SendFrame(OP_CHAT_ACCEPT, "pat\nkim\n");
    Sync();
    EXPECT_EQ(Session().m_state, STATE_IN_CHAT);
    EXPECT_EQ(Session().m_waitingForAnswer, 0);
    EXPECT_FALSE(m_app->WaitDialog().Exists());
    EXPECT_EQ(Main()->Tabs()->currentIndex(), TAB_CHAT);
    EXPECT_EQ(ChatTabText(), "Chatting with kim");
    ExpectChatControls(true);
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
}

// An answer may already be on its way when the user cancels. All four kinds arrive here after the
// click, and the whole exchange must leave one empty disconnect frame, no message box and an
// unchanged state.
TEST_F(ChatSession, CancelThenLateAnswersSendOneDisconnectAndChangeNothing) {
    StartLoggedIn();
    Session().RequestChat("kim");
    Button(WaitWindow(), 2)->click();
    EXPECT_FALSE(m_app->WaitDialog().Exists());
    EXPECT_EQ(Session().m_waitingForAnswer, 0);

    m_server.SendFrame(OP_CHAT_ACCEPT, "pat\nkim\n");
    m_server.SendFrame(OP_GROUP_ACCEPT, "pat\nlee\n");
    m_server.SendFrame(OP_CHAT_REFUSE, "pat\nkim\n");
    m_server.SendFrame(OP_GROUP_REFUSE, "pat\nlee\n");
    // One round trip covers all four frames, since frames are handled in the order sent; the
    // disconnect count below is final only after it.
    Sync();
    auto disconnects = SentTexts(OP_DISCONNECT);
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0], "");
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
    EXPECT_EQ(ChatTabText(), "Chat");
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
}

TEST_F(ChatSession, EscapeOnTheWaitingWindowCancelsLikeTheButton) {
    StartLoggedIn();
    Session().RequestGroupJoin(3);
    // QDialog turns the Escape key into reject(), so this call takes the same path without a key
    // event.
    WaitWindow()->reject();
    EXPECT_FALSE(m_app->WaitDialog().Exists());
    EXPECT_EQ(Session().m_waitingForAnswer, 0);
    m_server.SendFrame(OP_GROUP_ACCEPT, "pat\nlee\n");
    Sync();
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
}

TEST_F(ChatSession, ASecondRequestReplacesTheWaitingWindow) {
    StartLoggedIn();
    Session().RequestChat("kim");
    // A QPointer becomes null when its object is deleted, which lets the check below tell a
    // deleted window from one that is merely hidden.
    QPointer<QDialog> first = WaitWindow();
    ASSERT_FALSE(first.isNull());
    Session().RequestGroupJoin(7);
    ASSERT_NE(WaitWindow(), nullptr);
    EXPECT_TRUE(first.isNull()) << "the first window is gone";
    EXPECT_EQ(WaitText(), "Waiting to connect to group 7");
    // Closing the first window must not clear the flag that the second request has just set, or
    // the accept below would be treated as a late answer.
    EXPECT_EQ(Session().m_waitingForAnswer, 1);
    ASSERT_TRUE(waitFor([&] { return SentTexts(OP_GROUP_REQUEST).size() == 1; }));
    EXPECT_EQ(SentTexts(OP_GROUP_REQUEST)[0], "pat\n7\n");

    m_server.SendFrame(OP_GROUP_ACCEPT, "pat\nlee\n");
    Sync();
    EXPECT_EQ(Session().m_state, STATE_IN_CHAT);
    // A group chat is titled "Group", although the accept frame names lee.
    EXPECT_EQ(ChatTabText(), "Chatting with Group");
    EXPECT_EQ(Session().m_leaderGroup, 0) << "a joining member does not learn the group";
    EXPECT_FALSE(m_app->WaitDialog().Exists());
}

// The name shown is the second field of the frame. When it is missing, as in "pat\n" or an empty
// text, the box still appears and its text ends where the name would stand.
TEST_F(ChatSession, RefusalsCloseTheWaitAndSayWho) {
    struct Case {
        std::uint8_t op;
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {OP_CHAT_REFUSE, "pat\nkim\n", "info: Connection refused: kim"},
        {OP_GROUP_REFUSE, "pat\nlee\n", "info: Connection refused by group lee"},
        {OP_CHAT_REFUSE, "pat\n", "info: Connection refused: "},
        {OP_GROUP_REFUSE, "", "info: Connection refused by group "},
    };
    StartLoggedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        m_prompter.shown.clear();
        // Every case opens a chat request, including those answered by a group refusal: either
        // kind of refusal ends whichever wait is open.
        Session().RequestChat("kim");
        m_server.SendFrame(c.op, c.text);
        Sync();
        EXPECT_EQ(m_prompter.shown, QStringList{c.shown});
        EXPECT_FALSE(m_app->WaitDialog().Exists());
        EXPECT_EQ(Session().m_waitingForAnswer, 0);
        EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
    }
}

// The partner's name is not needed for the accept to count. The missing field must neither leave
// the waiting window open nor make the client send a disconnect.
TEST_F(ChatSession, AcceptWithoutThePartnerFieldStillEntersTheChat) {
    StartLoggedIn();
    Session().RequestChat("kim");
    m_server.SendFrame(OP_CHAT_ACCEPT, "pat\n");
    Sync();
    EXPECT_EQ(Session().m_state, STATE_IN_CHAT);
    EXPECT_FALSE(m_app->WaitDialog().Exists());
    EXPECT_TRUE(SentTexts(OP_DISCONNECT).empty());
}

TEST_F(ChatSession, IncomingRequestsAreAskedAndAnswered) {
    struct Case {
        std::uint8_t op;
        bool yes;
        std::uint8_t answer;
        std::int32_t state;
        const char* question;
    };
    const QString chatQ = "yesno: kim wishes to connect to you. Do you want to allow him or her?";
    const QString groupQ =
        "yesno: kim wishes to connect to this group. Do you want to allow him or her?";
    // The accepted chat request comes last because it moves the session into a chat, while the
    // other three leave it logged in and so can share one client. Letting somebody into a group
    // does not change the state of the one who answers.
    const Case cases[] = {
        {OP_CHAT_REQUEST, false, OP_CHAT_REFUSE, STATE_LOGGED_IN, "chat"},
        {OP_GROUP_REQUEST, true, OP_GROUP_ACCEPT, STATE_LOGGED_IN, "group"},
        {OP_GROUP_REQUEST, false, OP_GROUP_REFUSE, STATE_LOGGED_IN, "group"},
        {OP_CHAT_REQUEST, true, OP_CHAT_ACCEPT, STATE_IN_CHAT, "chat"},
    };
    StartLoggedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.question) + (c.yes ? " yes" : " no"));
        m_prompter.shown.clear();
        m_prompter.yesNo = {c.yes};
        // Sent() returns everything since the login, so the one new frame is counted from here.
        const std::size_t before = Sent().size();
        // Fields after the requester's name are ignored.
        m_server.SendFrame(c.op, "kim\nsomething\nelse\n");
        Sync();
        EXPECT_EQ(m_prompter.shown,
                  QStringList{std::string(c.question) == "chat" ? chatQ : groupQ});
        auto sent = Sent();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().opcode, c.answer);
        // The reply puts the requester first and the client's own name second, the same
        // receiver-first order in which the client gets its answers.
        EXPECT_EQ(sent.back().text, "kim\npat\n");
        EXPECT_EQ(Session().m_state, c.state);
    }
    EXPECT_EQ(ChatTabText(), "Chatting with kim");
}

TEST_F(ChatSession, RequestsWithoutTheRequesterAreIgnored) {
    StartLoggedIn();
    // All three texts have an empty first field, with zero, one or three line ends. No question is
    // asked and no refusal goes back, since there is nobody to address it to.
    for (const char* text : {"", "\n", "\n\n\n"}) {
        m_server.SendFrame(OP_CHAT_REQUEST, text);
        m_server.SendFrame(OP_GROUP_REQUEST, text);
    }
    Sync();
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ChatSession, CreateGroupEntersAtOnceAsLeader) {
    StartLoggedIn();
    // An empty optional plays the user cancelling the subject box. The group must then not be
    // created, which the single frame expected at the end confirms.
    m_prompter.texts = {std::nullopt};
    Session().CreateGroup();
    EXPECT_EQ(m_prompter.shown,
              QStringList{"text: What is the subject or topic of the group you wish to create?"});
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
    EXPECT_EQ(Session().m_isLeader, 0);

    m_prompter.texts = {QString("Optics lab")};
    Session().CreateGroup();
    EXPECT_EQ(Session().m_state, STATE_IN_CHAT) << "without waiting for the server";
    EXPECT_EQ(Session().m_isLeader, 1);
    EXPECT_EQ(ChatTabText(), "Chatting with Group");
    Sync();
    EXPECT_EQ(SentTexts(OP_CREATE_GROUP), std::vector<std::string>{"Optics lab\n"});
}

// Leaving takes two steps: the button sends an empty disconnect frame, and the session ends when
// the server sends one back. Until then the state and the tab title must stay as they are.
TEST_F(ChatSession, DisconnectOnlyAsksAndTheServerEndsTheSession) {
    StartInChat();
    Button(Chat(), 1040)->click();
    Sync();
    EXPECT_EQ(SentTexts(OP_DISCONNECT), std::vector<std::string>{""});
    EXPECT_EQ(Session().m_state, STATE_IN_CHAT) << "nothing changes before the server answers";
    EXPECT_EQ(ChatTabText(), "Chatting with kim");

    // The text of the server's frame plays no part; EndSessionRunsItsStepsInOrder gets the same
    // ending from an empty one.
    m_server.SendFrame(OP_DISCONNECT, "whatever\n");
    Sync();
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
    EXPECT_EQ(Main()->Tabs()->currentIndex(), TAB_USERS);
    EXPECT_EQ(ChatTabText(), "Chat");
    ExpectChatControls(false);
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << "an empty transcript is not offered for saving";
}

// Fills every piece of per-chat state with something other than its reset value, ends the session
// from the server's side, and checks both what was cleaned up and in what order.
TEST_F(ChatSession, EndSessionRunsItsStepsInOrder) {
    StartInChat();
    Chat()->Input()->setPlainText("half typed");
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nbye\n");
    Sync();
    ASSERT_EQ(TranscriptText(), "kim: bye\n");

    // Two sounds whose files are listed, one whose file is not.
    for (const char* name : {"snd1", "snd2"}) {
        // The chat's sound list holds bare names such as "snd1", while the store and the list of
        // temporary files use "snd1.au.gsm". The cleanup has to map one to the other.
        std::string file = std::string(name) + ".au.gsm";
        WriteFileBytes(*StorePath(file), "gsm");
        Session().m_tempFiles.PushFront(file);
    }
    Session().m_tempFiles.PushFront("other.txt");
    // "lost" sits between the two good names, so the cleanup must carry on past a sound it cannot
    // delete. It accounts for the single warning expected below.
    for (const char* name : {"snd1", "lost", "snd2"})
        Session().m_chatSounds.PushFront(name);
    Session().m_soundNumber = 3;
    Session().m_soundDialogMode = 2;
    // Slot 0, in state 3, is the one the end of the chat frees; slot 4, in state 1, must survive
    // with its text.
    Session().m_whiteboardSlots[0] = WhiteboardSlot{3, "whiteboard.bmp"};
    Session().m_whiteboardSlots[4] = WhiteboardSlot{1, "kept.bmp"};
    // The pending quit takes effect after the cleanup, which gives the test a definite end to wait
    // for.
    Session().m_quitPending = 1;

    const std::string saved = m_dir.Path() + "/log.txt";
    // No yes/no answer is queued, yet the save box follows, so the prompter says yes by default.
    m_prompter.saveFiles = {QString::fromStdString(saved)};
    QStringList seen; // what the display showed when each box came up
    // Takes a snapshot as each box opens: its text, the current tab and the transcript. The order
    // of the steps can be read from these: "@2 kim: bye" means the Chat page was still up and
    // filled, "@1 " with nothing after it means the Users page and an empty transcript.
    m_prompter.onShow = [&](const QString& entry) {
        seen << entry + " @" + QString::number(Main()->Tabs()->currentIndex()) + " " +
                    TranscriptText();
    };
    m_server.SendFrame(OP_DISCONNECT, "");
    ASSERT_TRUE(waitFor([&] { return Session().QuitRequested(); }));

    ASSERT_EQ(seen.size(), 3) << seen.join("|").toStdString();
    EXPECT_TRUE(seen[0].startsWith(
        "yesno: The connection is closing. Would you like to save the chat? @2 kim: bye"));
    EXPECT_TRUE(seen[1].startsWith("save: Chat_")) << seen[1].toStdString();
    // The display is back to the Users page and emptied before the sounds go.
    EXPECT_EQ(seen[2], "warning: Error deleting sound file. @1 ");
    EXPECT_EQ(ReadFileBytes(saved), "kim: bye\n");

    EXPECT_TRUE(Chat()->Input()->toPlainText().isEmpty());
    EXPECT_TRUE(Session().m_chatSounds.Empty());
    EXPECT_FALSE(std::filesystem::exists(*StorePath("snd1.au.gsm")));
    EXPECT_FALSE(std::filesystem::exists(*StorePath("snd2.au.gsm")));
    // Three entries went in and the two sounds were taken out with their files; "other.txt" does
    // not belong to the chat's sounds and stays listed.
    EXPECT_EQ(Session().m_tempFiles.Size(), 1u);
    EXPECT_TRUE(Session().m_tempFiles.Contains("other.txt"));
    EXPECT_EQ(Session().m_soundNumber, 0);
    EXPECT_EQ(Session().m_soundDialogMode, 0);
    EXPECT_EQ(Session().m_whiteboardSlots[0].state, 0);
    EXPECT_EQ(Session().m_whiteboardSlots[0].text, "Not Created Yet");
    EXPECT_EQ(Session().m_whiteboardSlots[4].text, "kept.bmp") << "only the chat's slot is freed";
}

// What the user asked for before the session ended. The text in what also becomes the test's name
// suffix, where GoogleTest accepts letters, digits and underscores but no spaces.
struct Pending {
    const char* what;
    bool logout;
    bool quit;
};

// Each case needs a fresh client: the logout closes the connection.
class PendingAtTheEnd : public ChatSession, public ::testing::WithParamInterface<Pending> {};

// Logout and quit both log out when the session ends, so with both pending there is still one
// logout frame, not two. Quit differs in that it also requests the end of the program.
TEST_P(PendingAtTheEnd, RunsOnceWhenTheSessionEnds) {
    const Pending& c = GetParam();
    StartInChat();
    Session().m_logoutPending = c.logout;
    Session().m_quitPending = c.quit;
    m_server.SendFrame(OP_DISCONNECT, "");
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_OUT; }));
    ASSERT_TRUE(waitFor([&] { return !SentTexts(OP_LOGOUT).empty(); }));
    // A second logout frame would arrive a little later than the first. Sync() cannot flush it
    // out, because the connection is closed by now, so a short wait has to do.
    settle(50);
    EXPECT_EQ(SentTexts(OP_LOGOUT).size(), 1u);
    // Cleared, so a later session's end does not log out a second time.
    EXPECT_EQ(Session().m_logoutPending, 0);
    EXPECT_EQ(Session().m_quitPending, 0);
    EXPECT_EQ(Session().QuitRequested(), c.quit);
}

INSTANTIATE_TEST_SUITE_P(LogoutQuitOrBoth, PendingAtTheEnd,
                         ::testing::Values(Pending{"logout", true, false},
                                           Pending{"quit", false, true},
                                           Pending{"both", true, true}),
                         [](const ::testing::TestParamInfo<Pending>& p) {
                             return std::string(p.param.what);
                         });

TEST_F(ChatSession, DisconnectOutsideAChatChangesNothing) {
    StartLoggedIn();
    // Gives the transcript something to lose: had the session's end run by mistake, the line would
    // be gone or a save box would have come up.
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nstray line\n"); // lines are taken in any state
    Sync();
    for (std::int32_t state : {STATE_LOGGED_IN, STATE_LOGGED_OUT}) {
        // The state is set by hand, without a real logout, so the connection stays up and the
        // disconnect frame can still be delivered in the logged-out case.
        Session().m_state = state;
        Session().ApplyUiState(state);
        // Read after ApplyUiState, so that a page change made there is not blamed on the
        // disconnect frame.
        const int tab = Main()->Tabs()->currentIndex();
        m_server.SendFrame(OP_DISCONNECT, "");
        Sync();
        EXPECT_EQ(Session().m_state, state);
        EXPECT_EQ(Main()->Tabs()->currentIndex(), tab);
        EXPECT_EQ(TranscriptText(), "kim: stray line\n");
    }
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
}

// Adds a led group to the chat fixture. Window() and List() look the dialog up on each call, and
// List() needs it to be open.
class Leadership : public ChatSession {
protected:
    const QString kQuestion =
        "yesno: If you wish to disconnect, you must pass on leadership of the "
        "group. Do you wish to continue?";
    // pat leads group 4, whose members per the roster are lee and kim.
    void StartAsLeader() {
        StartInChat("Group");
        // A roster entry is a name and a group number, each ended by a newline. sam in group 5 and
        // ann in group 40 must stay out of the list; ann would slip in if "40" were matched
        // against 4 by its first digit.
        for (const char* entry : {"sam\n5\n", "lee\n4\n", "kim\n4\n", "ann\n40\n"})
            Session().m_groupRoster.PushFront(entry);
        Session().m_isLeader = 1;
        Session().m_leaderGroup = 4;
    }
    QDialog* Window() { return m_app->LeaderDialog().Window(); }
    QListWidget* List() { return findControlAs<QListWidget>(Window(), 1057); }
};

TEST_F(Leadership, LeaderPicksASuccessorThenLeaves) {
    StartAsLeader();
    // Set so that the test can show a successful handover keeps the pending logout, unlike a
    // cancelled one.
    Session().m_logoutPending = 1;
    Button(Chat(), 1040)->click();
    EXPECT_EQ(m_prompter.shown, QStringList{kQuestion});
    ASSERT_NE(Window(), nullptr);
    EXPECT_EQ(Window()->windowTitle(), "Leadership Transfer");
    EXPECT_FALSE(Window()->isModal());
    EXPECT_EQ(Rows(List()), (QStringList{"kim", "lee"})) << "the led group's members, sorted";
    Sync();
    EXPECT_TRUE(Sent().empty()) << "nothing goes out until a name is picked";

    // Selects by name instead of a fixed row, so the pick holds whatever the list order is.
    List()->setCurrentRow(Rows(List()).indexOf("kim"));
    Button(Window(), 1)->click();
    EXPECT_FALSE(m_app->LeaderDialog().Exists());
    Sync();
    auto sent = Sent();
    // The leadership frame has to go out before the disconnect, so that the group has its new
    // leader by the time the old one asks to leave. It carries the successor's name and the number
    // of the led group.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].opcode, OP_LEADERSHIP);
    EXPECT_EQ(sent[0].text, "kim\n4\n");
    EXPECT_EQ(sent[1].opcode, OP_DISCONNECT);
    EXPECT_EQ(sent[1].text, "");
    EXPECT_EQ(Session().m_isLeader, 0);
    EXPECT_EQ(Session().m_logoutPending, 1) << "the logout still follows the end of the session";
    // The handover ends with a request to leave, and the fake server has not answered it, so the
    // chat is still on.
    EXPECT_EQ(Session().m_state, STATE_IN_CHAT);
}

TEST_F(Leadership, SelectNeedsANameAndDoubleClickPicksOne) {
    StartAsLeader();
    Session().Disconnect();
    // Drops the leadership question, so the log holds just what the Select button causes.
    m_prompter.shown.clear();
    // Nothing is selected yet. The button must warn and leave the window open for another try, not
    // send a frame with an empty name.
    Button(Window(), 1)->click();
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"You must choose a new leader."});
    ASSERT_TRUE(m_app->LeaderDialog().Exists());

    QListWidgetItem* lee = List()->findItems("lee", Qt::MatchExactly).front();
    List()->setCurrentItem(lee);
    // The signal is emitted directly, which spares the test from working out mouse positions in
    // the list.
    emit List()->itemDoubleClicked(lee);
    Sync();
    EXPECT_EQ(SentTexts(OP_LEADERSHIP), std::vector<std::string>{"lee\n4\n"});
    EXPECT_EQ(SentTexts(OP_DISCONNECT).size(), 1u);
}

// Backing out at any point means staying in the group, so a logout or quit that waited for the
// session's end must be dropped; left set, it would fire when the chat ended later for some other
// reason.
TEST_F(Leadership, CancelOrNoKeepsTheSessionAndForgetsPendingLogoutAndQuit) {
    StartAsLeader();
    struct Case {
        const char* how;
        bool yes;
        std::function<void(QDialog*)> close;
    };
    const Case cases[] = {
        {"no to the question", false, nullptr},
        {"Cancel", true, [&](QDialog* w) { Button(w, 2)->click(); }},
        {"Escape or close box", true, [](QDialog* w) { w->reject(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Set again for each case, because the case before has cleared both.
        Session().m_logoutPending = 1;
        Session().m_quitPending = 1;
        m_prompter.yesNo = {c.yes};
        Session().Disconnect();
        // A "no" to the question ends the matter before a window exists, so that case has nothing
        // to close.
        if (c.close) {
            ASSERT_TRUE(m_app->LeaderDialog().Exists());
            c.close(Window());
        }
        EXPECT_FALSE(m_app->LeaderDialog().Exists());
        EXPECT_EQ(Session().m_logoutPending, 0);
        EXPECT_EQ(Session().m_quitPending, 0);
        EXPECT_EQ(Session().m_isLeader, 1);
        EXPECT_EQ(Session().m_state, STATE_IN_CHAT);
    }
    Sync();
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.Warnings().join("|").toStdString();
}

// A second request asks the question again and warns that the window is already there. It keeps
// that window but fills its list once more, so kim and lee become four sorted rows.
TEST_F(Leadership, DisconnectAgainWhileTheWindowIsOpenAddsTheNamesTwice) {
    StartAsLeader();
    Session().Disconnect();
    QDialog* first = Window();
    m_prompter.shown.clear();
    Session().Disconnect();
    EXPECT_EQ(m_prompter.shown,
              (QStringList{kQuestion, "warning: Can't reopen leadership change window."}));
    EXPECT_EQ(Window(), first);
    EXPECT_EQ(Rows(List()), (QStringList{"kim", "kim", "lee", "lee"}));
}

// The question comes up if the client leads and some roster entry carries exactly the led group's
// number: "44" does not match 4, while "0" matches a leaderGroup of 0. Otherwise there is nobody
// to hand over to, and the disconnect goes out at once.
TEST_F(Leadership, WhoMustHandOverFollowsTheRoster) {
    struct Case {
        const char* what;
        std::int32_t isLeader;
        std::int32_t leaderGroup;
        std::vector<const char*> roster;
        bool asked;
    };
    const Case cases[] = {
        {"not the leader", 0, 4, {"kim\n4\n"}, false},
        {"led group empty", 1, 4, {"kim\n5\n", "lee\n44\n"}, false},
        {"creator compares against group 0", 1, 0, {"kim\n0\n"}, true},
        {"creator, roster of others", 1, 0, {"kim\n2\n"}, false},
    };
    StartInChat("Group");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session().m_groupRoster.Clear();
        for (const char* e : c.roster)
            Session().m_groupRoster.PushFront(e);
        Session().m_isLeader = c.isLeader;
        Session().m_leaderGroup = c.leaderGroup;
        m_prompter.shown.clear();
        // Answering no keeps the chat going, and the server answers no disconnect here, so one
        // session serves all the cases.
        m_prompter.yesNo = {false};
        const std::size_t before = SentTexts(OP_DISCONNECT).size();
        Session().Disconnect();
        EXPECT_EQ(m_prompter.shown, c.asked ? QStringList{kQuestion} : QStringList{});
        Sync();
        // An asked case adds no frame, as the answer was no; the others add one each. The next
        // check follows the same split: leadership is kept after a "no" and given up once the
        // disconnect is sent.
        EXPECT_EQ(SentTexts(OP_DISCONNECT).size(), before + (c.asked ? 0 : 1));
        EXPECT_EQ(Session().m_isLeader, c.asked ? 1 : 0);
        EXPECT_FALSE(m_app->LeaderDialog().Exists());
    }
}

TEST_F(Leadership, ServerNamesTheLeader) {
    struct Case {
        const char* text;
        bool taken;
        std::int32_t group;
    };
    // The first field is not compared with anything, so "anyone" works as well as "kim". The group
    // is the leading number of the second field: " 7x" gives 7, while "abc" or a missing field
    // leaves the frame without effect.
    const Case cases[] = {
        {"kim\n12\n", true, 12},  {"anyone\n 7x\n", true, 7},
        {"kim\nabc\n", false, 0}, {"kim\n", false, 0},
        {"", false, 0},
    };
    StartInChat("Group");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Reset by hand, or a leadership taken in one case would hide that a later frame was
        // ignored.
        Session().m_isLeader = 0;
        Session().m_leaderGroup = 0;
        m_prompter.shown.clear();
        m_server.SendFrame(OP_LEADERSHIP, c.text);
        Sync();
        EXPECT_EQ(Session().m_isLeader, c.taken ? 1 : 0);
        EXPECT_EQ(Session().m_leaderGroup, c.group);
        EXPECT_EQ(
            m_prompter.shown,
            c.taken ? QStringList{QString("info: You are now the leader of group %1.").arg(c.group)}
                    : QStringList{});
    }
}

// StartAsLeader() sets up the roster but opens no window, so the close call finds none and must
// answer with a warning.
TEST_F(Leadership, ClosingAWindowThatIsNotOpenWarns) {
    StartAsLeader();
    Session().CloseLeadershipWindow();
    EXPECT_EQ(m_prompter.Warnings(),
              QStringList{"Attempt to close non-existent leadership change window."});
}
