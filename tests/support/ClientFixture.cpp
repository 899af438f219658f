// Client test fixture.
#include "support/ClientFixture.h"

#include "collab/OpenUrl.h"
#include "login/LoginPage.h"
#include "messages/TempStore.h"
#include "net/NetworkWindow.h"

ClientTest::ClientTest() {
    g_tempStoreDir.clear();
    // No test ever starts a browser; tests that look at what was opened set their own.
    g_openUrl = [](const QUrl&) { return UrlOpenResult::Opened; };
}

ClientTest::~ClientTest() {
    // A worker still resolving must not see the globals change under it.
    if (auto a = g_connectAttempt)
        waitFor([&] { return !a->running; }, 10000);
    m_app.reset();
    g_resolveHost = ResolveHostDefault;
    g_openUrl = OpenUrlWithDesktop;
    g_connectTickMs = 1000;
    g_connectAttempt.reset();
}

bool ClientTest::StartClient() {
    m_app = std::make_unique<CApp>(&m_prompter);
    return m_app->Start();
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

void LogInThroughLoginPage(CApp& app, const char* name) {
    auto* page = app.MainWindow()->LoginPage();
    ASSERT_TRUE(waitFor([&] { return page->ClassList()->count() == 1; }));
    page->ClassList()->setCurrentRow(0);
    page->NameEdit()->setText(QString::fromLatin1(name));
    page->PasswordEdit()->setText(QStringLiteral("pw-%1").arg(QString::fromLatin1(name)));
    findControlAs<QPushButton>(page, 1008)->click();
    ASSERT_TRUE(waitFor([&] { return app.Session().m_state == STATE_LOGGED_IN; }));
}
