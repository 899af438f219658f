// TLS between the real client and the real server, and the server's side of
// it: a capture of the traffic holds neither the password nor a chat line;
// plain clients still log in where plain is allowed and are refused where it
// is not; a handshake that never completes is ended by the login time-out;
// garbage inside TLS is treated like garbage on a plain connection.
#include "TwoClientsFixture.h"

#include "app/Encryption.h"
#include "collab/ChatPage.h"
#include "login/LoginPage.h"
#include "login/UsersPage.h"
#include "server/ConnectionIO.h"
#include "support/ClientFixture.h"
#include "support/Relay.h"
#include "tls/Tls.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <thread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A blocking socket connected to the loopback port, whose reads give up
// after `timeoutSec`; -1 on failure.
int ConnectLoopback(int port, int timeoutSec) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{timeoutSec, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A raw frame client over TLS (blocking socket), for the server's side.
class TlsWire {
public:
    ~TlsWire() {
        m_session.reset();
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Connect(int port) {
        std::string error;
        m_ctx = tls::Context::Client(error);
        m_fd = ConnectLoopback(port, 5);
        if (!m_ctx || m_fd < 0)
            return false;
        m_session = tls::Session::Connect(*m_ctx, m_fd, "127.0.0.1");
        return m_session && m_session->Handshake() == tls::Io::Done;
    }
    bool Send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            tls::Io io;
            std::size_t w = m_session->Write(bytes.data() + done, bytes.size() - done, io);
            if (w == 0)
                return false;
            done += w;
        }
        return true;
    }
    // Everything the server sends until it closes; nothing when it does not
    // close within the receive time-out.
    std::optional<std::string> ReadToClose() {
        std::string all;
        char buf[4096];
        for (;;) {
            tls::Io io;
            std::size_t n = m_session->Read(buf, sizeof buf, io);
            if (n > 0) {
                all.append(buf, n);
                continue;
            }
            if (io == tls::Io::Closed || (io == tls::Io::Error && errno != EAGAIN))
                return all;
            return std::nullopt;
        }
    }
    std::string PeerFingerprint() const { return m_session->PeerFingerprint(); }
    void SetReceiveBuffer(int bytes) {
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    // Reads until `n` bytes are buffered; false on a close or the time-out.
    bool Fill(std::size_t n) {
        char buf[8192];
        while (m_buf.size() < n) {
            tls::Io io;
            std::size_t got = m_session->Read(buf, sizeof buf, io);
            if (got == 0)
                return false;
            m_buf.append(buf, got);
        }
        return true;
    }
    // Frames up to and including the first with `op`.
    bool WaitFor(std::uint8_t op) {
        for (;;) {
            const auto nul = m_buf.find('\0');
            if (nul == std::string::npos) {
                if (!Fill(m_buf.size() + 1))
                    return false;
                continue;
            }
            const auto got = static_cast<std::uint8_t>(m_buf[0]);
            m_buf.erase(0, nul + 1);
            if (got == op)
                return true;
        }
    }
    // The next frame, its NUL included; empty on a close or the time-out.
    std::string NextFrame() {
        std::size_t nul;
        while ((nul = m_buf.find('\0')) == std::string::npos)
            if (!Fill(m_buf.size() + 1))
                return {};
        return Take(nul + 1);
    }
    std::string Take(std::size_t n) {
        std::string out = m_buf.substr(0, n);
        m_buf.erase(0, n);
        return out;
    }

private:
    int m_fd = -1;
    std::string m_buf;
    std::unique_ptr<tls::Context> m_ctx;
    std::unique_ptr<tls::Session> m_session;
};

class ClientOverTls : public ClientTest {
protected:
    ~ClientOverTls() override { g_defaultEncryption = EncryptionMode::Off; }
};

TEST_F(ClientOverTls, ACaptureHoldsNeitherThePasswordNorAChatLine) {
    // The class's server, reached through a relay that records every byte;
    // a second process lists the class at the relay's port.
    TestServer classServer;
    Relay capture(classServer.Port());
    TestServer classList([&](ServerConfig& c) {
        c.classes[0].served = false;
        c.classes[0].port = capture.Port();
    });
    g_defaultEncryption = EncryptionMode::Required; // no setting written: the default
    WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(classList.ClassListPort()));
    ASSERT_TRUE(StartClient()); // both certificates are new: the prompter trusts them
    ASSERT_NO_FATAL_FAILURE(LogInThroughLoginPage(*m_app, "alice"))
        << m_prompter.shown.join("|").toStdString();
    EXPECT_EQ(Main()->SecurityText(), "Encrypted");

    // A plain client of the protocol still logs in beside her (plain is
    // allowed by default), and they chat.
    WireClient bob;
    ASSERT_TRUE(bob.Login(classServer.Port(), "Physics", "bob", "pw-bob"));
    ASSERT_NO_FATAL_FAILURE(ChatWithWireMember(*m_app, "alice", bob));
    Session().SendChatLine("the answer is forty-two");
    auto line = bob.WaitFor(OP_CHAT_TEXT);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "alice\nthe answer is forty-two\n");
    bob.Send(OP_CHAT_TEXT, "bob\nmeet at the library\n");
    ASSERT_TRUE(waitFor([&] {
        return Main()->ChatPage()->Transcript()->toPlainText().contains("bob: meet at the library");
    }));

    const std::string wire = capture.Captured();
    ASSERT_GT(wire.size(), 1000u);
    EXPECT_EQ(static_cast<unsigned char>(wire[0]), tls::kHandshakeRecord);
    for (const char* secret : {"pw-alice", "forty-two", "library", "Physics\nalice"})
        EXPECT_EQ(wire.find(secret), std::string::npos) << secret;
}

