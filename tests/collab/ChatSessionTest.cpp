// Chat and group requests, the waiting window, the end of a session and the
// leadership transfer, against the fake server.
#include "collab/ChatFixture.h"

#include "login/UsersPage.h"
#include "sound/Sound.h"
#include "store/TempStore.h"
#include "whiteboard/Whiteboard.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <filesystem>

namespace {
// Gives the row texts from top to bottom with duplicates kept, so a comparison with the result
// checks order and repetition as well as the names.
QStringList Rows(QListWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows << list->item(i)->text();
    return rows;
}
} // namespace

// The tests call Session() or press a control, let m_server play the other side with frames, then
// use Sync() before they look at the result. Leadership, GroupLines and PendingAtTheEnd build on
// these helpers.
class ChatSession : public ChatTest {
protected:
    // The chat page's input, its six buttons and Save Chat, enabled or not.
    void ExpectChatControls(bool on) {
        EXPECT_EQ(Chat()->Input()->isEnabled(), on);
        // EXPECT rather than ASSERT lets the loop go on after a failure, so one run names every
        // button in the wrong state.
        for (int id : {1029, 1036, 1037, 1038, 1039, 1040})
            EXPECT_EQ(Button(Chat(), id)->isEnabled(), on) << "button " << id;
        EXPECT_EQ(Main()->SaveChatAction()->isEnabled(), on);
    }
    QDialog* WaitWindow() { return m_app->WaitDialog().Window(); }
    // Needs an open waiting window, because the label is looked up inside it. The tests assert
    // that the window is there before they read its text.
    QString WaitText() { return findControlAs<QLabel>(WaitWindow(), 1038)->text(); }
};

// Follows one request through its whole life: controls off, window up, request sent, accept taken,
// controls on. The controls are checked on both sides of the accept, so a client that had them
// enabled from the start would fail too.
TEST_F(ChatSession, ConnectWaitsAndAnAcceptEntersTheChat) {
    StartLoggedIn();
    ExpectChatControls(false);
    Session().RequestChat("kim");
    ASSERT_NE(WaitWindow(), nullptr);
    EXPECT_EQ(WaitWindow()->windowTitle(), "Waiting ...");
    EXPECT_EQ(WaitText(), "Waiting to connect to kim");
    EXPECT_TRUE(WaitWindow()->isVisible());
    // The window must not be modal: the user can go on working in the main window, and even ask
    // someone else, while the request is open.
    EXPECT_FALSE(WaitWindow()->isModal());
    // The request reaches the fake server some time after RequestChat returns, so the test waits
    // for it. The assertion also guards the [0] on the next line.
    ASSERT_TRUE(waitFor([&] { return SentTexts(OP_CHAT_REQUEST).size() == 1; }));
    EXPECT_EQ(SentTexts(OP_CHAT_REQUEST)[0], "pat\nkim\n");
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN) << "waiting is not a state";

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

// Two accepts and two refusals arrive after the cancel, and one disconnect goes out in all. That
// matches the table of AnAnswerToAnEarlierRequestLeavesTheCurrentOneWaiting, where a stale chat
// accept costs one disconnect and stale refusals and group accepts cost none.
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
    Sync();
    auto disconnects = SentTexts(OP_DISCONNECT);
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0], "");
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
    EXPECT_EQ(ChatTabText(), "Chat");
    // The refusals must stay silent as well: with no request open, a "Connection refused" box
    // would tell the user about something already given up.
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
}

TEST_F(ChatSession, EscapeOnTheWaitingWindowCancelsLikeTheButton) {
    StartLoggedIn();
    Session().RequestGroupJoin(3);
    // QDialog turns the Escape key into reject(), so calling it takes the same path without a key
    // event.
    WaitWindow()->reject();
    EXPECT_FALSE(m_app->WaitDialog().Exists());
    EXPECT_EQ(Session().m_waitingForAnswer, 0);
    // Without the cancel this accept would enter the group, as it does in
    // ASecondRequestReplacesTheWaitingWindow. Staying logged in proves that the cancel also forgot
    // the request and did not just close the window.
    m_server.SendFrame(OP_GROUP_ACCEPT, "pat\nlee\n");
    Sync();
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
}

TEST_F(ChatSession, ASecondRequestReplacesTheWaitingWindow) {
    StartLoggedIn();
    Session().RequestChat("kim");
    // A QPointer turns null when its dialog is destroyed. The later isNull() check therefore
    // proves that the first window was deleted and not merely hidden, and no dangling pointer is
    // compared.
    QPointer<QDialog> first = WaitWindow();
    ASSERT_FALSE(first.isNull());
    Session().RequestGroupJoin(7);
    ASSERT_NE(WaitWindow(), nullptr);
    EXPECT_TRUE(first.isNull()) << "the first window is gone";
    EXPECT_EQ(WaitText(), "Waiting to connect to group 7");
    // Two requests were made, yet the value is 1: the second takes the place of the first and does
    // not add to it.
    EXPECT_EQ(Session().m_waitingForAnswer, 1);
    ASSERT_TRUE(waitFor([&] { return SentTexts(OP_GROUP_REQUEST).size() == 1; }));
    EXPECT_EQ(SentTexts(OP_GROUP_REQUEST)[0], "pat\n7\n");

    // The request named group 7 but the accept names a person, lee. No directory row ties lee to a
    // group here, and the accept is still taken.
    m_server.SendFrame(OP_GROUP_ACCEPT, "pat\nlee\n");
    Sync();
    EXPECT_EQ(Session().m_state, STATE_IN_CHAT);
    EXPECT_EQ(ChatTabText(), "Chatting with Group");
    EXPECT_EQ(Session().m_leaderGroup, 0) << "a joining member does not learn the group";
    EXPECT_FALSE(m_app->WaitDialog().Exists());
}

