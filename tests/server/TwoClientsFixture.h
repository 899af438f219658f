#pragma once
// Two real clients (their real windows, offscreen, in one process) against a
// real class server: alice is the ClientTest's own client, bob a second one
// with a prompter of his own. Both log in through their Login pages. And for
// tests whose other member is a raw frame client: its chat with the real one.
#include "WireClient.h"

#include "login/UsersPage.h"
#include "support/ClientFixture.h"

#include <QListWidget>
#include <QPushButton>

// The rows of `app`'s Users page list of members ("name\tstatus\tplace").
inline QStringList IndividualRows(CApp& app) {
    QStringList rows;
    auto* list = app.MainWindow()->UsersPage()->Individuals();
    for (int i = 0; i < list->count(); ++i)
        rows << list->item(i)->text();
    return rows;
}

// `app`'s user (logged in as `name`) asks `member`, a raw frame client
// logged in beside her, for a chat through the Users page; he accepts.
inline void ChatWithWireMember(CApp& app, const std::string& name, WireClient& member) {
    const QString row = QString::fromStdString(member.user) + "\tAvailable\tLobby";
    ASSERT_TRUE(waitFor([&] { return IndividualRows(app).contains(row); }));
    app.MainWindow()->UsersPage()->Individuals()->setCurrentRow(
        int(IndividualRows(app).indexOf(row)));
    findControlAs<QPushButton>(app.MainWindow()->UsersPage(), 1020)->click();
    const std::string names = name + "\n" + member.user + "\n";
    auto request = member.WaitFor(OP_CHAT_REQUEST);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->text, names);
    member.Send(OP_CHAT_ACCEPT, names);
    ASSERT_TRUE(waitFor([&] { return app.Session().m_state == STATE_IN_CHAT; }));
}

class TwoClients : public ClientTest {
protected:
    ~TwoClients() override { EndBob(); }

    // Alice, then bob, started on the class list at `classListPort` (the
    // "qln.ini" they share) and logged in; then each lists the other.
    void StartBoth(int classListPort) {
        WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(classListPort));
        ASSERT_TRUE(StartClient());
        ASSERT_NO_FATAL_FAILURE(LogInThroughLoginPage(*m_app, "alice"));
        bob = std::make_unique<CApp>(&bobAsks);
        ASSERT_TRUE(bob->Start());
        ASSERT_NO_FATAL_FAILURE(LogInThroughLoginPage(*bob, "bob"));
        ASSERT_TRUE(waitFor([&] { return Individuals(*m_app).contains("bob\tAvailable\tLobby"); }));
        ASSERT_TRUE(waitFor([&] { return Individuals(*bob).contains("alice\tAvailable\tLobby"); }));
    }

    // Alice asks bob for a chat through her Users page; bob's client asks
    // him and he says yes (his prompter's default). Both are then in it.
    void AliceChatsWithBob() {
        auto* list = Main()->UsersPage()->Individuals();
        list->setCurrentRow(int(Individuals(*m_app).indexOf("bob\tAvailable\tLobby")));
        findControlAs<QPushButton>(Main()->UsersPage(), 1020)->click();
        ASSERT_TRUE(waitFor([&] {
            return Session().m_state == STATE_IN_CHAT && bob->Session().m_state == STATE_IN_CHAT;
        }));
    }

    // The usual 1 s base of the waits between reconnection attempts, a
    // little apart for the two, so that they rarely try at the same moment.
    void SpreadReconnectWaits() {
        Session().Connection().Seams().reconnectBaseMs = 1000;
        bob->Session().Connection().Seams().reconnectBaseMs = 1300;
    }

    // Bob's client ends first (a connect worker of his may still be running).
    void EndBob() {
        if (bob)
            WaitForWorker(*bob);
        bob.reset();
    }

    static QStringList Individuals(CApp& app) { return IndividualRows(app); }

    ScriptedPrompter bobAsks;
    std::unique_ptr<CApp> bob;
};

// The same against the test server in this process (class "Physics", the
// accounts alice and bob).
class TwoClientsOnTestServer : public TwoClients {
protected:
    // Bob's client goes before the server it is connected to.
    ~TwoClientsOnTestServer() override { EndBob(); }
    void StartBoth() { TwoClients::StartBoth(srv.ClassListPort()); }

    TestServer srv;
};
