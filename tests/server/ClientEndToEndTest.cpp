// The real client (its real windows, offscreen) against the real server,
// with a raw frame client as the other member: the class list, login and the
// snapshot, the live directory, a chat with text, shared addresses and files.
#include "TwoClientsFixture.h"

#include "collab/ChatPage.h"
#include "collab/ContentPage.h"
#include "collab/OpenUrl.h"
#include "login/LoginPage.h"
#include "login/UsersPage.h"
#include "support/ClientFixture.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>

namespace {

class ClientAgainstServer : public ClientTest {
protected:
    ClientAgainstServer() {
        g_openUrl = [this](const QUrl& url) {
            opened.push_back(url.toString());
            return UrlOpenResult::Opened;
        };
    }

    // Starts the client on the server's class list and logs in as alice
    // through the Login page.
    void LogInThroughThePage() {
        WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(srv.ClassListPort()));
        TrustTestServer(srv); // everything below runs over TLS
        ASSERT_TRUE(StartClient());
        ASSERT_NO_FATAL_FAILURE(LogInThroughLoginPage(*m_app, "alice"));
        EXPECT_EQ(Main()->LoginPage()->ClassList()->item(0)->text(), "Physics[Intro course]");
        ASSERT_TRUE(waitFor([&] { return IndividualRows().contains("alice\tAvailable\tLobby"); }));
        ASSERT_EQ(Main()->SecurityText(), "Encrypted");
    }

    QStringList IndividualRows() { return ::IndividualRows(*m_app); }
    QString Transcript() { return Main()->ChatPage()->Transcript()->toPlainText(); }

    TestServer srv;
    QStringList opened;
};

TEST_F(ClientAgainstServer, LoginShowsTheClassItsMembersAndCoursePagesAndALiveDirectory) {
    LogInThroughThePage();
    EXPECT_EQ(Session().m_urlCount, 2);
    auto* pages = Main()->ContentPage()->PageList();
    ASSERT_EQ(pages->count(), 2);
    EXPECT_EQ(pages->item(0)->text(), "Syllabus");
    EXPECT_EQ(pages->item(1)->text(), "Labs");
    for (const char* m : {"alice", "bob", "carol", "dave", "eve"})
        EXPECT_TRUE(Session().m_classMembers.Contains(m)) << m;
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join("|").toStdString();

    // Others come and go while she watches.
    WireClient bob;
    ASSERT_TRUE(bob.Login(srv.Port(), "Physics", "bob", "pw-bob"));
    ASSERT_TRUE(waitFor([&] { return IndividualRows().contains("bob\tAvailable\tLobby"); }));
    bob.Send(OP_CREATE_GROUP, "Optics\n");
    ASSERT_TRUE(waitFor([&] { return IndividualRows().contains("bob\tLeading group\tGroup 1"); }));
    // The group's row, and a join through the page reaches its leader.
    auto* groups = Main()->UsersPage()->Groups();
    ASSERT_TRUE(waitFor([&] { return groups->count() == 2; }));
    EXPECT_EQ(groups->item(1)->text(), "1\tOptics");
    groups->setCurrentRow(1);
    findControlAs<QPushButton>(Main()->UsersPage(), 1022)->click();
    auto join = bob.WaitFor(OP_GROUP_REQUEST);
    ASSERT_TRUE(join);
    EXPECT_EQ(join->text, "alice\n1\n");
    bob.Send(OP_GROUP_ACCEPT, "alice\nbob\n");
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_IN_CHAT; }));
    ASSERT_TRUE(waitFor([&] { return IndividualRows().contains("alice\tIn group\tGroup 1"); }));
    // The leader vanishes: alice leads the group now.
    m_prompter.shown.clear();
    bob.Close();
    ASSERT_TRUE(waitFor([&] { return !IndividualRows().join("|").contains("bob"); }));
    ASSERT_TRUE(waitFor([&] { return Session().m_isLeader != 0; }));
    EXPECT_EQ(Session().m_leaderGroup, 1);
    m_prompter.defaultYesNo = false;
    Session().Disconnect();
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_IN; }));
    ASSERT_TRUE(waitFor([&] { return groups->count() == 1; })); // the group is gone
    // Alone in the group, she was not asked to hand the leadership over.
    EXPECT_FALSE(m_prompter.shown.join("|").contains("pass on leadership"));
    m_prompter.defaultYesNo = true;

    // A refused login reports the server's reason.
    Session().Logout();
    Main()->LoginPage()->ClassList()->setCurrentRow(0);
    m_prompter.shown.clear();
    Session().Login("Physics[Intro course]", "alice", "not her password");
    ASSERT_TRUE(waitFor([&] { return !m_prompter.Warnings().isEmpty(); }));
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"Error logging in: wrong name or password."});
}

TEST_F(ClientAgainstServer, ChatWithTextAddressesAndFilesBothWays) {
    LogInThroughThePage();
    WireClient bob;
    ASSERT_TRUE(bob.Login(srv.Port(), "Physics", "bob", "pw-bob"));
    // Alice asks through the page, bob accepts.
    ASSERT_NO_FATAL_FAILURE(ChatWithWireMember(*m_app, "alice", bob));

    // Text both ways.
    Session().SendChatLine("hello bob");
    auto line = bob.WaitFor(OP_CHAT_TEXT);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "alice\nhello bob\n");
    bob.Send(OP_CHAT_TEXT, "bob\nhi alice\n");
    ASSERT_TRUE(waitFor([&] { return Transcript().contains("bob: hi alice"); }));

    // Shared addresses both ways.
    bob.Send(OP_SHOW_URL, "https://example.org/shared\n");
    ASSERT_TRUE(waitFor([&] { return opened.contains("https://example.org/shared"); }));
    Session().ShareUrl("https://example.org/from-alice");
    auto url = bob.WaitFor(OP_SHOW_URL);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->text, "https://example.org/from-alice\n");

    // A file from bob is saved by alice with the same bytes.
    const std::string fromBob = PatternBytes(70000, 11);
    const std::string target = m_dir.Path() + "/saved.bin";
    m_prompter.saveFiles = {QString::fromStdString(target)};
    bob.SendRaw(EncodeFrame(OP_FILE, std::to_string(fromBob.size()) + "\n") + fromBob);
    ASSERT_TRUE(waitFor([&] { return Transcript().contains("A file from bob arrived: 68.4 KB"); }, 10000));
    ASSERT_TRUE(clickTranscriptLink(Main()->ChatPage()->Transcript(), "Save"));
    EXPECT_TRUE(m_prompter.shown.contains("save: incoming file")) << m_prompter.shown.join("|").toStdString();
    ASSERT_TRUE(waitFor([&] { return ReadFileBytes(target) == fromBob; }));

    // A file from alice reaches bob with the same bytes.
    const std::string fromAlice = PatternBytes(9000, 12);
    const std::string source = m_dir.Path() + "/notes.txt";
    WriteFileBytes(source, fromAlice);
    m_prompter.openFiles = {QString::fromStdString(source)};
    Session().SendFile();
    auto file = bob.WaitFor(OP_FILE);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->text, "9000\n");
    EXPECT_EQ(bob.ReadRaw(fromAlice.size()), fromAlice);
    // Its size reads as a receiver's line gives it.
    EXPECT_TRUE(waitFor([&] { return Transcript().contains("You sent a file: notes.txt (8.8 KB)."); }));

    // Leaving: the server ends the chat for both.
    m_prompter.defaultYesNo = false; // do not save the chat
    Session().Disconnect();
    EXPECT_TRUE(bob.WaitFor(OP_DISCONNECT));
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_IN; }));
}

} // namespace