TEST(ServerTls, PlainAndTlsOnOnePortAndPlainRefusedWhenSwitchedOff) {
    TestServer open;
    WireClient plain;
    EXPECT_TRUE(plain.Login(open.Port(), "Physics", "bob", "pw-bob"));
    TlsWire secure;
    ASSERT_TRUE(secure.Connect(open.Port()));
    EXPECT_EQ(secure.PeerFingerprint(), open.server->Fingerprint());

    TestServer closed([](ServerConfig& c) { c.plain = false; });
    for (int port : {closed.Port(), closed.ClassListPort()}) {
        WireClient refused;
        ASSERT_TRUE(refused.Connect(port));
        refused.Send(OP_CLASS_LIST, "");
        refused.Send(OP_LOGIN, "Physics\nbob\npw-bob\n<no subject>\n");
        EXPECT_FALSE(refused.Next(2000)) << "a plain client gets no frame";
        EXPECT_TRUE(refused.WaitClosed());
    }
    TlsWire list;
    ASSERT_TRUE(list.Connect(closed.ClassListPort()));
    ASSERT_TRUE(list.Send(std::string("\x01\x00", 2)));
    auto answer = list.ReadToClose();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->substr(0, 4), std::string("\x01" "1\n\0", 4));
}

// Lines before and after the body are joined into full records on their
// way out; the receiver's socket keeps filling, so every kind of output
// meets partial sends: each line, in order and unchanged, then the body
// byte for byte, then the lines after it.
TEST(ServerTls, ALargeBodyReachesASlowTlsReceiverWholeBetweenLinesInOrder) {
    TestServer srv;
    WireClient alice;
    ASSERT_TRUE(alice.Login(srv.Port(), "Physics", "alice", "pw-alice"));
    TlsWire bob;
    ASSERT_TRUE(bob.Connect(srv.Port()));
    bob.SetReceiveBuffer(65536); // the server's sends keep meeting a full socket
    ASSERT_TRUE(bob.Send(EncodeFrame(OP_LOGIN, "Physics\nbob\npw-bob\n<no subject>\n")));
    ASSERT_TRUE(bob.WaitFor(OP_MESSAGE_LIST_END));
    alice.Send(OP_CHAT_REQUEST, "alice\nbob\n");
    ASSERT_TRUE(bob.WaitFor(OP_CHAT_REQUEST));
    ASSERT_TRUE(bob.Send(EncodeFrame(OP_CHAT_ACCEPT, "alice\nbob\n")));
    ASSERT_TRUE(alice.WaitFor(OP_CHAT_ACCEPT));
    const std::string body = PatternBytes(6 << 20, 5);
    constexpr int kLines = 4000;
    auto line = [](int i) {
        return EncodeFrame(OP_CHAT_TEXT, "alice\nline " + std::to_string(i) + " " +
                                             std::string(std::size_t(i % 97), 'x') + "\n");
    };
    std::thread tx;
    struct Join {
        std::thread& t;
        ~Join() {
            if (t.joinable())
                t.join();
        }
    } join{tx};
    // The chat lines in the stream, other frames (directory entries) passed over.
    auto nextLine = [&] {
        for (;;) {
            std::string f = bob.NextFrame();
            if (f.empty() || f[0] == char(OP_CHAT_TEXT))
                return f;
        }
    };
    tx = std::thread([&] {
        std::string before, after;
        for (int i = 0; i < kLines; ++i)
            (i < kLines / 2 ? before : after) += line(i);
        alice.SendRaw(before);
        alice.SendRaw(EncodeFrame(OP_FILE, std::to_string(body.size()) + "\nbig.bin\n") + body);
        alice.SendRaw(after);
    });
    usleep(300000); // let the server meet the full socket before reading
    for (int i = 0; i < kLines / 2; ++i)
        ASSERT_EQ(nextLine(), line(i)) << "line " << i;
    ASSERT_TRUE(bob.WaitFor(OP_FILE));
    ASSERT_TRUE(bob.Fill(body.size()));
    EXPECT_TRUE(bob.Take(body.size()) == body) << "the body arrived changed";
    for (int i = kLines / 2; i < kLines; ++i)
        ASSERT_EQ(nextLine(), line(i)) << "line " << i;
}

