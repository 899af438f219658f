// The connection when things go wrong around it: a cancel that races the
// worker's report, a cancel after a time-out, ports that do not fit, server
// names with "%" in them, and a server that stops in the middle of a body or
// stops reading what the client sends.
#include "net/NetworkWindow.h"
#include "net/ServerLink.h"
#include "store/TempStore.h"
#include "support/ClientFixture.h"

#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
const QString kRefused = QStringLiteral("A server on machine '%1' is not running on port %2.");

// A loopback listener that accepts nothing and reads nothing, so what the
// client sends piles up until its socket blocks.
class DeafListener {
public:
    DeafListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 1);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~DeafListener() { ::close(m_fd); }
    std::uint16_t Port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// A name look-up that blocks until the test lets it go (or a few seconds
// pass), shared with the worker, which may outlive the test's locals.
struct HeldLookUp {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    std::atomic<bool> inside{false};
    void Release() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
};

// Without processing events: the worker's report stays queued for the window.
bool SpinUntilWorkerDone(const std::shared_ptr<CConnection::Attempt>& a) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (a->running && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return !a->running;
}
} // namespace

class LinkRecovery : public ClientTest {
protected:
    ~LinkRecovery() override { g_bodyStallMs = kBodyStallMs; }
    QWidget* ProgressWindow() { return m_app->ProgressDialog().Window(); }
    QString ProgressText() { return findControlAs<QLabel>(ProgressWindow(), 1001)->text(); }
};

TEST_F(LinkRecovery, CancelWithTheWorkersReportAlreadyQueuedSendsNothing) {
    WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(m_server.Port()));
    ASSERT_TRUE(StartClient());
    m_prompter.shown.clear(); // the monitoring question
    auto attempt = Session().Connection().CurrentAttempt();
    ASSERT_NE(attempt, nullptr);
    ASSERT_TRUE(SpinUntilWorkerDone(attempt));
    auto* cancel = findControlAs<QPushButton>(ProgressWindow(), 2);
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_FALSE(Session().m_progressDlgOpen);
    settle(200); // the queued report is handled now
    EXPECT_FALSE(m_app->Link().IsOpen());
    EXPECT_TRUE(m_server.Received().empty()) << "nothing goes out after Cancel";
    if (m_server.Accepted() > 0) {
        EXPECT_TRUE(waitFor([&] { return !m_server.ClientConnected(); }))
            << "the socket of the cancelled attempt is closed";
    }
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
}

TEST_F(LinkRecovery, CancelAfterALookUpTimedOutReturnsAtOnce) {
    m_seams.tickMs = 10;
    auto lookUp = std::make_shared<HeldLookUp>();
    m_seams.resolve = [lookUp](const std::string&, std::vector<NetAddress>& out) {
        lookUp->inside = true;
        std::unique_lock lock(lookUp->mutex);
        lookUp->cv.wait_for(lock, std::chrono::seconds(3), [&] { return lookUp->released; });
        out = {NetAddressV4(INADDR_LOOPBACK)};
        lookUp->inside = false;
        return true;
    };
    WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(m_server.Port()));
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(waitFor([&] { return !m_prompter.Warnings().isEmpty(); }));
    EXPECT_EQ(m_prompter.Warnings(),
              QStringList{"Couldn't establish connection with server: Timeout."});
    ASSERT_TRUE(lookUp->inside);
    findControlAs<QPushButton>(ProgressWindow(), 2)->click();
    EXPECT_TRUE(lookUp->inside) << "Cancel waited for the abandoned look-up";
    EXPECT_FALSE(Session().m_progressDlgOpen);
    lookUp->Release();
    auto attempt = Session().Connection().CurrentAttempt();
    ASSERT_TRUE(waitFor([&] { return !attempt->running; }));
    settle(100);
    EXPECT_EQ(m_server.Accepted(), 0);
    EXPECT_EQ(m_prompter.Warnings().size(), 1);
}