TEST_F(ChatSession, RefusalsCloseTheWaitAndSayWho) {
    struct Case {
        std::uint8_t op;
        const char* text;
        const char* shown;
    };
    // The name shown is the second field as it came, be it a person or a number. When the field is
    // missing, as in "pat\n" or an empty text, the message ends after its fixed words, and the
    // wait must still be closed.
    const Case cases[] = {
        {OP_CHAT_REFUSE, "pat\nkim\n", "info: Connection refused: kim"},
        {OP_GROUP_REFUSE, "pat\nlee\n", "info: Connection refused by group lee"},
        {OP_GROUP_REFUSE, "pat\n7\n", "info: Connection refused by group 7"},
        {OP_CHAT_REFUSE, "pat\n", "info: Connection refused: "},
        {OP_GROUP_REFUSE, "", "info: Connection refused by group "},
    };
    StartLoggedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // One client runs through all the cases and the prompter keeps adding to its record, so it
        // is emptied for the exact comparison below.
        m_prompter.shown.clear();
        if (c.op == OP_CHAT_REFUSE)
            Session().RequestChat("kim");
        else
            Session().RequestGroupJoin(7);
        m_server.SendFrame(c.op, c.text);
        Sync();
        EXPECT_EQ(m_prompter.shown, QStringList{c.shown});
        EXPECT_FALSE(m_app->WaitDialog().Exists());
        EXPECT_EQ(Session().m_waitingForAnswer, 0);
        EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
    }
}

// Each answer goes with its own request: once the user has asked someone
// else, the earlier request's answer neither ends the wait nor names anyone.
TEST_F(ChatSession, AnAnswerToAnEarlierRequestLeavesTheCurrentOneWaiting) {
    struct Answer {
        std::uint8_t op;
        const char* text;
    };
    // One round of the table: the stale answers must leave the wait as it was, then the current
    // answer must end it.
    struct Case {
        const char* what;
        bool group; // the current request: group 7 (else a chat with lee)
        std::vector<Answer> stale;
        std::size_t disconnects; // sent for the stale answers
        Answer current;
        const char* shown; // what the current answer shows ("" for nothing)
        std::int32_t state;
    };
    // Stale refusals and group accepts are dropped without a reply, while a stale chat accept is
    // answered with one disconnect. In the group cases an answer may name the group's number or
    // its leader, so "3" and "ann" are both stale while group 7 is awaited.
    const Case cases[] = {
        {"kim refuses after lee was asked",
         false,
         {{OP_CHAT_REFUSE, "pat\nkim\n"}},
         0,
         {OP_CHAT_REFUSE, "pat\nlee\n"},
         "info: Connection refused: lee",
         STATE_LOGGED_IN},
        {"kim accepts after lee was asked",
         false,
         {{OP_CHAT_ACCEPT, "pat\nkim\n"}},
         1,
         {OP_CHAT_ACCEPT, "pat\nlee\n"},
         "",
         STATE_IN_CHAT},
        {"an earlier group refuses",
         false,
         {{OP_GROUP_REFUSE, "pat\n3\n"}, {OP_GROUP_ACCEPT, "pat\nann\n"}},
         0,
         {OP_CHAT_REFUSE, "pat\nlee\n"},
         "info: Connection refused: lee",
         STATE_LOGGED_IN},
        {"a chat and another group answer a group request",
         true,
         {{OP_CHAT_REFUSE, "pat\nkim\n"},
          {OP_GROUP_REFUSE, "pat\n3\n"},
          {OP_GROUP_REFUSE, "pat\nann\n"},
          {OP_GROUP_ACCEPT, "pat\nann\n"}},
         0,
         {OP_GROUP_REFUSE, "pat\nbob\n"},
         "info: Connection refused by group bob",
         STATE_LOGGED_IN},
        {"the group asked for accepts",
         true,
         {{OP_CHAT_ACCEPT, "pat\nkim\n"}},
         1,
         {OP_GROUP_ACCEPT, "pat\nbob\n"},
         "",
         STATE_IN_CHAT},
    };
    StartLoggedIn();
    // ann leads group 3, bob group 7, as the directory says (each as one of
    // two kinds of server lists a leader).
    m_server.SendFrame(OP_DIRECTORY_ADD, "ann\nf\nf\nGroup 3\n-\nLeading group\n0\n0\n");
    // The group number is in the seventh field here, while ann's row has 0 there and names her
    // group only as "Group 3" in the fourth. The client needs these rows to tell that a refusal
    // from bob answers the request for group 7 and one from ann does not.
    m_server.SendFrame(OP_DIRECTORY_ADD, "bob\nf\nf\nGroup 7\n-\nLeading group\n7\n0\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The frames sent before this point, the directory rows or the last case's disconnect,
        // must be handled before the record is cleared and the disconnects are counted.
        Sync();
        m_prompter.shown.clear();
        // The count runs over the whole test, so each case compares with what was there when it
        // began.
        const std::size_t before = SentTexts(OP_DISCONNECT).size();
        // Both earlier requests are made in every case, so each stale answer in the table belongs
        // to a request that was really sent. The last request, below, is the current one.
        Session().RequestChat("kim");
        Session().RequestGroupJoin(3);
        if (c.group)
            Session().RequestGroupJoin(7);
        else
            Session().RequestChat("lee");
        const QString waiting =
            c.group ? "Waiting to connect to group 7" : "Waiting to connect to lee";
        for (const Answer& a : c.stale)
            m_server.SendFrame(a.op, a.text);
        Sync();
        EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
        // Asserted because WaitText() on the next line looks inside the window.
        ASSERT_TRUE(m_app->WaitDialog().Exists());
        EXPECT_EQ(WaitText(), waiting);
        EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
        EXPECT_EQ(SentTexts(OP_DISCONNECT).size(), before + c.disconnects);

        m_server.SendFrame(c.current.op, c.current.text);
        Sync();
        // *c.shown is the first character of the text. It is zero for "", which then stands for an
        // empty record and not for a box with an empty text.
        EXPECT_EQ(m_prompter.shown, *c.shown ? QStringList{c.shown} : QStringList{});
        EXPECT_FALSE(m_app->WaitDialog().Exists());
        EXPECT_EQ(Session().m_state, c.state);
        if (c.state == STATE_IN_CHAT) {
            EXPECT_EQ(ChatTabText(), c.group ? "Chatting with Group" : "Chatting with lee");
        }
        // Counted again after the current answer: taking the right answer must not send a
        // disconnect of its own.
        EXPECT_EQ(SentTexts(OP_DISCONNECT).size(), before + c.disconnects);
        // Ends the chat in the cases that entered one, so the next case starts logged in. After a
        // refusal it changes nothing, as DisconnectOutsideAChatChangesNothing shows.
        m_server.SendFrame(OP_DISCONNECT, "");
    }
}

