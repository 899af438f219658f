// A server whose certificate an authority of this computer vouches for is
// accepted without a question and without being written to "known_servers",
// unless the user trusted another certificate of that server before.
// Its own process: the authorities are read once, at the first connection.
#include "app/Encryption.h"
#include "support/ClientFixture.h"
#include "support/Relay.h"
#include "tls/Tls.h"

#include <QFile>
#include <cstdlib>

namespace {

class Authority : public ClientTest {
protected:
    ~Authority() override { g_defaultEncryption = EncryptionMode::Off; }
};

TEST_F(Authority, AVouchedCertificateIsAcceptedSilentlyUnlessAnotherWasPinned) {
    g_defaultEncryption = EncryptionMode::Required;
    auto cert = TestServerContext("school");
    ASSERT_TRUE(cert);
    // The system's store, as far as this process is concerned, is that
    // certificate: as if the school's authority had signed it.
    const std::string anchor = m_dir.Path() + "/school-cert.pem";
    ::setenv("SSL_CERT_FILE", anchor.c_str(), 1);
    ::setenv("SSL_CERT_DIR", m_dir.Path().c_str(), 1);
    Relay front(m_server.Port(), cert);
    WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(front.Port()));
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(WaitForFrames(1)) << m_prompter.shown.join("|").toStdString();
    EXPECT_EQ(m_prompter.Entries("yesno: ").size(), 1) << "only the monitoring notice";
    EXPECT_FALSE(QFile::exists("known_servers"));
    EXPECT_EQ(Main()->SecurityText(), "Encrypted");
    EXPECT_EQ(front.Accepted(), 1);
    m_server.SendFrame(OP_CLASS_LIST, "0\n");
    m_server.SendFrame(OP_LOGGED_OUT, "");
    ASSERT_TRUE(waitFor([&] { return m_app->Session().m_state == STATE_LOGGED_OUT; }));

    // The user had pinned the server's old, self-signed certificate: the
    // authority does not outvote that, the change is warned of.
    auto old = TestServerContext("old");
    ASSERT_TRUE(old);
    const std::string pinned = tls::FileFingerprint("old-cert.pem");
    WriteFileBytes("known_servers",
                   "127.0.0.1 " + std::to_string(front.Port()) + " " + pinned + "\n");
    const std::size_t received = m_server.ReceivedSize();
    m_app->Session().ReloadClassList();
    ASSERT_TRUE(waitFor([&] { return !m_prompter.Warnings().isEmpty(); }));
    const QString warning = m_prompter.Warnings()[0];
    EXPECT_TRUE(warning.startsWith("WARNING: the certificate of the server 127.0.0.1:" +
                                   QString::number(front.Port()) + " has changed."))
        << warning.toStdString();
    EXPECT_TRUE(warning.contains(QString::fromStdString(pinned)));
    EXPECT_TRUE(warning.contains(QString::fromStdString(tls::FileFingerprint("school-cert.pem"))));
    EXPECT_EQ(m_server.ReceivedSize(), received) << "nothing reached the server";
    EXPECT_FALSE(m_app->Link().IsOpen());
    EXPECT_EQ(m_prompter.Entries("yesno: ").size(), 1);
}

} // namespace