TEST(ServerTls, AHandshakeThatNeverCompletesIsEndedByTheLoginTimeOut) {
    TestServer srv([](ServerConfig& c) { c.limits.loginTimeoutSec = 1; });
    WireClient stuck;
    ASSERT_TRUE(stuck.Connect(srv.Port()));
    stuck.SendRaw("\x16\x03\x01\x02"); // the start of a hello, never finished
    EXPECT_TRUE(stuck.WaitClosed(5000));
}

TEST(ServerTls, GarbageInsideTlsIsTreatedLikePlainGarbage) {
    TestServer srv;
    const std::string noNul(20000, 'x'); // longer than any frame
    WireClient plain;
    ASSERT_TRUE(plain.Connect(srv.Port()));
    plain.SendRaw(noNul);
    EXPECT_TRUE(plain.WaitClosed());
    TlsWire secure;
    ASSERT_TRUE(secure.Connect(srv.Port()));
    ASSERT_TRUE(secure.Send(noNul));
    auto rest = secure.ReadToClose();
    ASSERT_TRUE(rest) << "the server keeps a TLS connection it would close in plain";
    EXPECT_EQ(*rest, "");
    // And bytes that are no TLS record after a hello end the connection too.
    WireClient broken;
    ASSERT_TRUE(broken.Connect(srv.Port()));
    std::string notARecord("\x16\x03\x01\x00\x05hello", 10);
    notARecord.append(100, 'z');
    broken.SendRaw(notARecord);
    EXPECT_TRUE(broken.WaitClosed());
}

// A hello announced as 100,000 bytes (OpenSSL itself would wait for up to
// 128 KiB of it), sent in full-size records: the server does not hold it
// until the login time-out, it ends the connection once it is longer than
// any client's hello.
TEST(ServerTls, AHelloLongerThanAnyClientsIsNotHeldItEndsTheConnection) {
    TestServer srv;
    WireClient big;
    ASSERT_TRUE(big.Connect(srv.Port()));
    std::string body = "\x01";              // ClientHello
    body += std::string("\x01\x86\xa0", 3); // of 100,000 bytes
    body += "\x03\x03";                     // TLS 1.2, and then anything
    body.resize(3 * 16384, 'z');
    std::string records;
    for (std::size_t at = 0; at < body.size(); at += 16384)
        records += std::string("\x16\x03\x01\x40\x00", 5) + body.substr(at, 16384);
    big.SendRaw(records);
    EXPECT_TRUE(big.WaitClosed(5000)) << "a 48 KiB piece of a hello was kept";
    // A real client's handshake is far below the bound.
    TlsWire fine;
    EXPECT_TRUE(fine.Connect(srv.Port()));
}