// A missing name does not count as someone else's name. If it did, the accept would be taken as
// stale and answered with a disconnect, which the last check rules out.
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
    // The accepted chat request has to come last: it moves the client into a chat, while the other
    // three cases expect it to stay logged in. The tab text checked after the loop also comes from
    // it.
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
        // Compared with the count after the answer, this shows that exactly one frame went out.
        // The assertion further down also guarantees that sent.back() has an element.
        const std::size_t before = Sent().size();
        // Fields after the requester's name are ignored.
        m_server.SendFrame(c.op, "kim\nsomething\nelse\n");
        Sync();
        // c.question is a plain char pointer, so it is made a std::string first; comparing it
        // directly would compare addresses and not text.
        EXPECT_EQ(m_prompter.shown,
                  QStringList{std::string(c.question) == "chat" ? chatQ : groupQ});
        auto sent = Sent();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().opcode, c.answer);
        // In the answer the requester comes first and the client's own name second. In a request
        // it is the other way round: the client's own name leads, as in "pat\nkim\n".
        EXPECT_EQ(sent.back().text, "kim\npat\n");
        EXPECT_EQ(Session().m_state, c.state);
    }
    EXPECT_EQ(ChatTabText(), "Chatting with kim");
}

TEST_F(ChatSession, RequestsWithoutTheRequesterAreIgnored) {
    StartLoggedIn();
    // None of the three texts has anything in its first field. They differ in how many empty
    // fields follow, so a check on the length of the text alone would not pass.
    for (const char* text : {"", "\n", "\n\n\n"}) {
        m_server.SendFrame(OP_CHAT_REQUEST, text);
        m_server.SendFrame(OP_GROUP_REQUEST, text);
    }
    Sync();
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
    // Sent() leaves keepalive answers out, so the Sync() above does not spoil the check for an
    // empty list.
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ChatSession, CreateGroupEntersAtOnceAsLeader) {
    StartLoggedIn();
    // nullopt is the text box closed with Cancel. The group must not be made then, and since the
    // last check compares all the create frames, it also shows that this first attempt sent
    // nothing.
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

TEST_F(ChatSession, DisconnectOnlyAsksAndTheServerEndsTheSession) {
    StartInChat();
    Button(Chat(), 1040)->click();
    Sync();
    EXPECT_EQ(SentTexts(OP_DISCONNECT), std::vector<std::string>{""});
    EXPECT_EQ(Session().m_state, STATE_IN_CHAT) << "nothing changes before the server answers";
    EXPECT_EQ(ChatTabText(), "Chatting with kim");

    // The text of the frame plays no part: the session ends the same way with "whatever" as with
    // the empty text used in other tests.
    m_server.SendFrame(OP_DISCONNECT, "whatever\n");
    Sync();
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
    EXPECT_EQ(Main()->Tabs()->currentIndex(), TAB_USERS);
    EXPECT_EQ(ChatTabText(), "Chat");
    ExpectChatControls(false);
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << "an empty transcript is not offered for saving";
}

// Fills each thing that the end of a session has to clear, then ends the session once. The order
// is read from what was on display whenever a box came up, the results from the files and fields
// afterwards.
TEST_F(ChatSession, EndSessionRunsItsStepsInOrder) {
    StartInChat();
    Chat()->Input()->setPlainText("half typed");
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nbye\n");
    Sync();
    ASSERT_EQ(TranscriptText(), "kim: bye\n");

    // Two sounds whose files are listed, one whose file is not.
    for (const char* name : {"snd1", "snd2"}) {
        // The sound list holds the bare name and the list of temporary files the name with its
        // ending: "snd1" belongs to "snd1.au.gsm". The cleanup has to add the ending to find the
        // file and its entry.
        std::string file = std::string(name) + ".au.gsm";
        WriteFileBytes(*StorePath(file), "gsm");
        Session().m_tempFiles.PushFront(file);
    }
    Session().m_tempFiles.PushFront("other.txt");
    // "lost" has no entry among the temporary files and causes the one warning. It sits between
    // the two good names, so the cleanup must carry on after the failure to delete both files.
    for (const char* name : {"snd1", "lost", "snd2"})
        Session().Sound().m_chatSounds.PushFront(name);
    Session().Sound().m_soundNumber = 3;
    Session().Sound().m_soundDialogMode = 2;
    // Slot 0 is expected back in its unused state, while slot 4 must keep its text. Filling both
    // tells a reset of one slot from a reset of all.
    Session().Whiteboard().m_whiteboardSlots[0] = WhiteboardSlot{3, "whiteboard.bmp"};
    Session().Whiteboard().m_whiteboardSlots[4] = WhiteboardSlot{1, "kept.bmp"};
    // Makes the end of the session go on to a quit, which gives the test something to wait for
    // once the disconnect has been sent.
    Session().m_quitPending = 1;

    const std::string saved = m_dir.Path() + "/log.txt";
    m_prompter.saveFiles = {QString::fromStdString(saved)};
    QStringList seen; // what the display showed when each box came up
    // Runs while a box is coming up, so it catches the page and transcript of that moment. The
    // first entry ends in "@2 kim: bye" because the chat is still on display; the last ends in "@1
    // " because the page has changed and the text is gone.
    m_prompter.onShow = [&](const QString& entry) {
        seen << entry + " @" + QString::number(Main()->Tabs()->currentIndex()) + " " +
                    TranscriptText();
    };
    m_server.SendFrame(OP_DISCONNECT, "");
    ASSERT_TRUE(waitFor([&] { return Session().QuitRequested(); }));

    // Three boxes: the question, the choice of a file and the warning for "lost". The assertion
    // protects the indexing below.
    ASSERT_EQ(seen.size(), 3) << seen.join("|").toStdString();
    EXPECT_TRUE(seen[0].startsWith(
        "yesno: The connection is closing. Would you like to save the chat? @2 kim: bye"));
    EXPECT_TRUE(seen[1].startsWith("save: Chat_")) << seen[1].toStdString();
    // The display is back to the Users page and emptied before the sounds go.
    EXPECT_EQ(seen[2], "warning: Error deleting sound file. @1 ");
    EXPECT_EQ(ReadFileBytes(saved), "kim: bye\n");

    EXPECT_TRUE(Chat()->Input()->toPlainText().isEmpty());
    EXPECT_TRUE(Session().Sound().m_chatSounds.Empty());
    EXPECT_FALSE(std::filesystem::exists(*StorePath("snd1.au.gsm")));
    EXPECT_FALSE(std::filesystem::exists(*StorePath("snd2.au.gsm")));
    // Three names went in; the two sound files were taken out with their files, and the unrelated
    // other.txt must stay.
    EXPECT_EQ(Session().m_tempFiles.Size(), 1u);
    EXPECT_TRUE(Session().m_tempFiles.Contains("other.txt"));
    EXPECT_EQ(Session().Sound().m_soundNumber, 0);
    EXPECT_EQ(Session().Sound().m_soundDialogMode, 0);
    EXPECT_EQ(Session().Whiteboard().m_whiteboardSlots[0].state, 0);
    EXPECT_EQ(Session().Whiteboard().m_whiteboardSlots[0].text, "Not Created Yet");
    EXPECT_EQ(Session().Whiteboard().m_whiteboardSlots[4].text, "kept.bmp") << "only the chat's slot is freed";
}

// The two flags that can be waiting when a session ends. The text in what becomes the last part of
// the test's name.
struct Pending {
    const char* what;
    bool logout;
    bool quit;
};

// Each case needs a fresh client: the logout closes the connection.
class PendingAtTheEnd : public ChatSession, public ::testing::WithParamInterface<Pending> {};

// Sets the flags directly and lets the server end the chat. A pending quit must log out too, and
// with both flags set there must still be one logout, not two.
TEST_P(PendingAtTheEnd, RunsOnceWhenTheSessionEnds) {
    const Pending& c = GetParam();
    StartInChat();
    Session().m_logoutPending = c.logout;
    Session().m_quitPending = c.quit;
    m_server.SendFrame(OP_DISCONNECT, "");
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_OUT; }));
    ASSERT_TRUE(waitFor([&] { return !SentTexts(OP_LOGOUT).empty(); }));
    // Gives a second logout time to arrive before the count. Sync() cannot do this here, because
    // the closed connection brings no keepalive answer.
    settle(50);
    EXPECT_EQ(SentTexts(OP_LOGOUT).size(), 1u);
    // Cleared, so a later session's end does not log out a second time.
    EXPECT_EQ(Session().m_logoutPending, 0);
    EXPECT_EQ(Session().m_quitPending, 0);
    // A logout alone must not quit the program, so the request to quit has to match the quit flag
    // in all three cases.
    EXPECT_EQ(Session().QuitRequested(), c.quit);
}

