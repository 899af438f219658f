// Two real clients (their real windows, offscreen, in one process) logged in
// to the real server, which stops and starts again: both log themselves back
// in within ten seconds of the restart, nobody types anything; in a group
// chat, the chat's save question stays up meanwhile.
#include "TwoClientsFixture.h"

#include "collab/ChatPage.h"
#include "login/LoginPage.h"
#include "login/ReconnectDlg.h"
#include "login/UsersPage.h"
#include "net/NetworkWindow.h"
#include "support/ClientFixture.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

class ServerRestart : public TwoClientsOnTestServer {
protected:
    // Alice and bob logged in through their Login pages.
    void StartBoth() {
        ASSERT_NO_FATAL_FAILURE(TwoClientsOnTestServer::StartBoth());
        SpreadReconnectWaits();
    }

    void Restart() {
        srv.server->Stop();
        srv.thread.join();
        srv.server.reset();
    }
    void StartAgain(int listPort, int classPort) {
        srv.cfg.classListPort = listPort;
        srv.cfg.classes[0].port = classPort;
        srv.server = std::make_unique<Server>(srv.cfg);
        std::string error;
        ASSERT_TRUE(srv.server->Start(error)) << error;
        srv.thread = std::thread([this] { srv.server->Run(); });
    }

    // The server back on its ports; both clients are logged in again, without
    // a Reconnecting window, within 10 s (the time kept as `property`).
    void StartAgainAndWaitForBoth(int listPort, int classPort, const char* property) {
        ASSERT_NO_FATAL_FAILURE(StartAgain(listPort, classPort));
        QElapsedTimer sinceRestart;
        sinceRestart.start();
        ASSERT_TRUE(waitFor(
            [&] {
                return Session().m_state == STATE_LOGGED_IN &&
                       bob->Session().m_state == STATE_LOGGED_IN &&
                       !m_app->ReconnectDialog().Exists() && !bob->ReconnectDialog().Exists();
            },
            15000));
        EXPECT_LT(sinceRestart.elapsed(), 10000);
        RecordProperty(property, static_cast<int>(sinceRestart.elapsed()));
    }
};

TEST_F(ServerRestart, BothClientsAreLoggedInAgainWithinTenSeconds) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    m_prompter.shown.clear();
    bobAsks.shown.clear();

    const int listPort = srv.ClassListPort();
    const int classPort = srv.Port();
    Restart();
    // Both say so and try; the first tries fail while the server is away.
    ASSERT_TRUE(waitFor(
        [&] {
            return m_app->ReconnectDialog().ProgressText().contains("failed") &&
                   bob->ReconnectDialog().ProgressText().contains("failed");
        },
        10000));
    EXPECT_EQ(m_app->ReconnectDialog().LostText(), "The connection to the class server was lost.");
    EXPECT_EQ(Main()->Tabs()->currentIndex(), TAB_LOGIN);

    ASSERT_NO_FATAL_FAILURE(StartAgainAndWaitForBoth(listPort, classPort, "logged_in_again_ms"));
    EXPECT_FALSE(m_app->ReconnectDialog().Exists());
    EXPECT_FALSE(bob->ReconnectDialog().Exists());
    EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: alice Logged Into Physics");
    EXPECT_EQ(bob->MainWindow()->windowTitle(), "Vestrel 3.0: bob Logged Into Physics");
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_TRUE(bobAsks.shown.isEmpty()) << bobAsks.shown.join("|").toStdString();
    // Each lists the other again.
    EXPECT_TRUE(waitFor([&] { return Individuals(*m_app).contains("bob\tAvailable\tLobby"); }));
    EXPECT_TRUE(waitFor([&] { return Individuals(*bob).contains("alice\tAvailable\tLobby"); }));
}

TEST_F(ServerRestart, AGroupChatsClientsAreBackWithinTenSecondsWhileTheSaveQuestionIsUp) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    // Alice makes a group; bob joins it; a line goes round.
    m_prompter.texts = {QStringLiteral("Optics")};
    findControlAs<QPushButton>(Main()->UsersPage(), 1039)->click();
    ASSERT_TRUE(waitFor([&] { return Session().m_leaderGroup == 1; }));
    auto* groups = bob->MainWindow()->UsersPage()->Groups();
    ASSERT_TRUE(waitFor([&] { return groups->count() == 2; }));
    groups->setCurrentRow(1);
    findControlAs<QPushButton>(bob->MainWindow()->UsersPage(), 1022)->click();
    ASSERT_TRUE(waitFor([&] { return bob->Session().m_state == STATE_IN_CHAT; }));
    ASSERT_TRUE(Session().SendChatLine(QStringLiteral("lenses first")));
    auto* bobsTranscript = bob->MainWindow()->ChatPage()->Transcript();
    ASSERT_TRUE(waitFor([&] { return bobsTranscript->toPlainText().contains("lenses first"); }));

    // The questions at the loss stay up until the test answers them.
    m_prompter.holdLater = true;
    bobAsks.holdLater = true;
    const int listPort = srv.ClassListPort();
    const int classPort = srv.Port();
    Restart();
    ASSERT_TRUE(waitFor([&] { return m_prompter.HeldCount() == 1 && bobAsks.HeldCount() == 1; }));
    EXPECT_EQ(m_prompter.HeldText(), "The connection is closing. Would you like to save the chat?");
    EXPECT_EQ(bobAsks.HeldText(), "The connection is closing. Would you like to save the chat?");
    ASSERT_NO_FATAL_FAILURE(StartAgainAndWaitForBoth(listPort, classPort, "group_logged_in_again_ms"));
    // Still up; the answer saves what was said.
    EXPECT_EQ(m_prompter.HeldCount(), 1u);
    EXPECT_EQ(bobAsks.HeldCount(), 1u);
    m_prompter.saveFiles.push_back(QStringLiteral("alice-chat.txt"));
    ASSERT_TRUE(m_prompter.AnswerHeld(true));
    EXPECT_EQ(ReadFileBytes("alice-chat.txt"), "alice: lenses first\n");
    ASSERT_TRUE(bobAsks.AnswerHeld(false));
    EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: alice Logged Into Physics");
    EXPECT_EQ(bob->MainWindow()->windowTitle(), "Vestrel 3.0: bob Logged Into Physics");
}

} // namespace