// A TLS 1.3 client on the bare OpenSSL interface, which can send what no
// real client does: a stream of key updates.
struct RawTls {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = nullptr;
    int fd = -1;
    bool Connect(int port) {
        SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
        fd = ConnectLoopback(port, 2);
        if (fd < 0)
            return false;
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        return SSL_connect(ssl) == 1;
    }
    bool Write(const std::string& bytes) {
        return SSL_write(ssl, bytes.data(), int(bytes.size())) == int(bytes.size());
    }
    bool KeyUpdate() {
        return SSL_key_update(ssl, SSL_KEY_UPDATE_NOT_REQUESTED) == 1 && SSL_do_handshake(ssl) == 1;
    }
    // What the server sends within the receive time-out (2 s), until it closes.
    std::string Read() {
        std::string all;
        char buf[4096];
        int n;
        while ((n = SSL_read(ssl, buf, sizeof buf)) > 0)
            all.append(buf, std::size_t(n));
        return all;
    }
    ~RawTls() {
        if (ssl)
            SSL_free(ssl);
        SSL_CTX_free(ctx);
        if (fd >= 0)
            close(fd);
    }
};

TEST(ServerTls, KeyUpdatesCountAgainstTheAllowanceBeforeLogin) {
    TestServer srv([](ServerConfig& c) {
        c.limits.frameBurst = 200;
        c.limits.frameRate = 1;
    });
    // The class list, asked for in one frame, is answered at once.
    RawTls ask;
    ASSERT_TRUE(ask.Connect(srv.ClassListPort()));
    ASSERT_TRUE(ask.Write(std::string("\x01\x00", 2)));
    EXPECT_EQ(ask.Read().substr(0, 4), std::string("\x01" "1\n\0", 4));
    // The same frame, its bytes one by one between 3,000 key updates (never
    // more than 30 in a row, which OpenSSL itself would refuse).
    RawTls flood;
    ASSERT_TRUE(flood.Connect(srv.ClassListPort()));
    ASSERT_TRUE(flood.Write("\x01"));
    for (int i = 0; i < 100; ++i) {
        for (int k = 0; k < 30; ++k)
            ASSERT_TRUE(flood.KeyUpdate());
        ASSERT_TRUE(flood.Write("a"));
    }
    ASSERT_TRUE(flood.Write(std::string(1, '\0')));
    EXPECT_EQ(flood.Read(), "") << "the key updates were not counted";
}