INSTANTIATE_TEST_SUITE_P(LogoutQuitOrBoth, PendingAtTheEnd,
                         ::testing::Values(Pending{"logout", true, false},
                                           Pending{"quit", false, true},
                                           Pending{"both", true, true}),
                         [](const ::testing::TestParamInfo<Pending>& p) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and wants each to be unique, so what must be a single plain
                             // word.
                             return std::string(p.param.what);
                         });

TEST_F(ChatSession, DisconnectOutsideAChatChangesNothing) {
    StartLoggedIn();
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nstray line\n"); // lines are taken in any state
    Sync();
    for (std::int32_t state : {STATE_LOGGED_IN, STATE_LOGGED_OUT}) {
        // The state is set by hand while the connection stays open, which is why Sync() still
        // works in the logged-out round.
        Session().m_state = state;
        Session().ApplyUiState(state);
        // Read after ApplyUiState, which may itself change the page; the check below should see
        // only what the disconnect does.
        const int tab = Main()->Tabs()->currentIndex();
        m_server.SendFrame(OP_DISCONNECT, "");
        Sync();
        EXPECT_EQ(Session().m_state, state);
        EXPECT_EQ(Main()->Tabs()->currentIndex(), tab);
        // The stray line makes the transcript non-empty. Had the disconnect run the end of a
        // session, the text would be gone and an offer to save it would have been recorded.
        EXPECT_EQ(TranscriptText(), "kim: stray line\n");
    }
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
}