TEST_F(LinkRecovery, APortAboveTheRangeNeverReachesAnotherPort) {
    // The low 16 bits of this number are the fake server's port.
    const std::int32_t port = 65536 + m_server.Port();
    WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(waitFor([&] { return !m_prompter.Warnings().isEmpty(); }));
    EXPECT_EQ(m_prompter.Warnings(), QStringList{kRefused.arg("127.0.0.1", QString::number(port))});
    EXPECT_FALSE(Session().m_progressDlgOpen);
    settle(100);
    EXPECT_EQ(m_server.Accepted(), 0);
}

TEST_F(LinkRecovery, PercentSignsInTheServerNameAreShownAsTheyAre) {
    m_seams.resolve = ResolveToLoopback;
    const std::uint16_t port = freeLocalPort();
    WriteFileBytes("qln.ini", "h%2x%1:" + std::to_string(port));
    ASSERT_TRUE(StartClient());
    EXPECT_EQ(ProgressText(), "Connecting to server h%2x%1:" + QString::number(port) + " ...");
    ASSERT_TRUE(waitFor([&] { return !m_prompter.Warnings().isEmpty(); }));
    EXPECT_EQ(m_prompter.Warnings(),
              QStringList{"A server on machine 'h%2x%1' is not running on port " +
                          QString::number(port) + "."});
}

// A server that stops sending in the middle of a body (or a read reply's
// header lines): the connection ends, the program goes on, and its store is
// removed once it is quit.
struct Stall {
    const char* what;
    std::string bytes;
};

class StalledServer : public LinkRecovery, public ::testing::WithParamInterface<Stall> {};

TEST_P(StalledServer, EndsTheConnectionNotTheClient) {
    g_bodyStallMs = 300;
    StartConnected();
    const std::string store = g_tempStoreDir;
    ASSERT_TRUE(std::filesystem::is_directory(store));
    m_server.SendBytes(GetParam().bytes); // and then nothing, the connection left open
    ASSERT_TRUE(waitFor([&] { return !m_server.ClientConnected(); }, 10000))
        << "the stalled body did not end the connection";
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"The connection to the class server was closed."});
    EXPECT_FALSE(Session().QuitRequested());
    EXPECT_FALSE(m_app->Link().IsOpen());
    m_app.reset();
    EXPECT_FALSE(std::filesystem::exists(store));
}

namespace {
const std::string kMessageHead =
    EncodeFrame(OP_READ_MESSAGE, "7\nkim\npat\nHello~1_1_1_\nx\ny\n0\n0\n3\n");
}

INSTANTIATE_TEST_SUITE_P(
    Waits, StalledServer,
    ::testing::Values(
        Stall{"FileBody", EncodeFrame(OP_FILE, "5000\n") + std::string(100, 'z')},
        Stall{"SoundBody", EncodeFrame(OP_SOUND, "3000\nsnd\n") + std::string(10, 's')},
        Stall{"MessageLengthLine", kMessageHead + "5"},
        Stall{"AttachmentHeader", kMessageHead + std::string("5\nhi!\n\0", 6) + "notes"}),
    [](const ::testing::TestParamInfo<Stall>& p) { return std::string(p.param.what); });

TEST_F(LinkRecovery, ASendThatCannotProceedEndsTheConnectionNotTheClient) {
    g_bodyStallMs = 300;
    DeafListener listener;
    WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(listener.Port()));
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(waitFor([&] { return m_app->Link().Reading(); }));
    const std::string store = g_tempStoreDir;
    // Far more than the socket buffers of both ends can take: it waits in
    // the queue, and the window goes on meanwhile.
    Session().SendFrame(OP_CHAT_TEXT, std::string(64 << 20, 'x'));
    EXPECT_TRUE(m_prompter.Warnings().isEmpty());
    ASSERT_TRUE(waitFor([&] { return !m_prompter.Warnings().isEmpty(); }));
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"Network error. Please try again."});
    EXPECT_FALSE(Session().QuitRequested());
    EXPECT_FALSE(m_app->Link().IsOpen());
    m_app.reset();
    EXPECT_FALSE(std::filesystem::exists(store));
}