// A TLS client on memory buffers, so that the test decides when each byte
// of its handshake reaches the socket.
struct SlowTls {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    BIO* in = BIO_new(BIO_s_mem());  // what the server sent
    BIO* out = BIO_new(BIO_s_mem()); // what goes to the server
    int fd = -1;
    SlowTls() {
        SSL_set_bio(ssl, in, out);
        SSL_set_connect_state(ssl);
    }
    ~SlowTls() {
        SSL_free(ssl); // and both buffers
        SSL_CTX_free(ctx);
        if (fd >= 0)
            close(fd);
    }
    // The bytes the client has to send now.
    std::string Pending() {
        std::string bytes;
        char buf[4096];
        int n;
        while ((n = BIO_read(out, buf, sizeof buf)) > 0)
            bytes.append(buf, std::size_t(n));
        return bytes;
    }
    bool SendAll(const std::string& bytes) {
        return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Finishes the handshake over the socket; false on a failure or a close.
    // Its last message waits for the first Write, so that both reach the
    // server in one piece (as a client's Finished and login often do).
    bool Finish() {
        char buf[16384];
        while (SSL_do_handshake(ssl) != 1) {
            if (SSL_get_error(ssl, -1) != SSL_ERROR_WANT_READ || !SendAll(Pending()))
                return false;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            BIO_write(in, buf, int(n));
        }
        return true;
    }
    bool Write(const std::string& bytes) {
        return SSL_write(ssl, bytes.data(), int(bytes.size())) == int(bytes.size()) &&
               SendAll(Pending());
    }
    // Frames until one with `op` (true) or a close.
    bool WaitFor(std::uint8_t op) {
        std::string plain;
        char buf[16384];
        for (;;) {
            for (std::size_t nul; (nul = plain.find('\0')) != std::string::npos;) {
                const bool hit = !plain.empty() && std::uint8_t(plain[0]) == op;
                plain.erase(0, nul + 1);
                if (hit)
                    return true;
            }
            int n;
            while ((n = SSL_read(ssl, buf, sizeof buf)) > 0)
                plain.append(buf, std::size_t(n));
            if (SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ || !SendAll(Pending()))
                return false;
            if (plain.find('\0') != std::string::npos)
                continue;
            const ssize_t got = recv(fd, buf, sizeof buf, 0);
            if (got <= 0)
                return false;
            BIO_write(in, buf, int(got));
        }
    }
};

// One handshake thread, and a client that sends its hello a byte every
// 100 ms: meanwhile another client's handshake and login, and a chat line
// between two members, go through; the slow client still gets in after.
TEST(ServerTls, AHandshakeDrippingInHoldsUpNeitherOtherHandshakesNorAChat) {
    TestServer srv([](ServerConfig& c) { c.handshakeThreads = 1; });
    SlowTls slow;
    slow.fd = ConnectLoopback(srv.Port(), 5);
    ASSERT_GE(slow.fd, 0);
    ASSERT_NE(SSL_do_handshake(slow.ssl), 1);
    const std::string hello = slow.Pending();
    ASSERT_GT(hello.size(), 40u);
    std::atomic<bool> othersDone{false};
    std::atomic<std::size_t> dripped{0};
    std::thread drip([&] {
        // The first 20 bytes one by one (the server takes it for TLS from
        // the first), then the rest once the others are through.
        for (std::size_t i = 0; i < 20 && !othersDone; ++i) {
            slow.SendAll(hello.substr(i, 1));
            dripped = i + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        while (!othersDone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        slow.SendAll(hello.substr(dripped));
    });
    struct Join {
        std::thread& t;
        std::atomic<bool>& done;
        ~Join() {
            done = true;
            if (t.joinable())
                t.join();
        }
    } join{drip, othersDone};
    while (dripped == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    WireClient alice;
    ASSERT_TRUE(alice.Login(srv.Port(), "Physics", "alice", "pw-alice"));
    TlsWire bob;
    ASSERT_TRUE(bob.Connect(srv.Port())) << "a handshake waited for the slow one";
    ASSERT_TRUE(bob.Send(EncodeFrame(OP_LOGIN, "Physics\nbob\npw-bob\n<no subject>\n")));
    ASSERT_TRUE(bob.WaitFor(OP_MESSAGE_LIST_END));
    alice.Send(OP_CHAT_REQUEST, "alice\nbob\n");
    ASSERT_TRUE(bob.WaitFor(OP_CHAT_REQUEST));
    ASSERT_TRUE(bob.Send(EncodeFrame(OP_CHAT_ACCEPT, "alice\nbob\n")));
    ASSERT_TRUE(alice.WaitFor(OP_CHAT_ACCEPT));
    alice.Send(OP_CHAT_TEXT, "alice\nare you there\n");
    ASSERT_TRUE(bob.WaitFor(OP_CHAT_TEXT)) << "the line waited for the slow handshake";
    othersDone = true; // the rest of the hello goes now
    drip.join();
    ASSERT_TRUE(slow.Finish());
    ASSERT_TRUE(slow.Write(EncodeFrame(OP_LOGIN, "Physics\ncarol\npw-carol\n<no subject>\n")));
    EXPECT_TRUE(slow.WaitFor(OP_MESSAGE_LIST_END));
    EXPECT_TRUE(alice.WaitFor(OP_DIRECTORY_ADD)) << "carol's login did not reach the class";
}

TEST(ServerTls, TheFirstByteDecides) {
    struct Case {
        unsigned char first;
        bool tlsOffered, plainAllowed;
        Transport expected;
    } cases[] = {
        {0x16, true, true, Transport::Tls},       {0x16, true, false, Transport::Tls},
        {0x01, true, true, Transport::Plain},     {0x0a, true, false, Transport::Refused},
        {0x16, false, true, Transport::Plain},    {0x00, true, false, Transport::Refused},
    };
    // 0x16 is no opcode, so no plain client's first frame starts with it.
    EXPECT_EQ(OpcodeName(tls::kHandshakeRecord), nullptr);
    for (const Case& c : cases)
        EXPECT_EQ(DecideTransport(c.first, c.tlsOffered, c.plainAllowed), c.expected)
            << int(c.first) << c.tlsOffered << c.plainAllowed;
}

} // namespace