// The tests of handing a group over. Disconnect() either sends the request at once or first asks
// and opens a window to pick the next leader, depending on the roster.
class Leadership : public ChatSession {
protected:
    const QString kQuestion =
        "yesno: If you wish to disconnect, you must pass on leadership of the "
        "group. Do you wish to continue?";
    // pat leads group 4, whose other members per the directory are lee and
    // kim; the server lists pat's own row in the group too.
    void StartAsLeader() {
        StartInChat("Group");
        m_server.SendFrame(OP_LEADERSHIP, "pat\n4\n");
        // sam in group 5 and ann in group 40 must not be offered: 40 begins with a 4, so the
        // numbers must be compared whole. The first pair is spelled out so that the compiler can
        // deduce the element type for the braced ones after it.
        for (auto [name, group] :
             {std::pair{"sam", 5}, {"lee", 4}, {"kim", 4}, {"ann", 40}, {"pat", 4}})
            m_server.SendFrame(OP_DIRECTORY_ADD, std::string(name) + "\nf\nf\nRoom\n-\nIn group\n" +
                                                     std::to_string(group) + "\n0\n");
        Sync();
        // Without this the tests would go on as an ordinary member, whose Disconnect() asks
        // nothing.
        ASSERT_EQ(Session().m_isLeader, 1);
        m_prompter.shown.clear(); // "You are now the leader of group 4."
    }
    QDialog* Window() { return m_app->LeaderDialog().Window(); }
    // Needs the window to be open, as the list is looked up inside it.
    QListWidget* List() { return findControlAs<QListWidget>(Window(), 1057); }
};

TEST_F(Leadership, LeaderPicksASuccessorThenLeaves) {
    StartAsLeader();
    // Set as if a logout had started the disconnect. Handing over must leave it set, while giving
    // up the hand-over clears it, as the Cancel test shows.
    Session().m_logoutPending = 1;
    Button(Chat(), 1040)->click();
    EXPECT_EQ(m_prompter.shown, QStringList{kQuestion});
    ASSERT_NE(Window(), nullptr);
    EXPECT_EQ(Window()->windowTitle(), "Leadership Transfer");
    EXPECT_FALSE(Window()->isModal());
    EXPECT_EQ(Rows(List()), (QStringList{"kim", "lee"}))
        << "the others in the led group, sorted, without the leader";
    Sync();
    EXPECT_TRUE(Sent().empty()) << "nothing goes out until a name is picked";

    // The first row is the one chosen until another is.
    ASSERT_EQ(List()->selectedItems().size(), 1);
    EXPECT_EQ(List()->selectedItems().front()->text(), "kim");
    Button(Window(), 1)->click();
    EXPECT_FALSE(m_app->LeaderDialog().Exists());
    Sync();
    auto sent = Sent();
    // The order matters as much as the count: the new leader is named while pat is still in the
    // group, and the disconnect follows.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].opcode, OP_LEADERSHIP);
    EXPECT_EQ(sent[0].text, "kim\n4\n");
    EXPECT_EQ(sent[1].opcode, OP_DISCONNECT);
    EXPECT_EQ(sent[1].text, "");
    // Leadership is given up as soon as the name is sent, without waiting for the server; the chat
    // itself goes on until the server ends it.
    EXPECT_EQ(Session().m_isLeader, 0);
    EXPECT_EQ(Session().m_logoutPending, 1) << "the logout still follows the end of the session";
    EXPECT_EQ(Session().m_state, STATE_IN_CHAT);
}

