// Client test fixture.
#include "support/ClientFixture.h"

#include "collab/OpenUrl.h"
#include "login/LoginPage.h"
#include "net/NetworkWindow.h"
#include "net/ServerLink.h"
#include "store/TempStore.h"

#include <netinet/in.h>
#include <sys/socket.h>

// Runs the real client against the fake server and undoes its global settings afterwards.
// StartConnected writes the server's port to the settings file, has StartClient build and start
// the app, and returns once the first frame arrived. The helpers below it poll with waitFor until
// the client reaches a state.
ClientTest::ClientTest() {
    g_tempStoreDir.clear();
    // No test ever starts a browser; tests that look at what was opened set their own.
    g_openUrl = [](const QUrl&) { return UrlOpenResult::Opened; };
}

ClientTest::~ClientTest() {
    // A worker still resolving may still be using the test's resolver.
    if (m_app)
        WaitForWorker(*m_app);
    // The app goes before the globals are put back, so it never runs with the real URL opener.
    m_app.reset();
    g_openUrl = OpenUrlWithDesktop;
    g_bodyStallMs = kBodyStallMs;
}

// Needs a started client, since it changes the live socket; the destructor restores g_bodyStallMs.
void ClientTest::StallUploads(int stallMs) {
    const int small = 16 << 10;
    ::setsockopt(m_app->Link().Socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    m_server.SetReading(false);
    g_bodyStallMs = stallMs;
}

bool ClientTest::StartClient() {
    m_app = std::make_unique<CApp>(&m_prompter);
    // Set between construction and Start, so that the first connection attempt already uses them.
    m_app->Session().Connection().Seams() = m_seams;
    return m_app->Start();
}

bool WaitForWorker(CApp& app, int timeoutMs) {
    // With no attempt there is nothing to wait for, and the result is true at once.
    auto a = app.Session().Connection().CurrentAttempt();
    return !a || waitFor([&] { return !a->running; }, timeoutMs);
}

bool ResolveToLoopback(const std::string&, std::vector<NetAddress>& out) {
    out = {NetAddressV4(INADDR_LOOPBACK)};
    return true;
}

void ClientTest::StartConnected() {
    WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(m_server.Port()));
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(WaitForFrames(1)) << "the client never sent its first frame";
    m_prompter.shown.clear(); // the monitoring question
}

bool ClientTest::WaitForFrames(std::size_t count, int timeoutMs) {
    return waitFor([&] { return m_server.Frames().size() >= count; }, timeoutMs);
}

bool LoggedIn(const CSession& session) {
    return session.m_state == STATE_LOGGED_IN &&
           session.Connection().CurrentState() == CConnection::State::LoggedIn;
}

// A failed ASSERT ends only this helper; the calling test goes on.
void LogInThroughLoginPage(CApp& app, const char* name) {
    auto* page = app.MainWindow()->LoginPage();
    ASSERT_TRUE(waitFor([&] { return page->ClassList()->count() == 1; }));
    page->ClassList()->setCurrentRow(0);
    page->NameEdit()->setText(QString::fromLatin1(name));
    page->PasswordEdit()->setText(QStringLiteral("pw-%1").arg(QString::fromLatin1(name)));
    findControlAs<QPushButton>(page, 1008)->click();
    ASSERT_TRUE(waitFor([&] { return LoggedIn(app.Session()); }));
}