TEST_F(Leadership, SelectNeedsANameAndDoubleClickPicksOne) {
    StartAsLeader();
    Session().Disconnect();
    m_prompter.shown.clear();
    List()->clearSelection();
    Button(Window(), 1)->click();
    // Warnings() gives the text without the "warning: " that the entries in shown start with.
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"You must choose a new leader."});
    ASSERT_TRUE(m_app->LeaderDialog().Exists());

    QListWidgetItem* lee = List()->findItems("lee", Qt::MatchExactly).front();
    List()->setCurrentItem(lee);
    // Emits the list's signal directly in place of two mouse clicks. The row is made current
    // first, as a real double click would leave it.
    emit List()->itemDoubleClicked(lee);
    Sync();
    EXPECT_EQ(SentTexts(OP_LEADERSHIP), std::vector<std::string>{"lee\n4\n"});
    EXPECT_EQ(SentTexts(OP_DISCONNECT).size(), 1u);
}

TEST_F(Leadership, CancelOrNoKeepsTheSessionAndForgetsPendingLogoutAndQuit) {
    StartAsLeader();
    struct Case {
        const char* how;
        bool yes;
        std::function<void(QDialog*)> close;
    };
    // The first case has no close function, since after a No there is no window to close. An empty
    // std::function tests as false, and the loop skips that step.
    const Case cases[] = {
        {"no to the question", false, nullptr},
        {"Cancel", true, [&](QDialog* w) { Button(w, 2)->click(); }},
        {"Escape or close box", true, [](QDialog* w) { w->reject(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Set again in each round because the round before must have cleared them. Everything else
        // is as it was, so one client serves all three cases.
        Session().m_logoutPending = 1;
        Session().m_quitPending = 1;
        m_prompter.yesNo = {c.yes};
        Session().Disconnect();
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
    // Checked once after the loop: it covers all three rounds, as neither a hand-over nor a
    // disconnect may go out in any of them.
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.Warnings().join("|").toStdString();
}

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

TEST_F(Leadership, WhoMustHandOverFollowsTheRoster) {
    struct Case {
        const char* what;
        std::int32_t isLeader;
        std::int32_t leaderGroup;
        std::vector<const char*> roster;
        bool asked;
    };
    // The question is asked when someone else is in the led group. "lee\n44\n" is not in group 4,
    // and group 0 matches nobody. In the last case the led group is unknown, but pat's own row
    // says 2 and kim is in 2 as well, so kim could take over.
    const Case cases[] = {
        {"not the leader", 0, 4, {"kim\n4\n"}, false},
        {"led group empty", 1, 4, {"kim\n5\n", "lee\n44\n"}, false},
        {"alone, with the leader's own row in the group", 1, 4, {"pat\n4\n", "kim\n3\n"}, false},
        {"group 0 is no group: the lobby is not offered", 1, 0, {"kim\n0\n"}, false},
        {"creator, roster of others", 1, 0, {"kim\n2\n"}, false},
        {"creator never named leader: its own row tells the group",
         1,
         0,
         {"pat\n2\n", "kim\n2\n"},
         true},
    };
    StartInChat("Group");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The roster is written directly, one "name\ngroup\n" entry per member, so a case can hold
        // combinations without directory frames.
        Session().m_groupRoster.Clear();
        for (const char* e : c.roster)
            Session().m_groupRoster.PushFront(e);
        Session().m_isLeader = c.isLeader;
        Session().m_leaderGroup = c.leaderGroup;
        Session().m_groupNumber = c.leaderGroup;
        m_prompter.shown.clear();
        // Answering No keeps the window shut and the leadership in place, so a case that asks
        // leaves nothing behind for the next one.
        m_prompter.yesNo = {false};
        const std::size_t before = SentTexts(OP_DISCONNECT).size();
        Session().Disconnect();
        EXPECT_EQ(m_prompter.shown, c.asked ? QStringList{kQuestion} : QStringList{});
        Sync();
        // With nobody to hand over to, the disconnect goes out at once. The test sends no
        // OP_DISCONNECT back, so the chat stays open and the next case can disconnect again.
        EXPECT_EQ(SentTexts(OP_DISCONNECT).size(), before + (c.asked ? 0 : 1));
        // A leader with no successor drops the leadership on disconnecting; one who was asked and
        // said No keeps it.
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
    // The number decides and the name is not compared: "anyone" still makes pat the leader. " 7x"
    // is read as 7, past the leading space and up to the x, while "abc" and a missing field hold
    // no number and are ignored.
    const Case cases[] = {
        {"kim\n12\n", true, 12},  {"anyone\n 7x\n", true, 7},
        {"kim\nabc\n", false, 0}, {"kim\n", false, 0},
        {"", false, 0},
    };
    StartInChat("Group");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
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

TEST_F(Leadership, ClosingAWindowThatIsNotOpenWarns) {
    // Clears the record as its last step, so the warning below is the only one there.
    StartAsLeader();
    Session().CloseLeadershipWindow();
    EXPECT_EQ(m_prompter.Warnings(),
              QStringList{"Attempt to close non-existent leadership change window."});
}

namespace {
// How a server lists the members of a group: the project's own server gives
// the leader's row the group number 0 and names the group in its location;
// another kind lists the leader's row with the group's number like the rest.
enum class LeaderRow { Zero, InGroup };

// Builds a directory row of eight fields. For pat leading group 4, Zero gives "Group 4", "Leading
// group" and the number 0; InGroup gives the same row with the number 4. With group 0 the leader
// flag has no effect: the row says "Lobby", "Available" and 0.
std::string MemberRow(const std::string& name, int group, bool leader, LeaderRow style) {
    const std::string where = group ? "Group " + std::to_string(group) : "Lobby";
    const std::string status = !group ? "Available" : leader ? "Leading group" : "In group";
    const int number = leader && style == LeaderRow::Zero ? 0 : group;
    return name + "\nclass\nmember\n" + where + "\n-\n" + status + "\n" + std::to_string(number) +
           "\n0\n";
}
} // namespace

// Everyone in a group, its leader included, is told each coming and going
// once, and whoever joins who is there already, whichever way the server
// lists the leader's own row.
class GroupLines : public ChatSession, public ::testing::WithParamInterface<LeaderRow> {
protected:
    // Takes the style of the leader's row from the test parameter, so the same story runs against
    // both kinds of server and must give the same lines.
    void Row(std::uint8_t op, const std::string& name, int group, bool leader = false) {
        m_server.SendFrame(op, MemberRow(name, group, leader, GetParam()));
    }
    // Strips the dash and space wherever they occur, so the expected texts can be written as plain
    // sentences.
    QString Lines() {
        const QString dash = QString::fromUtf8("\u2014 ");
        return TranscriptText().remove(dash);
    }
};

TEST_P(GroupLines, TheLeaderSeesEveryJoinAndLeaveAndLeavesAloneWithoutAQuestion) {
    StartLoggedIn();
    // Everyone starts in the lobby, so the later updates are moves into or out of the group and
    // not first sightings.
    for (const char* name : {"lee", "kim", "pat"})
        Row(OP_DIRECTORY_ADD, name, 0);
    Sync();
    m_prompter.texts = {QString("Optics")};
    Button(Main()->UsersPage(), 1039)->click();
    m_server.SendFrame(OP_LEADERSHIP, "pat\n4\n");
    // This row describes the group itself, with "group" in its third field and the number 4. It
    // must not be reported as a member who joined.
    m_server.SendFrame(OP_DIRECTORY_ADD, "Group #4\nclass\ngroup\npat\nOptics\nOpen\n4\n1\n");
    // pat's own move into the group: the expected lines below have no entry for it.
    Row(OP_DIRECTORY_UPDATE, "pat", 4, true);
    for (const char* name : {"lee", "kim"}) {
        m_server.SendFrame(OP_GROUP_REQUEST, std::string(name) + "\n4\n");
        Row(OP_DIRECTORY_UPDATE, name, 4);
    }
    Row(OP_DIRECTORY_UPDATE, "lee", 0); // lee leaves
    Row(OP_DIRECTORY_UPDATE, "kim", 0); // kim logs out
    // kim's logout is two frames, the move to the lobby and then the removal. The first already
    // gives "kim left the group.", so the second must add nothing.
    m_server.SendFrame(OP_DIRECTORY_REMOVE, "kim\nclass\nmember\n-\n-\nGone\n0\n0\n");
    Sync();
    EXPECT_EQ(SentTexts(OP_GROUP_ACCEPT), (std::vector<std::string>{"lee\npat\n", "kim\npat\n"}));
    EXPECT_EQ(Lines(), "lee joined the group.\nkim joined the group.\nlee left the group.\n"
                       "kim left the group.\n");

    // Drops the two join questions recorded above; the check is about what the disconnect asks.
    m_prompter.shown.clear();
    Button(Chat(), 1040)->click();
    Sync();
    // lee and kim have both left, so there is nobody to hand over to, even if the server lists
    // pat's own row in group 4.
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_FALSE(m_app->LeaderDialog().Exists());
    EXPECT_EQ(SentTexts(OP_DISCONNECT), std::vector<std::string>{""});
}

TEST_P(GroupLines, AJoinerIsToldWhoIsThereAndAChangeOfLeaderIsNoComingOrGoing) {
    StartLoggedIn();
    m_server.SendFrame(OP_DIRECTORY_ADD, "Group #4\nclass\ngroup\nalice\nOptics\nOpen\n4\n2\n");
    Row(OP_DIRECTORY_ADD, "alice", 4, true);
    Row(OP_DIRECTORY_ADD, "bob", 4);
    Row(OP_DIRECTORY_ADD, "sam", 0);
    Row(OP_DIRECTORY_ADD, "pat", 0);
    Sync();
    // Row 1 is the first group, since the list begins with a header row.
    Main()->UsersPage()->Groups()->setCurrentRow(1);
    Button(Main()->UsersPage(), 1022)->click();
    ASSERT_TRUE(waitFor([&] { return SentTexts(OP_GROUP_REQUEST).size() == 1; }));
    EXPECT_EQ(SentTexts(OP_GROUP_REQUEST)[0], "pat\n4\n");

    m_server.SendFrame(OP_GROUP_ACCEPT, "pat\nalice\n");
    // pat's own row changes after the accept, as a separate frame. It must neither add a joining
    // line nor put pat among those already there.
    Row(OP_DIRECTORY_UPDATE, "pat", 4);
    // alice hands the group to bob, then leaves.
    Row(OP_DIRECTORY_UPDATE, "bob", 4, true);
    // alice's row goes from leader to ordinary member of the same group. With LeaderRow::Zero her
    // number changes from 0 to 4, which must not be read as joining.
    Row(OP_DIRECTORY_UPDATE, "alice", 4);
    Row(OP_DIRECTORY_UPDATE, "alice", 0);
    Row(OP_DIRECTORY_UPDATE, "sam", 4);
    // bob logs out; the server makes pat the leader.
    m_server.SendFrame(OP_LEADERSHIP, "pat\n4\n");
    // Here the number can go from 4 back to 0 although pat stays in the group, so the number alone
    // must not be read as leaving.
    Row(OP_DIRECTORY_UPDATE, "pat", 4, true);
    Row(OP_DIRECTORY_UPDATE, "bob", 0);
    m_server.SendFrame(OP_DIRECTORY_REMOVE, "bob\nclass\nmember\n-\n-\nGone\n0\n0\n");
    Sync();
    EXPECT_EQ(Session().m_state, STATE_IN_CHAT);
    // sam was in the lobby when pat joined and is therefore missing from the first line. alice is
    // in it even when her row carries the number 0.
    EXPECT_EQ(Lines(), "Already in the group: alice, bob.\nalice left the group.\n"
                       "sam joined the group.\nbob left the group.\n");

    // The new leader offers the one other member, and only that one.
    m_prompter.shown.clear();
    m_prompter.yesNo = {true};
    Button(Chat(), 1040)->click();
    ASSERT_TRUE(m_app->LeaderDialog().Exists());
    auto* list = findControlAs<QListWidget>(m_app->LeaderDialog().Window(), 1057);
    // alice and bob were members once but have left, and pat is the leader, which leaves sam.
    EXPECT_EQ(Rows(list), QStringList{"sam"});
    Button(m_app->LeaderDialog().Window(), 1)->click();
    Sync();
    EXPECT_EQ(SentTexts(OP_LEADERSHIP), std::vector<std::string>{"sam\n4\n"});
    EXPECT_EQ(SentTexts(OP_DISCONNECT), std::vector<std::string>{""});
}

INSTANTIATE_TEST_SUITE_P(LeaderRows, GroupLines,
                         ::testing::Values(LeaderRow::Zero, LeaderRow::InGroup),
                         [](const ::testing::TestParamInfo<LeaderRow>& row) {
                             // Without these names GoogleTest would number the two runs, and a
                             // failure would not say which kind of row it used.
                             return row.param == LeaderRow::Zero ? "LeaderRowZero"
                                                                 : "LeaderRowInGroup";
                         });

// The directory rows of the chat's partners change while the chat runs and
// when it ends; Connect afterwards calls the member who was selected, or no one.
TEST_F(ChatSession, TheSelectedMemberStaysSelectedAcrossAChat) {
    struct Case {
        const char* what;
        bool kimLogsOut; // after the chat
        std::vector<std::string> requests;
        QStringList warnings;
    };
    // Both cases connect to kim once before the chat. If kim stays, the second press calls kim
    // again; if kim has gone, it must warn and send nothing, and not fall to whoever now has that
    // row.
    const Case cases[] = {
        {"kim stays", false, {"pat\nkim\n", "pat\nkim\n"}, {}},
        {"kim logs out", true, {"pat\nkim\n"}, {"You must choose a user to chat with."}},
    };
    StartLoggedIn();
    QListWidget* individuals = Main()->UsersPage()->Individuals();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Requests from the case before are still in the list; this count marks where this case's
        // own begin.
        const std::size_t before = SentTexts(OP_CHAT_REQUEST).size();
        for (const char* name : {"ann", "kim", "lee", "pat"})
            m_server.SendFrame(OP_DIRECTORY_ADD, MemberRow(name, 0, false, LeaderRow::Zero));
        // The rows must have arrived before one of them can be selected.
        Sync();
        individuals->setCurrentRow(2); // header, ann, kim
        // The row's columns are separated by tabs and the name is the first. This makes sure that
        // row 2 really is kim before the button is pressed.
        ASSERT_EQ(individuals->currentItem()->text().section('\t', 0, 0), "kim");
        Button(Main()->UsersPage(), 1020)->click();
        m_server.SendFrame(OP_CHAT_ACCEPT, "pat\nkim\n");
        // The rows of both partners are rewritten while the chat starts and again after it ends.
        // The selection has to survive both changes.
        for (const char* name : {"kim", "pat"})
            m_server.SendFrame(OP_DIRECTORY_UPDATE,
                               std::string(name) + "\nc\nmember\nChat\n-\nChatting\n0\n0\n");
        m_server.SendFrame(OP_DISCONNECT, "");
        for (const char* name : {"kim", "pat"})
            m_server.SendFrame(OP_DIRECTORY_UPDATE, MemberRow(name, 0, false, LeaderRow::Zero));
        if (c.kimLogsOut)
            m_server.SendFrame(OP_DIRECTORY_REMOVE, "kim\nc\nmember\n-\n-\nGone\n0\n0\n");
        Sync();
        ASSERT_EQ(Session().m_state, STATE_LOGGED_IN);
        m_prompter.shown.clear();
        Button(Main()->UsersPage(), 1020)->click();
        Sync();
        std::vector<std::string> requests = SentTexts(OP_CHAT_REQUEST);
        // Removes the earlier cases' requests from the front, leaving this case's own. The cast is
        // there because iterator arithmetic uses a signed type.
        requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(m_prompter.Warnings(), c.warnings);
        // When kim stays, the second request is still unanswered and its window open, so it is
        // closed before the next case.
        Session().CloseWaitWindow();
        // Lets the next case fill the list anew, so that kim is in row 2 again.
        m_server.SendFrame(OP_DIRECTORY_RESET, "");
    }
}
